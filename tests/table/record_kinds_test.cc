#include "engine/table/record_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "engine/storage/page_tree.h"
#include "engine/table/table_records.h"
#include "record_kinds_store.h"
#include "tests/support/store_check_at_close.h"

namespace vantrose {
namespace {

TEST(RecordKeysTest, LayoutsAndNumbersMostSignificantFirst) {
  uint8_t key[kMemoKeyLength];
  ASSERT_EQ(DataKey(key, 0x01020304, 0x0A0B0C0D), kDataKeyLength);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 9),
            (std::vector<uint8_t>{1, 2, 3, 4, KIND_DATA, 0x0A, 0x0B, 0x0C, 0x0D}));
  ASSERT_EQ(StatisticsKey(key, 7, kDataSubject), kStatisticsKeyLength);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 6), (std::vector<uint8_t>{0, 0, 0, 7, 0xF6, 0xF3}));
  ASSERT_EQ(DefinitionKey(key, 7, 0x0102), kDefinitionKeyLength);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 7), (std::vector<uint8_t>{0, 0, 0, 7, 0xFA, 2, 1}));
  ASSERT_EQ(CollationKey(key, 7), kCollationKeyLength);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 6), (std::vector<uint8_t>{0, 0, 0, 7, 0xFB, 1}));
  ASSERT_EQ(MemoKey(key, 7, 0x100, 2, 0x0304), kMemoKeyLength);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 12),
            (std::vector<uint8_t>{0, 0, 0, 7, 0xFC, 0, 0, 1, 0, 2, 3, 4}));
}

class TableRecordsTest : public TableFileTest {
 protected:
  // Bare records of numbered tables, without definitions: a name given to
  // one of them names no table that the table check could open.
  testing::DamagedTablesExpected bare_tables_;

  void Put(uint32_t table, uint8_t kind, uint32_t number) {
    uint8_t key[kDataKeyLength];
    TablePrefixKey(key, table, kind);
    StoreBE32(key + kTablePrefixLength, number);
    Insert(store_, RecordNode::FromBytes(KeyBytes(key, sizeof key)));
  }
  // A data record of bytes that do not compress, so that pages of many
  // sizes fill many zones; its length follows from its number and `step`.
  static std::vector<uint8_t> NoisyData(uint32_t number, uint32_t step) {
    std::vector<uint8_t> data(100 + number * step % 700);
    uint32_t state = number * 2654435761u + step;
    for (uint8_t& byte : data) {
      state = state * 1103515245u + 12345u;
      byte = uint8_t(state >> 23);
    }
    return data;
  }
  void PutNoisy(uint32_t table, uint32_t number, uint32_t step) {
    uint8_t key[kDataKeyLength];
    TablePrefixKey(key, table, KIND_DATA);
    StoreBE32(key + kTablePrefixLength, number);
    Insert(store_, RecordNode::FromBytes(KeyBytes(key, sizeof key), NoisyData(number, step)));
  }
  static bool HoldsNoisy(const RecordNode* record, uint32_t number, uint32_t step) {
    const std::vector<uint8_t> data = NoisyData(number, step);
    return std::ranges::equal(record->data(), data);
  }
  static bool InTable(const RecordNode* record, uint32_t table) {
    return record->key_length() >= 4 && LoadBE32(record->bytes()) == table;
  }
  static uint32_t NumberOf(const RecordNode* record) {
    return record ? LoadBE32(record->bytes() + kTablePrefixLength) : 0;
  }
};

TEST_F(TableRecordsTest, FirstAndLastOfAKindStayInsideTheirTable) {
  for (uint32_t n = 1; n <= 50; ++n) Put(10, KIND_DATA, n);
  Put(10, 3, 99);   // an index entry of key 3 sorts before the data
  Put(11, KIND_DATA, 500);
  EXPECT_EQ(NumberOf(FirstOfKind(store_, 10, KIND_DATA)), 1u);
  EXPECT_EQ(NumberOf(LastOfKind(store_, 10, KIND_DATA)), 50u);
  EXPECT_EQ(NumberOf(FirstOfKind(store_, 10, 3)), 99u);
  EXPECT_EQ(FirstOfKind(store_, 10, KIND_MEMO), nullptr);  // next is table 11
  EXPECT_EQ(LastOfKind(store_, 11, 3), nullptr);
  EXPECT_EQ(FirstOfKind(store_, 12, KIND_DATA), nullptr);
}

