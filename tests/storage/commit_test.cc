// Accesses and modes: the writer lock between stores, commits at the end of
// an access, and what an enlisted store defers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "engine/storage/check_codes.h"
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

}  // namespace
}  // namespace vantrose::testing
