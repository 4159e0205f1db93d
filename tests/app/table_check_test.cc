// The read-back walk of a table that a program has just written: a sound
// table passes; a table holding other records or key entries than expected,
// or a damaged page, is named with what was found first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/table_check.h"
#include "engine/storage/commit.h"
#include "engine/storage/file_header.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "tests/support/converter_test.h"
#include "tests/support/files.h"
#include "tests/support/store_check_at_close.h"

namespace vantrose {
namespace {

constexpr int32_t kReadOnly = 0x20;

class TableCheckTest : public ConverterTest<> {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    std::vector<CatalogueRecord> records;
    for (int i = 0; i < 200; ++i) records.push_back({"Title " + std::to_string(i * 7919 % 1000), i * 100, -i});
    ASSERT_EQ(WriteVersion2Catalogue(source_, records), 0);
    SetFileName(SourceName, source_);
  }
  void TearDown() override {
    Call(op::CLOSE, REELBIN1);
    ConverterTest::TearDown();
  }

  // What the walk finds in the catalogue, opened read only, for `records`.
  std::string Found(uint32_t records) {
    EXPECT_EQ(Call(op::OPEN, REELBIN1, kReadOnly), 0);
    std::string found = CheckOpenTable(REELBIN1, records);
    EXPECT_EQ(Errors().code, 0);
    EXPECT_EQ(Call(op::CLOSE, REELBIN1), 0);
    return found;
  }
};

TEST_F(TableCheckTest, PassesASoundTableAndNamesOtherRecordCounts) {
  EXPECT_EQ(Found(200), "");
  EXPECT_EQ(Found(201), "it holds 200 records where 201 were written");
  EXPECT_EQ(Found(0), "it holds 200 records where 0 were written");
  EXPECT_EQ(CheckOpenTable(REELBIN1, 200), "it is not open");
}

// A key that lost an entry: its records are all there, but not all can be
// found through it.
TEST_F(TableCheckTest, NamesAKeyWithoutAnEntryForEveryRecord) {
  testing::DamagedTablesExpected entry_removed;
  ASSERT_EQ(Call(op::OPEN, REELBIN1, 0x22), 0);
  OpenFileState& state = *REELBIN1.state;
  FileStore& store = *state.store;
  auto kept = std::find_if(state.keys.begin(), state.keys.end(),
                           [](const KeyDescriptor& k) { return (k.flags & (KEY_INDEX | KEY_OPT)) == 0; });
  ASSERT_NE(kept, state.keys.end());
  // The state goes with the CLOSE below: keep what the finding names.
  const std::string label = kept->label;
  const uint8_t kind = uint8_t(kept->number);
  ASSERT_EQ(EnterWriteMode(store), 0);
  uint8_t prefix[kTablePrefixLength];
  TablePrefixKey(prefix, state.table_number, kind);
  RecordNode* entry = FindNext(store, KeyBytes(prefix, sizeof prefix));
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(std::equal(prefix, prefix + sizeof prefix, entry->bytes()));
  Delete(store, entry);
  ASSERT_EQ(LeaveWriteMode(store), 0);
  ASSERT_EQ(Call(op::CLOSE, REELBIN1), 0);
  EXPECT_EQ(Found(200), "its key " + label + " holds 199 entries for 200 records");
}

// A slot holding a copy of the page beside it in its zone, a page that
// opening the table does not read: the walk finds it.
TEST_F(TableCheckTest, NamesADamagedPage) {
  std::vector<uint8_t> bytes = testing::ReadBytes(source_);
  const FileHeader header = DecodeHeader(bytes.data());
  int zone = 1;
  while (zone <= kMaxZone && header.zone_end[zone] - header.zone_start[zone] < 2 * zone) ++zone;
  ASSERT_LE(zone, kMaxZone);
  const size_t slot = size_t(zone) * kBlockSize;
  const size_t page = size_t(PageOffset(header.zone_start[zone]));
  std::copy_n(bytes.begin() + long(page + slot), slot, bytes.begin() + long(page));
  testing::WriteBytes(source_, bytes);
  EXPECT_NE(Found(200), "");
}

}  // namespace
}  // namespace vantrose
