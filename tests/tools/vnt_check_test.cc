// vnt check, stats and rebuild on generated catalogues and on the catalogues
// of another implementation, and on copies damaged on purpose through the
// storage layer: a removed index entry, a changed data record, a statistics
// count off by one.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/declarations.h"
#include "engine/front/open_file_registry.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "engine/table/table_records.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"
#include "tests/tools/vnt_test_support.h"
#include "tools/make_sample/sample_catalogue.h"
#include "tests/support/store_check_at_close.h"

namespace vantrose {
namespace {

// Byte offset into a data record's data where ChangeArtistOfRecord writes its ten bytes; the check
// expects that write to change the value the ARTIST key forms, so the offset has to fall in a
// field that key reads.
constexpr uint32_t kArtistOffset = 274;

// Changes the table UNNAMED of the file at `path` through the storage
// layer, as damage would, and commits.
void Plant(const std::string& path, const std::function<void(FileStore&, uint32_t table)>& change) {
  // Kept alive to the end of Plant, so it covers the commit and the release that write the planted
  // damage.
  testing::DamagedTablesExpected planted;
  FileStore* store = nullptr;
  OpenFileRegistry& registry = OpenFileRegistry::Instance();
  // The store comes from the shared registry, opened read-write with no sharing denied, and is
  // handed back through Release once the change is committed.
  ASSERT_EQ(registry.Acquire(path, "", OPEN_READ_WRITE | OPEN_DENY_NONE, &store), 0);
  // The change runs inside write mode, and Commit comes before LeaveWriteMode so the change is
  // written while that mode still holds.
  ASSERT_EQ(EnterWriteMode(*store), 0);
  uint32_t table = 0;
  ASSERT_TRUE(FindTableNumber(*store, "UNNAMED", &table));
  change(*store, table);
  ASSERT_EQ(Commit(*store), 0);
  ASSERT_EQ(LeaveWriteMode(*store), 0);
  registry.Release(store);
}

// Replaces the stored record with key `key` by one whose data `edit` has
// changed.
void Rewrite(FileStore& store, const std::vector<uint8_t>& key,
             const std::function<void(std::vector<uint8_t>&)>& edit) {
  // The stored record is not edited in place: its data is copied out, the copy is edited, the old
  // node is deleted and a new node with the same key and the edited data is inserted.
  RecordNode* found = FindExact(store, KeyBytes(key.data(), key.size()));
  ASSERT_NE(found, nullptr);
  // The copy is taken before Delete, so the edit never reads the deleted node.
  std::vector<uint8_t> data(found->data().begin(), found->data().end());
  edit(data);
  Delete(store, found);
  Insert(store, RecordNode::FromBytes(KeyBytes(key.data(), key.size()), data));
}

void RemoveFirstEntry(FileStore& store, uint32_t table) {
  // Kind 0 picks the record whose loss the check reports as a missing CREATEDKEY entry, with that
  // key's count going from 300 to 299.
  Delete(store, FirstOfKind(store, table, 0));
}

void ChangeArtistOfRecord(FileStore& store, uint32_t table) {
  // The first data record's artist: every key on ARTIST then holds a value
  // the record no longer forms.
  const RecordNode* first = FirstOfKind(store, table, KIND_DATA);
  ASSERT_NE(first, nullptr);
  std::vector<uint8_t> key(first->key().begin(), first->key().end());
  // Ten bytes are copied, exactly the text's letters, so the literal's terminating zero is never
  // written into the record.
  Rewrite(store, key, [](std::vector<uint8_t>& data) { std::memcpy(data.data() + kArtistOffset, "Zed Zither", 10); });
}

void CountOneRecordTooMany(FileStore& store, uint32_t table) {
  // The statistics record is found by a key built from the table number and the data subject; its
  // first four bytes hold the record count, little-endian, raised here from 300 to 301.
  std::vector<uint8_t> key(kStatisticsKeyLength);
  StatisticsKey(key.data(), table, kDataSubject);
  Rewrite(store, key, [](std::vector<uint8_t>& data) { StoreLE32(data.data(), LoadLE32(data.data()) + 1); });
}

class VntCheckTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearError(); }
  std::string Fixture(const std::string& name) { return testing::CopyTestData(scratch_, name); }
  // The record count is part of the file name, so samples of different sizes never share a file.
  std::string Sample(uint32_t records) {
    const std::string path = scratch_.File("sample" + std::to_string(records) + ".crz");
    EXPECT_EQ(WriteSampleCatalogue(path, records, 11), 0);
    return path;
  }
  testing::ScratchDir scratch_;
};

