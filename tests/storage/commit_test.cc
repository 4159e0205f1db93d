// Accesses and modes: the writer lock between stores, commits at the end of
// an access, what an enlisted store defers, and pages written ahead of the
// commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include "engine/storage/byte_order.h"
#include "engine/storage/check_codes.h"
#include "engine/storage/commit.h"
#include "engine/storage/page_image.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {
namespace {

using CommitTest = StoreTest;

TEST_F(CommitTest, WriterModeExcludesASecondWriterUntilItLeaves) {
  FileStore& first = OpenForWriting();
  Insert(first, MakeRecord(1, 10));

  // A second handle on the file conflicts like another process.
  FileStore second;
  ASSERT_EQ(StoreOpen(second, path_, kSharedMode, ""), 0);
  ASSERT_EQ(EnterWriteMode(second), 0);
  EXPECT_EQ(StoreSync(second, false), 5);

  ASSERT_EQ(LeaveWriteMode(first), 0);
  EXPECT_EQ(first.access_lock_kind, LOCK_READER);
  EXPECT_EQ(StoreSync(second, false), 0);
  // The first store's change was committed when it left writer mode.
  EXPECT_TRUE(HasContent(FindExact(second, Key(1)), 1, 10));
  Insert(second, MakeRecord(2, 10));
  ASSERT_EQ(StoreClose(second), 0);

  EXPECT_EQ(AllKeys(), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(Problems().empty());
}

TEST_F(CommitTest, EnlistedStoreDefersItsCommitsAndStaysAWriter) {
  FileStore& store = OpenForWriting();
  Insert(store, MakeRecord(1, 10));
  store.enlisted = true;
  EXPECT_EQ(Commit(store), 0);
  EXPECT_TRUE(store.changed);
  EXPECT_EQ(LeaveWriteMode(store), 0);
  EXPECT_EQ(store.access_lock_kind, LOCK_WRITER);
  EXPECT_EQ(ReadBytes(path_).size(), 0u);  // nothing written yet

  store.enlisted = false;
  ASSERT_EQ(CommitPhase1(store), 0);
  EXPECT_NE(HeaderOnDisk().log_start, HeaderOnDisk().log_end);
  EXPECT_EQ(CommitPhase1(store), 0);  // already logged: waits for the second phase
  CommitPhase2(store);
  EXPECT_FALSE(store.changed);
  EXPECT_EQ(HeaderOnDisk().log_start, HeaderOnDisk().log_end);
  EXPECT_TRUE(Problems().empty());
}

// The 512 bytes at `offset` of the file at `path` (reading a sparse file of
// 4 GiB whole would take a while).
std::vector<uint8_t> BytesAt(const std::string& path, uint64_t offset) {
  std::vector<uint8_t> bytes(512);
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
  ::close(fd);
  return bytes;
}

// Block offsets and the log's extent are 32-bit: a commit that would write
// past the last offset they hold is refused before anything is written, as
// a full disk refuses it, and the committed state stands. The file is
// sparse: its one page, the root, lies just below 4 GiB, so that the next
// commit's log would pass the end of what the format addresses.
TEST_F(CommitTest, AFileDoesNotGrowPastWhatItsOffsetsAddress) {
  constexpr int32_t kRoot = int32_t((kLargestFileEnd - 256 - 512) / 256) - 2;
  RecordNodePtr empty = RecordNode::New(0, 0);
  RecordNodePtr record = MakeNoisyRecord(1, 300);
  const RecordView views[] = {{empty->bytes(), 0, 0}, {record->bytes(), record->total_length(), 4}};
  std::vector<uint8_t> image = BuildImage(views, 0, 13 + 5 + record->total_length() + 5);
  ASSERT_EQ(image.size(), 512u);  // a page of zone 2
  SetImageHomeOffset(image.data(), uint32_t(PageOffset(kRoot)));
  FileHeader header;
  header.signature = kHeaderSignature;
  header.change_count = 1;
  header.root_page = kRoot;
  for (int z = 2; z <= kMaxZone; ++z) header.zone_start[z] = header.zone_end[z] = kRoot + 2;
  header.zone_start[2] = kRoot;
  header.log_start = header.log_end = uint32_t(DataEnd(header));
  ASSERT_EQ(DataEnd(header), kLargestFileEnd - 256);
  std::vector<uint8_t> header_bytes(kHeaderSize);
  EncodeHeader(header, header_bytes.data());
  {
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header_bytes.data(), kHeaderSize, 0), ssize_t(kHeaderSize));
    ASSERT_EQ(::pwrite(fd, image.data(), image.size(), PageOffset(kRoot)), ssize_t(image.size()));
    ::close(fd);
  }

