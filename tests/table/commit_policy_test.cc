// The commit step after each operation: at once without STREAM; under STREAM
// after 40 changed pages (once the finished leaves have been written ahead)
// or 5000 put-off operations, and at FLUSH.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "records_fixture.h"

namespace vantrose {
namespace {

class CommitPolicyTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Define({});
  }
  // Marks `pages` more pages changed: each a record big enough for a page
  // of its own.
  void ChangePages(uint32_t pages) {
    ASSERT_EQ(EnterWriteMode(store_), 0);
    const uint32_t target = store_.cache.changed_count() + pages;
    while (store_.cache.changed_count() < target) {
      uint8_t key[8] = {0xF0, 0, 0, 0, 0, 0, 0, 0};
      StoreBE32(key + 4, next_key_++);
      Bytes data(12000, 0x5A);
      Insert(store_, RecordNode::FromBytes(KeyBytes(key, sizeof key), data));
    }
  }
  uint32_t next_key_ = 1;
};

TEST_F(CommitPolicyTest, WithoutStreamEveryOperationCommits) {
  ChangePages(1);
  EXPECT_EQ(EndOperation(state_), 0);
  EXPECT_EQ(store_.cache.changed_count(), 0u);
  EXPECT_EQ(store_.access_lock_kind, LOCK_READER);
}

TEST_F(CommitPolicyTest, StreamCommitsAtTheFortiethChangedPageThatCannotBeWrittenAhead) {
  state_.flags |= FS_STREAMING;
  // A cursor on each leaf keeps it from being written ahead of the commit
  // (a split detaches the cursors of the page it splits: set them again).
  std::vector<std::unique_ptr<Cursor>> cursors;
  auto hold_leaves = [&] {
    cursors.clear();
    for (uint32_t k = 1; k < next_key_; ++k) {
      uint8_t key[8] = {0xF0, 0, 0, 0, 0, 0, 0, 0};
      StoreBE32(key + 4, k);
      cursors.push_back(std::make_unique<Cursor>(store_));
      CursorSet(*cursors.back(), RecordNode::FromBytes(KeyBytes(key, sizeof key)), false);
      ASSERT_NE(CursorCurrent(*cursors.back()), nullptr);
    }
  };
  ChangePages(39);
  hold_leaves();
  ASSERT_EQ(store_.cache.changed_count(), 39u);
  EXPECT_EQ(EndOperation(state_), 0);
  EXPECT_EQ(store_.cache.changed_count(), 39u);  // put off
  // Changed pages without a cursor would be written ahead; once 40 pages
  // stay changed, the commit.
  for (int more = 0; more < 5 && state_.commit_deferral != 0; ++more) {
    ChangePages(1);
    hold_leaves();
    EXPECT_EQ(EndOperation(state_), 0);
  }
  EXPECT_EQ(store_.cache.changed_count(), 0u);
  EXPECT_EQ(state_.commit_deferral, 0u);
}

TEST_F(CommitPolicyTest, StreamCommitsAfterFiveThousandOperations) {
  state_.flags |= FS_STREAMING;
  ChangePages(1);
  for (uint32_t i = 0; i < kStreamOperationLimit; ++i) ASSERT_EQ(EndOperation(state_), 0);
  EXPECT_EQ(store_.cache.changed_count(), 1u);
  EXPECT_EQ(state_.commit_deferral, kStreamOperationLimit);
  EXPECT_EQ(Run(RecordsFileOperation), 0);  // the next one commits
  EXPECT_EQ(store_.cache.changed_count(), 0u);
  EXPECT_EQ(state_.commit_deferral, 0u);
}

TEST_F(CommitPolicyTest, FlushCommitsAtOnce) {
  state_.flags |= FS_STREAMING;
  ChangePages(2);
  ASSERT_EQ(EndOperation(state_), 0);
  ASSERT_GE(store_.cache.changed_count(), 2u);
  ASSERT_EQ(Run(FlushOperation), 0);
  EXPECT_EQ(store_.cache.changed_count(), 0u);
  EXPECT_EQ(store_.access_lock_kind, LOCK_READER);
}

TEST_F(CommitPolicyTest, NothingIsCommittedDuringABuildEvent) {
  state_.flags |= FS_IN_BUILD_EVENT;
  ChangePages(45);
  EXPECT_EQ(EndOperation(state_), 0);
  EXPECT_EQ(store_.cache.changed_count(), 45u);
  state_.flags &= ~FS_IN_BUILD_EVENT;
  EXPECT_EQ(EndOperation(state_), 0);
  EXPECT_EQ(store_.cache.changed_count(), 0u);
}

// A STREAM load of records that fill a page each, over a committed file:
// the finished leaves are written ahead of the commit into blocks the
// committed state leaves free, so that the load holds few changed pages yet
// commits only at FLUSH, not at every fortieth page.
class StreamLoadTest : public RecordsTest {
 protected:
  // Record i: bytes that do not compress after its first 20.
  void FillBuffer(uint32_t i) {
    uint32_t noise = i * 2654435761u + 1;
    for (size_t b = 20; b < buffer_.size(); ++b) {
      noise = noise * 1103515245u + 12345u;
      buffer_[b] = uint8_t(noise >> 23);
    }
  }
};

TEST_F(StreamLoadTest, FinishedLeavesAreWrittenAheadAndTheLoadCommitsAtFlush) {
  Define({}, {}, false, 9301);
  state_.flags |= FS_STREAMING;
  constexpr uint32_t kCount = 300;
  uint32_t commits = 0;
  for (uint32_t i = 0; i < kCount; ++i) {
    FillBuffer(i);
    ASSERT_EQ(Run(AppendOperation), 0);
    if (state_.commit_deferral == 0) ++commits;
    EXPECT_LT(store_.cache.changed_count(), kStreamPageLimit);
  }
  EXPECT_EQ(commits, 0u);  // one every 40 records, were the leaves held
  ASSERT_EQ(Run(FlushOperation), 0);
  store_.cache.DropAll();
  EXPECT_EQ(Records(), kCount);
  const std::vector<Bytes> stored = StoredOfKind(KIND_DATA);
  ASSERT_EQ(stored.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    FillBuffer(i);
    ASSERT_TRUE(std::equal(buffer_.begin(), buffer_.end(), stored[i].end() - buffer_.size())) << i;
  }
  EXPECT_TRUE(CheckIntegrity(store_, {}).empty());
}

// The bulk load of the converter: APPEND of catalogue-sized records under
// STREAM, with 22 keys that it must not touch. Prints the rate; a long run
// only with VANTROSE_SOAK=1.
class AppendRateTest : public RecordsTest {};

TEST_F(AppendRateTest, CatalogueRecordsUnderStream) {
  std::vector<KeySpec> keys;
  for (int i = 0; i < 22; ++i) keys.push_back({uint8_t(i % 2 ? KEY_DUP : 0), {i % 4}});
  Define(keys, {}, false, 9301);
  state_.flags |= FS_STREAMING;
  const int count = std::getenv("VANTROSE_SOAK") ? 100000 : 1000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::memcpy(buffer_.data() + 8, &i, 4);
    buffer_[100 + i % 9000] = uint8_t(i);
    ASSERT_EQ(Run(AppendOperation), 0);
  }
  ASSERT_EQ(Run(FlushOperation), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("APPEND of %d records of 9301 bytes: %.0f records per second\n", count, count / seconds);
  EXPECT_EQ(Records(), uint32_t(count));
  EXPECT_TRUE(StoredOfKind(0).empty());
}

}  // namespace
}  // namespace vantrose