TEST_F(TableRecordsTest, DeletingATableLeavesItsNeighbours) {
  Put(9, KIND_DATA, 1);
  for (uint32_t n = 1; n <= 400; ++n) Put(10, static_cast<uint8_t>(n % 3 ? KIND_DATA : 0), n);
  Put(11, KIND_DATA, 1);
  InsertTableName(store_, "A", 10);
  DeleteTableRecords(store_, 10);
  EXPECT_EQ(FirstOfKind(store_, 10, KIND_DATA), nullptr);
  EXPECT_EQ(FirstOfKind(store_, 10, 0), nullptr);
  EXPECT_NE(FirstOfKind(store_, 9, KIND_DATA), nullptr);
  EXPECT_NE(FirstOfKind(store_, 11, KIND_DATA), nullptr);
  // Name records sort after every table and are not part of one.
  uint32_t table = 0;
  EXPECT_TRUE(FindTableNumber(store_, "A", &table));
  EXPECT_EQ(table, 10u);
  DeleteTableRecords(store_, 12);  // no such table: nothing happens
  EXPECT_NE(FirstOfKind(store_, 11, KIND_DATA), nullptr);
}

// Emptying a large table: each freed slot takes the last page of its zone.
// Table 11, written after table 10, lies at the top of every zone, so that
// its pages are the ones moved; they must not wait in memory until the
// commit. Whether abandoned or committed, the delete is all or nothing and
// table 11 keeps every record.
TEST_F(TableRecordsTest, EmptyingALargeTableHoldsFewPagesAndIsAllOrNothing) {
  constexpr uint32_t kRecords = 4000;
  for (uint32_t table : {10u, 11u}) {
    for (uint32_t n = 1; n <= kRecords; ++n) PutNoisy(table, n, table == 10 ? 7919 : 104729);
    ASSERT_EQ(Commit(store_), 0);
  }
  auto table_intact = [&](uint32_t table) {
    uint32_t count = 0;
    for (RecordNode* at = FirstOfKind(store_, table, KIND_DATA); at != nullptr && InTable(at, table);
         at = FindNext(store_, *at)) {
      ++count;
      if (!HoldsNoisy(at, NumberOf(at), table == 10 ? 7919 : 104729)) return false;
    }
    return count == kRecords;
  };
  for (bool commit : {false, true}) {
    store_.cache.DropAll();
    DeleteTableRecords(store_, 10);
    // Unbounded, the 300 or so pages of table 11 would be held here.
    EXPECT_LT(store_.cache.changed_count() + store_.cache.clean_count(), 40u);
    EXPECT_EQ(FirstOfKind(store_, 10, KIND_DATA), nullptr);
    EXPECT_TRUE(table_intact(11));
    if (commit) {
      ASSERT_EQ(Commit(store_), 0);
    } else {
      Abandon(store_);
      ASSERT_EQ(EnterWriteMode(store_), 0);
    }
    store_.cache.DropAll();
    EXPECT_EQ(table_intact(10), !commit);
    EXPECT_TRUE(table_intact(11));
    EXPECT_TRUE(CheckIntegrity(store_, {}).empty());
  }
}

TEST_F(TableRecordsTest, TableNamesAndNumbers) {
  EXPECT_FALSE(AnyTableName(store_));
  uint32_t first = NextNumber(store_);
  InsertTableName(store_, "UNNAMED", first);
  InsertTableName(store_, "PARTS", NextNumber(store_));
  EXPECT_TRUE(AnyTableName(store_));
  uint32_t table = 0;
  ASSERT_TRUE(FindTableNumber(store_, "UNNAMED", &table));
  EXPECT_EQ(table, first);
  ASSERT_TRUE(FindTableNumber(store_, "PARTS", &table));
  EXPECT_EQ(table, first + 1);  // numbers come from the one counter
  EXPECT_FALSE(FindTableNumber(store_, "PART", &table));
  EXPECT_FALSE(FindTableNumber(store_, "parts", &table));
  Delete(store_, FindTableName(store_, "UNNAMED"));
  Delete(store_, FindTableName(store_, "PARTS"));
  EXPECT_FALSE(AnyTableName(store_));
}

}  // namespace
}  // namespace vantrose