  FileStore& store = OpenForWriting();
  ASSERT_NE(FindExact(store, Key(1)), nullptr);
  Insert(store, MakeNoisyRecord(2, 40));
  EXPECT_EQ(Commit(store), OS_ERROR_DISK_FULL);
  EXPECT_EQ(BytesAt(path_, 0), header_bytes);
  EXPECT_EQ(BytesAt(path_, PageOffset(kRoot)), image);
  EXPECT_EQ(int64_t(std::filesystem::file_size(path_)), DataEnd(header));
  EXPECT_EQ(AllKeys(), std::vector<uint32_t>{1});
  EXPECT_TRUE(Problems().empty());
}

// The header a commit reads as it begins (the committed state it logs
// against) that comes back failed, cut short or with the bytes of another
// place is damage or a read gone wrong, never a new file: no fresh header
// goes over the file's own. The commit ends in the report with nothing
// written, and the file reopens with its committed records.
TEST_F(CommitTest, AHeaderThatReadsWrongAtCommitIsNeverTakenForANewFile) {
  {
    FileStore& store = OpenForWriting();
    for (uint32_t n = 1; n <= 60; ++n) Insert(store, MakeNoisyRecord(n, 300));
    ASSERT_EQ(Commit(store), 0);
    Close();
  }
  const std::vector<uint8_t> committed = ReadBytes(path_);
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  struct Case {
    const char* name;
    ReadFault fault;
    uint32_t code;
  };
  const Case cases[] = {
      {"failed", ReadFault::Failed(OS_ERROR_IO_DEVICE), CHECK_READ_FAILED},
      {"cut short", ReadFault::Short(), CHECK_SHORT_READ},
      {"the bytes of a page", ReadFault::Misdirected(4096), CHECK_HEADER_UNUSABLE},
      {"the header's own second half", ReadFault::Misdirected(256), CHECK_HEADER_UNUSABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, committed);
    FileStore& store = OpenForWriting();
    Insert(store, MakeNoisyRecord(61, 300));
    faults.CountOnly(path_);
    faults.FaultRead(1, c.fault);
    const int faulted_before = faults.read_faults();
    EXPECT_EQ(CorruptionCode([&] { Commit(store); }), c.code);
    EXPECT_EQ(faults.read_faults(), faulted_before + 1);
    faults.Reset();
    EXPECT_EQ(ReadBytes(path_), committed);
    Close();
    Open();
    std::vector<uint32_t> keys(60);
    for (uint32_t n = 1; n <= 60; ++n) keys[n - 1] = n;
    EXPECT_EQ(AllKeys(), keys);
    EXPECT_EQ(Problems(), std::vector<std::string>{});
    Close();
  }
}

// A file cut to nothing from outside while a store has it open, after the
// store has seen it committed, is damage too: no step of the engine empties
// a committed file. Written as a new file, it would get a header naming
// pages it no longer holds. The commit ends in the report with nothing
// written, in a shared store (whose next access syncs the header and finds
// the file empty) as in one that denies writing (which reads the header
// once). A new file commits as before, and so does the emptied file when it
// is opened again: then it is new.
TEST_F(CommitTest, AFileEmptiedFromOutsideWhileOpenIsNeverTakenForANewFile) {
  for (const uint32_t mode : {kSharedMode, kDenyWriteMode}) {
    SCOPED_TRACE(mode == kSharedMode ? "shared" : "deny write");
    std::filesystem::remove(path_);
    FileStore& store = OpenForWriting(mode);
    for (uint32_t n = 1; n <= 60; ++n) Insert(store, MakeNoisyRecord(n, 300));
    ASSERT_EQ(Commit(store), 0);
    ASSERT_EQ(EndAccess(store), 0);

    std::filesystem::resize_file(path_, 0);
    // The pages are cached: the change itself reads nothing of the file.
    EXPECT_EQ(CorruptionCode([&] { Insert(store, MakeNoisyRecord(61, 300)); }), 0u);
    EXPECT_EQ(CorruptionCode([&] { Commit(store); }), CHECK_SHORT_READ);
    EXPECT_EQ(std::filesystem::file_size(path_), 0u);
    Close();
    EXPECT_EQ(std::filesystem::file_size(path_), 0u);

    FileStore& reopened = OpenForWriting(mode);
    Insert(reopened, MakeNoisyRecord(62, 300));
    ASSERT_EQ(Commit(reopened), 0);
    EXPECT_EQ(AllKeys(), std::vector<uint32_t>{62});
    EXPECT_EQ(Problems(), std::vector<std::string>{});
    Close();
  }
}