TEST_F(VntCheckTest, SoundFilesPass) {
  struct Case {
    std::string path;
    const char* summary;
  };
  // Cases with a count of index entries match the whole summary line; the two older fixtures give
  // only its start and leave their entry count open.
  const Case cases[] = {
      {Sample(300), "no problems in 1 table, 300 records and 5700 index entries\n"},
      {Fixture("catalogue-v2-50.crz"), "no problems in 1 table, 50 records and "},
      {Fixture("catalogue-v2-300.crz"), "no problems in 1 table, 300 records and "},
      {Fixture("catalogue-v3-50.crz"), "no problems in 1 table, 50 records and 957 index entries\n"},
  };
  for (const Case& c : cases) {
    const VntRun run = Vnt({"check", c.path});
    EXPECT_EQ(run.status, 0) << c.path << "\n" << run.out << run.err;
    // rfind from position 0 is a prefix test: it answers 0 only when the output begins with the
    // summary.
    EXPECT_EQ(run.out.rfind(c.summary, 0), 0u) << run.out;
  }
}

TEST_F(VntCheckTest, PlantedDamageIsFoundAndRebuildMendsTheKeys) {
  struct Case {
    const char* what;
    void (*plant)(FileStore&, uint32_t);
    std::vector<std::string> found;  // parts of the problems listed
    bool rebuild_mends;
  };
  // Rebuild mends the first two cases because it remakes the keys from the records; it leaves the
  // statistics count alone, so the third still reports 301 records and fails the second check.
  const Case cases[] = {
      {"removed entry", RemoveFirstEntry,
       {"key IN:CREATEDKEY: record ", " has no entry", "key IN:CREATEDKEY: the statistics count 300 entries; the key holds 299"},
       true},
      {"changed record", ChangeArtistOfRecord,
       {"key IN:ARTISTKEYKEY: the entry of record ", " does not hold the value formed from the record",
        "key IN:ARTISTKEYKEY: record "},
       true},
      {"count off by one", CountOneRecordTooMany, {"the data statistics count 301 records; the table holds 300"}, false},
  };
  // One sound sample is copied afresh for each case, so every case plants its damage on an
  // undamaged file.
  const std::string sound = Sample(300);
  for (const Case& c : cases) {
    const std::string path = scratch_.File(std::string(c.what) + ".crz");
    std::filesystem::copy_file(sound, path);
    Plant(path, c.plant);
    const VntRun check = Vnt({"check", path});
    EXPECT_EQ(check.status, 1) << c.what << "\n" << check.out;
    for (const std::string& part : c.found) {
      EXPECT_NE(check.out.find(part), std::string::npos) << c.what << ": " << part << "\n" << check.out;
    }
    EXPECT_NE(check.out.find("problem"), std::string::npos);

    // The file is set to owner read and write before the rebuild, so the check after it can tell
    // whether the rebuilt file kept that mode.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A rebuild that mends the keys leaves a file the table check passes.
    std::optional<testing::DamagedTablesExpected> left_damaged;
    // Made only for the case rebuild cannot mend, and alive through that rebuild and the check
    // after it.
    if (!c.rebuild_mends) left_damaged.emplace();
    const VntRun rebuild = Vnt({"rebuild", path});
    EXPECT_EQ(rebuild.status, 0) << c.what << "\n" << rebuild.out << rebuild.err;
    // The record count in the line comes from the statistics, so the off-by-one case reads 301.
    EXPECT_EQ(rebuild.out, "UNNAMED: 20 keys built over " + std::string(c.rebuild_mends ? "300" : "301") + " records\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the rebuilt file is no more readable than it was";
    const VntRun again = Vnt({"check", path});
    EXPECT_EQ(again.status, c.rebuild_mends ? 0 : 1) << c.what << "\n" << again.out;
  }
  // Nothing but the rebuilt files is left in the folder.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
    (void)entry;
    ++files;
  }
  // One sample plus one copy per case, 1 + 3 = 4 files; any file the rebuilds left behind would
  // raise the count.
  EXPECT_EQ(files, 1 + std::size(cases));
}

