/*
 * Checks how statistics records of a table behave. There is one record for the data and one for
 * each file key, and each holds a count word and a second word. The fixture sets up table number 5
 * with keys 0 to 2, the last one dynamic, and puts a cursor over `store_`. Stored looks a record
 * up by its exact statistics key, so a test can tell whether a helper made a record or left it
 * missing. A few tests write the fresh records first. The others check what each helper does when
 * no record exists.
 */
#include "engine/table/statistics.h"

#include <gtest/gtest.h>

#include "engine/storage/cursor.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "record_kinds_store.h"

namespace vantrose {
namespace {

class StatisticsTest : public TableFileTest {
 protected:
  void SetUp() override {
    TableFileTest::SetUp();
    // Stored builds its keys with this same table number 5, so the two values must stay equal.
    state_.table_number = 5;
    state_.keys.resize(3);
    // Each key's number is its subject, so Stored(i) finds the record of key i.
    for (uint32_t i = 0; i < 3; ++i) state_.keys[i].number = i;
    state_.keys[2].flags = KEY_DYNAMIC;  // kept in a store of its own
    state_.stats_cursor = std::make_unique<Cursor>(store_);
  }
  void TearDown() override {
    // The cursor was built over `store_`, so it is released before the base TearDown.
    state_.stats_cursor.reset();
    TableFileTest::TearDown();
  }
  // Answers only whether the record exists; its words are read through ReadCount and
  // FirstNotIndexed.
  bool Stored(uint8_t subject) {
    uint8_t key[kStatisticsKeyLength];
    StatisticsKey(key, 5, subject);
    return FindExact(store_, KeyBytes(key, sizeof key)) != nullptr;
  }
};

TEST_F(StatisticsTest, FreshRecordsForDataAndFileKeys) {
  WriteFreshStatistics(state_);
  EXPECT_TRUE(Stored(kDataSubject));
  EXPECT_TRUE(Stored(0));
  EXPECT_TRUE(Stored(1));
  // The dynamic key gets no fresh record.
  EXPECT_FALSE(Stored(2));
  EXPECT_EQ(ReadCount(state_, kDataSubject), 0u);
  EXPECT_EQ(FirstNotIndexed(state_, 1), 0u);
}

TEST_F(StatisticsTest, CountsFollowChanges) {
  WriteFreshStatistics(state_);
  EXPECT_EQ(AddToCount(state_, kDataSubject, 1), 1u);
  for (int i = 0; i < 999; ++i) AddToCount(state_, kDataSubject, 1);
  // 1 + 999 ones makes 1000; adding -10 leaves 990. AddToCount answers the new count.
  EXPECT_EQ(AddToCount(state_, kDataSubject, -10), 990u);
  EXPECT_EQ(ReadCount(state_, kDataSubject), 990u);
  EXPECT_EQ(SetCount(state_, 0, 42), 42u);
  EXPECT_EQ(ReadCount(state_, 0), 42u);
  EXPECT_EQ(ReadCount(state_, 1), 0u);  // each subject its own
  // Survives a commit and a reread of the pages.
  ASSERT_EQ(CommitAndDrop(store_), 0);
  ASSERT_EQ(EnterWriteMode(store_), 0);
  EXPECT_EQ(ReadCount(state_, kDataSubject), 990u);
  EXPECT_EQ(ReadCount(state_, 0), 42u);
}

// Nothing wrote fresh records here, so reads answer 0 and updates answer 0 without creating a
// record.
TEST_F(StatisticsTest, MissingRecordCountsAsZeroAndIsNotMade) {
  EXPECT_EQ(ReadCount(state_, kDataSubject), 0u);
  EXPECT_EQ(AddToCount(state_, kDataSubject, 1), 0u);
  EXPECT_EQ(SetCount(state_, 0, 3), 0u);
  EXPECT_FALSE(Stored(kDataSubject));
  EXPECT_FALSE(Stored(0));
}

// In the second word, 0 means no record is behind. Lowering therefore keeps the smaller nonzero
// number: 30 stays when 40 or 0 is offered and drops to 20 when 20 is offered. SetFirstNotIndexed
// writes its value whatever was there before.
TEST_F(StatisticsTest, FirstNotIndexedTakesTheLowerNumberZeroBeingHighest) {
  // The second-word helpers make the record when it is missing.
  EXPECT_EQ(FirstNotIndexed(state_, 0), 0u);
  EXPECT_TRUE(Stored(0));
  LowerFirstNotIndexed(state_, 1, 30);
  EXPECT_TRUE(Stored(1));
  EXPECT_EQ(FirstNotIndexed(state_, 1), 30u);
  LowerFirstNotIndexed(state_, 1, 40);
  EXPECT_EQ(FirstNotIndexed(state_, 1), 30u);
  LowerFirstNotIndexed(state_, 1, 0);
  EXPECT_EQ(FirstNotIndexed(state_, 1), 30u);
  LowerFirstNotIndexed(state_, 1, 20);
  EXPECT_EQ(FirstNotIndexed(state_, 1), 20u);
  SetFirstNotIndexed(state_, 1, 0);
  EXPECT_EQ(FirstNotIndexed(state_, 1), 0u);
  SetFirstNotIndexed(state_, kDataSubject, 7);  // the FLAGS word
  EXPECT_EQ(FirstNotIndexed(state_, kDataSubject), 7u);
  // Writing the second word of the data record leaves its count word untouched.
  EXPECT_EQ(ReadCount(state_, kDataSubject), 0u);
}

}  // namespace
}  // namespace vantrose