// Reads of the native file system, in order, the n-th read that covers one
// offset (1: the first) coming back with the page image there damaged as
// `damage` damages it: a disk that returns a bad sector once.
class DamagingReads final : public ForwardingFileSystem {
 public:
  DamagingReads() : ForwardingFileSystem(NativeFileSystem()) {}
  int32_t ReadAt(FileHandle handle, uint64_t offset, void* buffer, size_t length, size_t* done) override {
    const int32_t result = ForwardingFileSystem::ReadAt(handle, offset, buffer, length, done);
    reads.push_back({offset, *done});
    if (damage != nullptr && Covers(reads.back(), damage_at) && ++damage_seen == damage_nth) {
      damage(static_cast<uint8_t*>(buffer) + (damage_at - offset));
    }
    return result;
  }
  void Arm(uint64_t at, int nth, void (*how)(uint8_t*)) {
    damage_at = at;
    damage_nth = nth;
    damage_seen = 0;
    damage = how;
  }

  struct Read {
    uint64_t offset;
    size_t length;
  };
  // Whether `read` brought the page header at `at`.
  static bool Covers(const Read& read, uint64_t at) {
    return read.offset <= at && at + kPageHeaderSize <= read.offset + read.length;
  }
  std::vector<Read> reads;

 private:
  uint64_t damage_at = 0;
  int damage_nth = 0;
  int damage_seen = 0;
  void (*damage)(uint8_t*) = nullptr;
};