TEST_F(VntCheckTest, RebuildOfAFixtureAndOfOneTable) {
  const std::string path = Fixture("catalogue-v3-50.crz");
  // The "\\!" suffix names a single table in the file; a name the file lacks gives status 3, and
  // the file still passes the check.
  VntRun run = Vnt({"rebuild", path + "\\!UNNAMED"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Vnt({"check", path}).status, 0);
  run = Vnt({"rebuild", path + "\\!NOSUCH"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_EQ(run.err, "Error: File Not Found\n");
  EXPECT_EQ(Vnt({"check", path}).status, 0);
}

TEST_F(VntCheckTest, ARebuildThatFailsLeavesTheFileAsItWas) {
  // Two records appended with one ID: the unique key cannot be built.
  const std::string path = scratch_.File("dup.vnt");
  {
    EveryTypeFile table(path);
    ASSERT_EQ(Call(op::CREATE, table.file), 0);
    ASSERT_EQ(Call(op::OPEN, table.file, 0x22), 0);
    // Fill is given 7 both times, so the two appended records carry the same ID.
    for (int i = 0; i < 2; ++i) {
      table.Fill(7);
      ASSERT_EQ(Call(op::APPEND, table.file), 0);
    }
    ASSERT_EQ(Call(op::CLOSE, table.file), 0);
  }
  const std::string before = testing::Contents(path);
  const VntRun run = Vnt({"rebuild", path});
  // The failed rebuild must exit with status 1, keep the file's bytes, and leave only dup.vnt in
  // the folder.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Error: Creates Duplicate Key; " + path + " is unchanged"), std::string::npos) << run.err;
  EXPECT_EQ(testing::Contents(path), before);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the copy is gone";
}

TEST_F(VntCheckTest, StatsCountEveryPage) {
  const std::string path = Sample(2000);
  const VntRun run = Vnt({"stats", path});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const char* part : {"no pending commit log", "Pages by zone", "Pages by level (0: leaves)", "\n  0 ", "\n  all "}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  }
  // The page counts by zone and by level add up to the same pages.
  auto pages_after = [&](const std::string& from, const std::string& to) {
    // Each section runs from its title to the next marker; the level section ends before its "all"
    // row.
    const size_t begin = run.out.find(from), end = run.out.find(to, begin);
    uint64_t total = 0;
    std::istringstream rows(run.out.substr(begin, end - begin));
    std::string row;
    // The zone section has one more title line than the level section, hence the extra getline.
    std::getline(rows, row);  // the title (two lines for the zones)
    if (from == "Pages by zone") std::getline(rows, row);
    std::getline(rows, row);  // the column names
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string what;
      uint64_t pages = 0;
      // The first field names the row and the second is its page count; a row whose count does not
      // parse adds 0.
      fields >> what >> pages;
      // Blank lines, the "all" totals and ratio lines are skipped, so only per-zone or per-level
      // rows are summed.
      if (what.empty() || what == "all" || what == "ratio:") continue;
      total += pages;
    }
    return total;
  };
  const uint64_t by_zone = pages_after("Pages by zone", "Pages by level");
  const uint64_t by_level = pages_after("Pages by level", "\n  all ");
  // More than 10 pages shows the 2000-record sample spans several pages, so matching sums mean
  // something.
  EXPECT_GT(by_zone, 10u);
  EXPECT_EQ(by_zone, by_level);
}

}  // namespace
}  // namespace vantrose
