// A page read must be the page asked for: every image is checked right after
// it is read (its home offset, its sizes) and every child read from an index
// entry must begin with that entry's key. A slot that holds another page's
// image, and a read that the disk sends elsewhere, are damage reported with
// their own check codes, never a page loaded in the wrong place.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/storage/check_codes.h"
#include "engine/storage/page_image.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {
namespace {

// A tree of three levels over pages of several zones.
constexpr uint32_t kRecords = 600;

uint32_t DataLength(uint32_t n) { return 40 + (n * 37) % 700; }

class ReadCheckTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    FileStore& store = OpenForWriting();
    for (uint32_t n = 1; n <= kRecords; ++n) {
      RecordNodePtr record = MakeNoisyRecord(n, DataLength(n));
      expected_[Key(n)].assign(record->all().begin(), record->all().end());
      Insert(store, std::move(record));
    }
    ASSERT_EQ(Commit(store), 0);
    Close();
    pristine_ = ReadBytes(path_);
  }

  // Two leaf pages of one zone, neither the root: their numbers.
  std::pair<int32_t, int32_t> TwoLeavesOfOneZone() {
    const FileHeader header = HeaderOnDisk();
    for (int z = 1; z <= kMaxZone; ++z) {
      std::vector<int32_t> leaves;
      for (int32_t p = header.zone_start[z]; p < header.zone_end[z]; p += z) {
        if (p != header.root_page && pristine_[size_t(PageOffset(p)) + 12] == 0) leaves.push_back(p);
      }
      if (leaves.size() >= 2) return {leaves.front(), leaves.back()};
    }
    ADD_FAILURE() << "no zone holds two leaves";
    return {0, 0};
  }

  // The check code reported while every record is read; 0 when they all
  // read back as written.
  // An open that fails answers 100000 + its error.
  uint32_t ReadAll(bool writer = false) {
    if (store_ != nullptr) StoreClose(*store_);
    store_ = std::make_unique<FileStore>();
    Contents contents;
    int32_t opened = 0;
    const uint32_t code = CorruptionCode([&] {
      opened = StoreOpen(*store_, path_, kSharedMode, "");
      if (opened != 0) return;
      if (writer) EnterWriteMode(*store_);
      contents = ReadContents();
    });
    if (opened != 0) {
      store_.reset();
      return 100000 + uint32_t(opened);
    }
    if (code == 0) {
      EXPECT_TRUE(contents == expected_);
    }
    return code;
  }

  Contents expected_;
  std::vector<uint8_t> pristine_;
};