// Leaves that a bulk delete moves out of the cache (their slots taken by
// the committed state, so that they are logged from where they lie) are
// read again as the commit logs them, the last reads of its first phase.
// Each image read back there passes every check an image read passes, its
// sizes as well as its home offset: a damaged one is reported with its own
// code and never goes into the log, and the committed state stands.
TEST_F(CommitTest, AMovedLeafThatReadsBackDamagedIsReportedWithItsCode) {
  Contents committed_contents;
  {
    FileStore& store = OpenForWriting();
    for (uint32_t n = 1; n <= 200; ++n) Insert(store, MakeNoisyRecord(n, 200 + n * 7919 % 2800));
    ASSERT_EQ(Commit(store), 0);
    // Later pages, at the tops of the zones: the slots the deletes free
    // pull them down.
    for (uint32_t n = 1000; n <= 1060; ++n) Insert(store, MakeNoisyRecord(n, 200 + n * 104729 % 2800));
    ASSERT_EQ(Commit(store), 0);
    committed_contents = ReadContents();
    Close();
  }
  const std::vector<uint8_t> committed = ReadBytes(path_);
  DamagingReads disk;
  ScopedFileSystem use(disk);
  auto delete_all = [&]() -> FileStore& {
    WriteBytes(path_, committed);
    FileStore& store = OpenForWriting();
    BulkDeleteScope bulk(store);
    for (uint32_t n = 200; n >= 1; --n) Delete(store, FindExact(store, Key(n)));
    return store;
  };

  // Where a leaf logged from its slot lies, and which read of the first
  // phase that covers it is the last: the one that brought its image,
  // whether it was read alone or with its neighbours. The commit reads the
  // disk, not the windows that the delete's reads left.
  uint64_t at = 0;
  int nth = 0;
  {
    FileStore& store = delete_all();
    std::unordered_map<int32_t, uint32_t> lying_at;
    for (const auto& [number, leaf] : store.cache.moved_leaves) lying_at[number] = leaf.image_offset;
    disk.reads.clear();
    OsForgetReadWindows(store.file);
    ASSERT_EQ(CommitPhase1(store), 0);
    ASSERT_FALSE(store.cache.moved_leaves.empty());
    // One that placing left where the delete had put it.
    const auto logged = std::find_if(store.cache.moved_leaves.begin(), store.cache.moved_leaves.end(),
                                     [&](const auto& entry) { return lying_at.count(entry.first) != 0; });
    ASSERT_NE(logged, store.cache.moved_leaves.end());
    at = lying_at[logged->first];
    nth = int(std::count_if(disk.reads.begin(), disk.reads.end(),
                            [&](const DamagingReads::Read& read) { return DamagingReads::Covers(read, at); }));
    ASSERT_GT(nth, 0);
    Crash();
  }

  struct Case {
    const char* name;
    void (*damage)(uint8_t* image);
    uint32_t code;
  };
  const Case cases[] = {
      {"another home offset", [](uint8_t* image) { SetImageHomeOffset(image, ImageHomeOffset(image) + 256); },
       CHECK_PAGE_HOME_OFFSET},
      {"a stored size of another zone", [](uint8_t* image) { StoreLE16(image + 4, uint16_t(LoadLE16(image + 4) + 256)); },
       CHECK_PAGE_SLOT_SIZE},
      {"an unpacked size below the stored size",
       [](uint8_t* image) { StoreLE16(image + 6, uint16_t(LoadLE16(image + 4) - 1)); }, CHECK_UNPACKED_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileStore& store = delete_all();
    OsForgetReadWindows(store.file);
    disk.Arm(at, nth, c.damage);
    EXPECT_EQ(CorruptionCode([&] { Commit(store); }), c.code);
    disk.Arm(0, 0, nullptr);
    Close();
    Open();
    EXPECT_TRUE(ReadContents() == committed_contents);
    EXPECT_EQ(Problems(), std::vector<std::string>{});
    Close();
  }
}

// Pages written ahead of the commit, as a bulk load writes them whenever 40
// pages have changed: the finished leaves and the index pages above them go
// into blocks the committed state leaves free. Index pages (here one for
// about twenty leaves) then never pile up to the limit, which would make the
// load commit, and nothing of the load is committed (or visible on disk)
// until the commit, which makes it whole.
TEST_F(CommitTest, PagesWrittenAheadReachUpThroughTheIndexLevels) {
  FileStore& store = OpenForWriting();
  Insert(store, MakeLongKeyRecord(0, 6000));
  ASSERT_EQ(Commit(store), 0);  // nothing is written ahead of a file's first commit
  const FileHeader committed = HeaderOnDisk();
  constexpr uint32_t kCount = 1200;
  constexpr uint32_t kLimit = 40;
  uint32_t stayed = 0;
  for (uint32_t n = 1; n <= kCount; ++n) {
    Insert(store, MakeLongKeyRecord(n, 6000));
    if (store.cache.changed_count() < kLimit) continue;
    ASSERT_EQ(WritePagesEarly(store, kLimit), 0);
    if (store.cache.changed_count() >= kLimit) ++stayed;
  }
  ASSERT_GE(store.cache.Get(store.header.root_page)->level, 2);
  EXPECT_EQ(stayed, 0u);
  const FileHeader on_disk = HeaderOnDisk();
  EXPECT_EQ(on_disk.change_count, committed.change_count);
  EXPECT_EQ(on_disk.root_page, committed.root_page);

  ASSERT_EQ(Commit(store), 0);
  store.cache.DropAll();
  const std::vector<uint32_t> keys = AllKeys();
  ASSERT_EQ(keys.size(), kCount + 1);
  for (uint32_t n = 0; n <= kCount; ++n) {
    const RecordNodePtr expected = MakeLongKeyRecord(n, 6000);
    const RecordNode* found = FindExact(store, expected->key());
    ASSERT_NE(found, nullptr) << n;
    ASSERT_TRUE(std::equal(found->bytes(), found->bytes() + found->total_length(), expected->bytes(),
                           expected->bytes() + expected->total_length()))
        << n;
  }
  EXPECT_TRUE(Problems().empty());
}

}  // namespace
}  // namespace vantrose::testing
