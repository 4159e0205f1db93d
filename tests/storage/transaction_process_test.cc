// Real processes: a writer that commits transactions across two files, one
// after another, is killed with SIGKILL at random moments; another process
// then opens both files and finds them at the same transaction, each
// holding exactly that transaction's records, and sound. VANTROSE_SOAK=1
// runs many more trials.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "tests/storage/transaction_fixture.h"

namespace vantrose::testing {
namespace {

// Transaction i (from 1) inserts batch i into both files, deletes the odd
// records of batch i - 2 and sets the counter record of each file to i.
constexpr uint32_t kBatch = 12;
constexpr uint32_t kCounterKey = 0xF0000000;

uint32_t BatchKey(uint32_t batch, uint32_t j) { return batch * 100 + j; }
uint32_t LengthOf(uint32_t key, size_t file) { return 100 + (key + file) % 9 * 200; }

RecordNodePtr CounterRecord(uint32_t transactions) {
  RecordNodePtr record = RecordNode::New(4, 4);
  StoreBE32(record->bytes(), kCounterKey);
  StoreBE32(record->bytes() + 4, transactions);
  return record;
}

void ChangeForTransaction(FileStore& store, size_t file, uint32_t i) {
  for (uint32_t j = 0; j < kBatch; ++j) {
    Insert(store, MakeNoisyRecord(BatchKey(i, j), LengthOf(BatchKey(i, j), file), uint32_t(file)));
  }
  if (i > 2) {
    for (uint32_t j = 1; j < kBatch; j += 2) Delete(store, FindExact(store, Key(BatchKey(i - 2, j))));
  }
  if (RecordNode* counter = FindExact(store, Key(kCounterKey))) Delete(store, counter);
  Insert(store, CounterRecord(i));
}

uint32_t CounterOf(FileStore& store) {
  if (StoreSync(store, true) != 0 || store.header.change_count == 0) return 0;
  RecordNode* counter = FindExact(store, Key(kCounterKey));
  return counter == nullptr ? 0 : LoadBE32(counter->bytes() + 4);
}

// Empty when the file holds exactly the state after transaction `i`.
std::string CheckState(FileStore& store, size_t file, uint32_t i) {
  if (CounterOf(store) != i) return "counter " + std::to_string(CounterOf(store));
  if (i == 0) return "";
  std::vector<uint32_t> expected;
  for (uint32_t t = 1; t <= i; ++t) {
    for (uint32_t j = 0; j < kBatch; ++j) {
      if (t + 2 <= i && j % 2 == 1) continue;
      expected.push_back(BatchKey(t, j));
    }
  }
  size_t index = 0;
  for (RecordNode* at = FindNext(store, *FindExact(store, {})); at != nullptr; at = FindNext(store, *at)) {
    if (at->key_length() != 4) continue;  // the coordinator
    const uint32_t key = KeyNumber(at);
    if (key == kCounterKey) continue;
    if (index >= expected.size() || key != expected[index]) return "found record " + std::to_string(key);
    RecordNodePtr want = MakeNoisyRecord(key, LengthOf(key, file), uint32_t(file));
    if (!std::equal(at->all().begin(), at->all().end(), want->all().begin(), want->all().end())) {
      return "record " + std::to_string(key) + " has other bytes";
    }
    ++index;
  }
  return index == expected.size() ? "" : "records are missing";
}

// The child: one transaction after another until killed. A killed process
// loses nothing it has written, flushed or not: the writer skips its
// flushes and so meets the kill at many more points of its commits.
[[noreturn]] void RunWriter(const std::string& one, const std::string& two) {
  ReportCorruptionAsUnwind();
  TxnReset(ProcessTransactionSet());
  UnflushedFileSystem unflushed;
  ScopedFileSystem use(unflushed);
  int status = 0;
  try {
    FileStore stores[2];
    if (StoreOpen(stores[0], one, kSharedMode, "") != 0 || StoreOpen(stores[1], two, kSharedMode, "") != 0) {
      _exit(2);
    }
    for (uint32_t i = CounterOf(stores[0]) + 1;; ++i) {
      for (size_t f = 0; f < 2; ++f) {
        if (TxnEnlist(ProcessTransactionSet(), stores[f]) != 0 || EnterWriteMode(stores[f]) != 0) _exit(3);
        ChangeForTransaction(stores[f], f, i);
      }
      if (TxnCommit(ProcessTransactionSet()) != 0) _exit(4);
    }
  } catch (const CorruptionUnwind&) {
    status = 10;
  }
  _exit(status);
}

TEST_F(TransactionTest, WriterKilledDuringTransactionsLeavesBothFilesAtOneTransaction) {
  const int trials = std::getenv("VANTROSE_SOAK") != nullptr ? 500 : 12;
  const std::string one = Path("a/one.vnt");
  const std::string two = Path("b/two.vnt");
  std::mt19937 random(11);
  uint32_t last = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunWriter(one, two);
    const timespec pause{0, long(20'000'000 + random() % 150'000'000)};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);

    OpenAll({"a/one.vnt", "b/two.vnt"});
    const uint32_t reached = CounterOf(store(0));
    EXPECT_GE(reached, last);
    last = reached;
    for (size_t f = 0; f < 2; ++f) EXPECT_EQ(CheckState(store(f), f, reached), "") << "file " << f;
    for (size_t f = 0; f < 2; ++f) {
      ASSERT_EQ(EnterWriteMode(store(f)), 0);
      EXPECT_EQ(CheckState(store(f), f, reached), "") << "file " << f << " once finished";
      const std::vector<std::string> problems = Problems(store(f));
      ASSERT_TRUE(problems.empty()) << problems.front();
    }
    Crash();
    if (HasFailure()) return;
  }
  EXPECT_GT(last, 0u) << "no transaction was ever committed";
}

}  // namespace
}  // namespace vantrose::testing