// A slot that holds another page's image, whole or in part: its records are
// never taken for the page's own.
TEST_F(ReadCheckTest, ASlotHoldingAnotherImageIsDamage) {
  const auto [a, b] = TwoLeavesOfOneZone();
  const size_t at = size_t(PageOffset(a));
  const size_t from = size_t(PageOffset(b));
  const size_t slot = size_t(ImageSlotSize(ImageStoredSize(&pristine_[at])));
  struct Case {
    const char* name;
    void (*change)(std::vector<uint8_t>& bytes, size_t at, size_t from, size_t slot);
    uint32_t code;
  };
  const Case cases[] = {
      {"another page of the zone, as it lies", [](std::vector<uint8_t>& bytes, size_t at, size_t from, size_t slot) {
         std::copy_n(bytes.begin() + long(from), slot, bytes.begin() + long(at));
       }, CHECK_PAGE_HOME_OFFSET},
      {"another page of the zone, its home offset made to fit",
       [](std::vector<uint8_t>& bytes, size_t at, size_t from, size_t slot) {
         std::copy_n(bytes.begin() + long(from), slot, bytes.begin() + long(at));
         SetImageHomeOffset(&bytes[at], uint32_t(at));
       }, CHECK_CHILD_FIRST_KEY},
      {"a stored size of another zone", [](std::vector<uint8_t>& bytes, size_t at, size_t, size_t slot) {
         StoreLE16(&bytes[at + 4], uint16_t(slot + 200));
       }, CHECK_PAGE_SLOT_SIZE},
      {"an unpacked size below the stored size", [](std::vector<uint8_t>& bytes, size_t at, size_t, size_t) {
         StoreLE16(&bytes[at + 6], uint16_t(LoadLE16(&bytes[at + 4]) - 1));
       }, CHECK_UNPACKED_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = pristine_;
    c.change(bytes, at, from, slot);
    WriteBytes(path_, bytes);
    EXPECT_EQ(ReadAll(), c.code);
    Close();
  }
  WriteBytes(path_, pristine_);
  EXPECT_EQ(ReadAll(), 0u);
}

// Collects the records of an image.
class Records final : public RecordSink {
 public:
  uint8_t* AddRecord(uint16_t length, uint16_t key_length) override {
    bytes.emplace_back(length);
    key_lengths.push_back(key_length);
    return bytes.back().data();
  }
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<uint16_t> key_lengths;
};

// An index page whose entry carries data bytes is not one a commit writes
// (an entry is a key copy): it is damage where it is read, not a page whose
// entries later checks of the page would find broken.
TEST_F(ReadCheckTest, AnIndexEntryThatIsNotAKeyCopyIsDamage) {
  const FileHeader header = HeaderOnDisk();
  const size_t at = size_t(PageOffset(header.root_page));
  const size_t slot = size_t(ImageSlotSize(ImageStoredSize(&pristine_[at])));
  Records root;
  const ParsedImage parsed = ParseImage({&pristine_[at], slot}, root);
  ASSERT_GT(parsed.level, 0);
  root.bytes[1].push_back(0x5A);  // the second entry: key and one data byte
  std::vector<RecordView> views;
  for (size_t i = 0; i < root.bytes.size(); ++i) {
    views.push_back({root.bytes[i].data(), uint16_t(root.bytes[i].size()), root.key_lengths[i]});
  }
  std::vector<uint8_t> image = BuildImage(views, parsed.level, kPageFullEstimate);
  ASSERT_EQ(image.size(), slot);
  for (size_t i = 0; i < parsed.children.size(); ++i) SetImageChild(image.data(), i, parsed.children[i]);
  SetImageHomeOffset(image.data(), uint32_t(at));
  std::vector<uint8_t> bytes = pristine_;
  std::copy(image.begin(), image.end(), bytes.begin() + long(at));
  WriteBytes(path_, bytes);
  EXPECT_EQ(ReadAll(), uint32_t{CHECK_TREE_SHAPE});
}

// An index entry that names a page between two slots of its zone (where a
// valid image of the zone's size has been put, so that the read itself
// passes): the page number is damage once the page empties and its slot
// is given back, reported as the tree's shape, never a slot freed off the
// zone's grid.
TEST_F(ReadCheckTest, AnEntryNamingAPageBetweenSlotsIsDamageWhenItsSlotIsFreed) {
  const FileHeader header = HeaderOnDisk();
  // A level-1 page, and an entry of it (not its first) that names a leaf of
  // a zone of pages larger than one block.
  size_t parent_at = 0;
  size_t entry = 0;
  int32_t leaf = 0;
  int zone = 0;
  Records parent;
  for (int z = 1; z <= kMaxZone && parent_at == 0; ++z) {
    for (int32_t p = header.zone_start[z]; p < header.zone_end[z] && parent_at == 0; p += z) {
      const size_t at = size_t(PageOffset(p));
      if (pristine_[at + 12] != 1) continue;
      Records records;
      const ParsedImage parsed = ParseImage({&pristine_[at], size_t(z) * kBlockSize}, records);
      for (size_t i = 1; i < parsed.children.size(); ++i) {
        const int32_t child = parsed.children[i];
        const int child_zone = ImageSlotSize(ImageStoredSize(&pristine_[size_t(PageOffset(child))])) / kBlockSize;
        if (child_zone > 1 && pristine_[size_t(PageOffset(child)) + 12] == 0) {
          parent_at = at;
          entry = i;
          leaf = child;
          zone = child_zone;
          parent = records;
          break;
        }
      }
    }
  }
  ASSERT_NE(parent_at, 0u) << "no leaf of more than one block below a level-1 page";
  const int32_t between = leaf + 1;
  const uint32_t key = LoadBE32(parent.bytes[entry].data());

  // The page "between": one record, the entry's key, in an image of the
  // zone's size that carries its own home offset.
  RecordNodePtr record;
  std::vector<uint8_t> image;
  for (uint32_t length = uint32_t(zone) * kBlockSize; length > 0 && image.size() != size_t(zone) * kBlockSize;
       --length) {
    record = MakeNoisyRecord(key, length, 7);
    const RecordView views[] = {{record->bytes(), record->total_length(), record->key_length()}};
    image = BuildImage(views, 0, kPageFullEstimate);
  }
  ASSERT_EQ(image.size(), size_t(zone) * kBlockSize);
  SetImageHomeOffset(image.data(), uint32_t(PageOffset(between)));
  std::vector<uint8_t> bytes = pristine_;
  std::copy(image.begin(), image.end(), bytes.begin() + long(PageOffset(between)));
  SetImageChild(&bytes[parent_at], entry, between);
  WriteBytes(path_, bytes);

  FileStore& store = OpenForWriting();
  EXPECT_EQ(CorruptionCode([&] {
              RecordNode* found = FindExact(store, Key(key));
              ASSERT_NE(found, nullptr);
              EXPECT_TRUE(std::equal(found->all().begin(), found->all().end(), record->bytes()));
              Delete(store, found);
            }),
            uint32_t{CHECK_TREE_SHAPE});
  // Whatever the report left in memory is never committed.
  Crash();
}

// Reads of the file that go wrong below the engine, one at a time at every
// read of a whole scan: each scan either reports damage or a failed read, or
// gives exactly the records written. Then the same over a recovery: a log
// marked and not yet copied home, finished by a writer (and read through by
// a reader) while one of its reads goes wrong; afterwards, with the disk
// sound again, the committed state stands whole.
TEST_F(ReadCheckTest, EveryFaultedReadEndsInAReportOrTheRecordsWritten) {
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  const ReadFault kinds[] = {ReadFault::Failed(OS_ERROR_IO_DEVICE), ReadFault::Short(), ReadFault::Misdirected(256),
                             ReadFault::Misdirected(512), ReadFault::Misdirected(4096),
                             ReadFault::Misdirected(-4096)};
  std::map<std::string, int> outcomes;
  auto count = [&](const char* what, uint32_t code) {
    ++outcomes[std::string(what) + (code == 0 ? ": read whole" : ": report " + std::to_string(code))];
  };

  faults.CountOnly(path_);
  int before = faults.reads();
  ASSERT_EQ(ReadAll(), 0u);
  Close();
  const int scan_reads = faults.reads() - before;
  for (const ReadFault& kind : kinds) {
    for (int n = 1; n <= scan_reads; ++n) {
      SCOPED_TRACE("scan, read " + std::to_string(n) + ", kind " + std::to_string(int(kind.kind)) + " " +
                   std::to_string(kind.shift));
      faults.FaultRead(n, kind);
      count("scan", ReadAll());
      store_.reset();
      faults.Reset();
      faults.CountOnly(path_);
    }
  }

  // The pending commit: every tenth record rewritten, some deleted.
  Contents committed = expected_;
  {
    FileStore& store = OpenForWriting();
    for (uint32_t n = 5; n <= kRecords; n += 10) {
      Delete(store, FindExact(store, Key(n)));
      RecordNodePtr record = MakeNoisyRecord(n, DataLength(n + 1), 1);
      committed[Key(n)].assign(record->all().begin(), record->all().end());
      Insert(store, std::move(record));
    }
    ASSERT_EQ(CommitPhase1(store), 0);
    Crash();
  }
  expected_ = committed;
  const std::vector<uint8_t> marked = ReadBytes(path_);
  for (const bool writer : {false, true}) {
    auto recover = [&] { return ReadAll(writer); };
    before = faults.reads();
    ASSERT_EQ(recover(), 0u);
    const int recovery_reads = faults.reads() - before;
    Close();
    for (const ReadFault& kind : kinds) {
      for (int n = 1; n <= recovery_reads; ++n) {
        SCOPED_TRACE(std::string(writer ? "writer" : "reader") + " recovery, read " + std::to_string(n) + ", kind " +
                     std::to_string(int(kind.kind)) + " " + std::to_string(kind.shift));
        WriteBytes(path_, marked);
        faults.FaultRead(n, kind);
        count(writer ? "writer recovery" : "reader recovery", recover());
        store_.reset();
        faults.Reset();
        faults.CountOnly(path_);
        // The disk sound again: the commit stands, whole.
        EXPECT_EQ(ReadAll(), 0u);
        EXPECT_EQ(Problems(true), std::vector<std::string>{});
        Close();
      }
    }
  }
  for (const auto& [outcome, times] : outcomes) std::printf("%s: %d\n", outcome.c_str(), times);
}

}  // namespace
}  // namespace vantrose::testing
