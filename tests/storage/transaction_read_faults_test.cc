// A transaction's reads over a failing disk, the fault put in below the
// engine at the system call: one read fails, comes back short, or returns
// the bytes of another offset (a block, a page, 4 KiB on or back), at
// points spread over a commit of two files and over the recovery of a
// transaction that its control file decides. Each run ends in an error or
// gives exactly the committed records, never a wrong success; and once the
// disk is sound again every file holds the state the transaction was
// decided to, soundly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/corruption.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "tests/storage/transaction_fixture.h"

namespace vantrose::testing {
namespace {

struct Kind {
  const char* name;
  ReadFault fault;
};

const Kind kKinds[] = {
    {"fails", ReadFault::Failed(OS_ERROR_IO_DEVICE)},
    {"comes back short", ReadFault::Short()},
    {"one block on", ReadFault::Misdirected(256)},
    {"one page on", ReadFault::Misdirected(512)},
    {"4 KiB on", ReadFault::Misdirected(4096)},
    {"4 KiB back", ReadFault::Misdirected(-4096)},
};

const std::vector<std::string> kFiles = {"a/one.vnt", "b/two.vnt"};

class TransactionReadFaultsTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    use_.emplace(faults_);
  }
  void TearDown() override {
    TransactionTest::TearDown();
    use_.reset();
  }

  // The reads to fault, 1 .. `reads`: every one with VANTROSE_SOAK set,
  // else points spread evenly over them, the last included.
  static std::vector<int> Points(int reads) {
    const int points = std::getenv("VANTROSE_SOAK") != nullptr ? reads : std::min(reads, 16);
    std::vector<int> at;
    for (int p = 1; p <= points; ++p) at.push_back(int(int64_t(reads) * p / points));
    return at;
  }

  // Runs `work` (which answers an error code) and answers its code, or the
  // error an unwind carries (90 for damage, as the engine entry answers).
  static int32_t Guarded(const std::function<int32_t()>& work) {
    try {
      return work();
    } catch (const CorruptionUnwind& unwind) {
      return unwind.write_error != 0 ? unwind.write_error : 90;
    }
  }

  // The files of kFiles opened afresh with the disk sound: each holds
  // `expected` (the same index), read through any pending log and again
  // once a writer has finished it, and is sound.
  void ExpectFilesHold(const std::vector<Contents>& expected) {
    faults_.Reset();
    OpenAll(kFiles);
    for (size_t i = 0; i < kFiles.size(); ++i) {
      EXPECT_EQ(Records(store(i)), expected[i]) << kFiles[i];
      ASSERT_EQ(EnterWriteMode(store(i)), 0);
      EXPECT_EQ(Records(store(i)), expected[i]) << kFiles[i] << " once finished";
      const std::vector<std::string> problems = Problems(store(i));
      EXPECT_TRUE(problems.empty()) << kFiles[i] << ": " << problems.front();
    }
    Crash();
  }

  static void Print(const char* what, const std::map<std::string, int>& outcomes) {
    std::string summary;
    for (const auto& [outcome, count] : outcomes) summary += " " + std::to_string(count) + " x " + outcome + ";";
    std::printf("%s:%s\n", what, summary.c_str());
  }

  FaultInjectingFileSystem faults_;
  std::optional<ScopedFileSystem> use_;
};

// The reads of a transaction across two files, from the enlisting through
// the changes (their pages read cold) to the commit and its control file.
// An answer of success must leave both files new; an error leaves both old
// or both new.
TEST_F(TransactionReadFaultsTest, ACommitOfTwoFilesEndsInAnErrorOrTheirNewRecords) {
  std::vector<Contents> before, after;
  // Fresh files, committed, opened again with nothing cached; then the
  // transaction with `arm` set just before it. Answers its code.
  auto transaction = [&](const std::function<void()>& arm) {
    Crash();
    TxnReset(ProcessTransactionSet());
    faults_.Reset();
    for (const char* file : {"a/one.vnt", "b/two.vnt", "a/vantrose.tcf", "b/vantrose.tcf"}) {
      std::remove(Path(file).c_str());
    }
    OpenAll(kFiles);
    before.clear();
    for (size_t i = 0; i < kFiles.size(); ++i) {
      Fill(i, 60);
      before.push_back(Records(store(i)));
    }
    OpenAll(kFiles);
    arm();
    TransactionSet& set = ProcessTransactionSet();
    const int32_t result = Guarded([&] {
      for (size_t i = 0; i < kFiles.size(); ++i) {
        int32_t rc = TxnEnlist(set, store(i));
        if (rc == 0) rc = EnterWriteMode(store(i));
        if (rc != 0) {
          TxnEnd(set);
          return rc;
        }
        Change(i, 1);
      }
      return TxnCommit(set);
    });
    // An unwind in the changes leaves the transaction open: it is rolled
    // back, as the caller of a failed operation does.
    TxnEnd(set);
    Crash();
    return result;
  };
  const int reads = faults_.reads();
  ASSERT_EQ(transaction([] {}), 0);
  const int transaction_reads = faults_.reads() - reads;
  OpenAll(kFiles);
  for (size_t i = 0; i < kFiles.size(); ++i) after.push_back(Records(store(i)));
  Crash();
  ASSERT_NE(before, after);
  ASSERT_NO_FATAL_FAILURE(ExpectFilesHold(after));
  ASSERT_GT(transaction_reads, 10);

  for (const Kind& kind : kKinds) {
    std::map<std::string, int> outcomes;
    const std::vector<int> points = Points(transaction_reads);
    for (int n : points) {
      SCOPED_TRACE(std::string("read ") + std::to_string(n) + " of " + std::to_string(transaction_reads) + " " +
                   kind.name);
      const int32_t result = transaction([&] { faults_.FaultRead(n, kind.fault); });
      if (result == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectFilesHold(after));
        ++outcomes["committed"];
        continue;
      }
      // Which state stands is the control file's to say; that it is one
      // for both files is what counts.
      faults_.Reset();
      OpenAll(kFiles);
      const bool all_new = Records(store(0)) == after[0];
      Crash();
      ASSERT_NO_FATAL_FAILURE(ExpectFilesHold(all_new ? after : before));
      ++outcomes["error " + std::to_string(result) + (all_new ? ", decided new" : ", old")];
    }
    Print(("transaction commit, read " + std::string(kind.name) + ", " + std::to_string(points.size()) +
           " points of " + std::to_string(transaction_reads) + " reads")
              .c_str(),
          outcomes);
  }
}

// Two files left with marked logs of one transaction, as a crash between
// the first phases and the copies home leaves them, and the control file
// beside them holding the transaction's identifier (it was not decided: the
// logs are rolled back) or not (decided: rolled forward). Every read of
// opening both files, reading them through the logs and finishing the logs
// as a writer goes wrong in turn: each run ends in an error or reads the
// decided records, and the decision, once the disk is sound, is the
// control file's whatever the faulted read returned.
TEST_F(TransactionReadFaultsTest, ARecoveryDecidedByTheControlFileEndsInAnErrorOrTheDecidedRecords) {
  constexpr uint32_t kId = 5150;
  for (const bool decided : {true, false}) {
    SCOPED_TRACE(decided ? "decided: rolled forward" : "undecided: rolled back");
    Crash();
    faults_.Reset();
    for (const char* file : {"a/one.vnt", "b/two.vnt", "a/vantrose.tcf"}) std::remove(Path(file).c_str());
    std::vector<Contents> old_state, new_state;
    OpenAll(kFiles);
    const Coordinator coordinator{kId, Path("a/vantrose.tcf")};
    for (size_t i = 0; i < kFiles.size(); ++i) {
      Fill(i, 60);
      old_state.push_back(Records(store(i)));
      Change(i, 1);
      new_state.push_back(Records(store(i)));
      Insert(store(i), CoordinatorRecord(coordinator));
      ASSERT_EQ(CommitPhase1(store(i)), 0);
    }
    Crash();
    {
      FileStore control;
      ASSERT_EQ(OpenControlFile(control, Path("a/vantrose.tcf"), kControlFileCommitMode), 0);
      ASSERT_EQ(EnterWriteMode(control), 0);
      Insert(control, IdentifierRecord(7));
      if (!decided) Insert(control, IdentifierRecord(kId));
      ASSERT_EQ(Commit(control), 0);
      StoreClose(control);
    }
    const std::vector<Contents>& expected = decided ? new_state : old_state;
    std::map<std::string, std::vector<uint8_t>> pending;
    for (const char* file : {"a/one.vnt", "b/two.vnt", "a/vantrose.tcf"}) pending[file] = ReadBytes(Path(file));

    // Opens both files, reads them through their logs, then finishes the
    // logs as a writer and reads them again; answers 0 when every read gave
    // the expected records, else the error met.
    auto recover = [&](const std::function<void()>& arm) {
      Crash();
      faults_.Reset();
      for (const auto& [file, bytes] : pending) WriteBytes(Path(file), bytes);
      arm();
      const int32_t result = Guarded([&] {
        for (const std::string& file : kFiles) {
          stores_.push_back(std::make_unique<FileStore>());
          if (int32_t rc = StoreOpen(*stores_.back(), Path(file), kSharedMode, ""); rc != 0) return rc;
        }
        for (const bool writer : {false, true}) {
          for (size_t i = 0; i < kFiles.size(); ++i) {
            if (writer) {
              if (int32_t rc = EnterWriteMode(store(i)); rc != 0) return rc;
            }
            if (int32_t rc = StoreSync(store(i), true); rc != 0) return rc;
            const Contents seen = Records(store(i));
            EXPECT_TRUE(seen == expected[i])
                << kFiles[i] << (writer ? " finished" : " read through") << ": "
                << (seen == old_state[i] ? "the old records" : seen == new_state[i] ? "the new records" : "neither state")
                << ", " << seen.size() << " records";
          }
        }
        return int32_t(0);
      });
      Crash();
      return result;
    };
    const int reads = faults_.reads();
    ASSERT_EQ(recover([] {}), 0);
    const int recovery_reads = faults_.reads() - reads;
    ASSERT_NO_FATAL_FAILURE(ExpectFilesHold(expected));
    ASSERT_GT(recovery_reads, 10);

    for (const Kind& kind : kKinds) {
      std::map<std::string, int> outcomes;
      const std::vector<int> points = Points(recovery_reads);
      for (int n : points) {
        SCOPED_TRACE(std::string("read ") + std::to_string(n) + " of " + std::to_string(recovery_reads) + " " +
                     kind.name);
        const int32_t result = recover([&] { faults_.FaultRead(n, kind.fault); });
        ASSERT_NO_FATAL_FAILURE(ExpectFilesHold(expected));
        ++outcomes[result == 0 ? std::string("the decided records") : "error " + std::to_string(result)];
      }
      Print((std::string(decided ? "decided" : "undecided") + " recovery, read " + kind.name + ", " +
             std::to_string(points.size()) + " points of " + std::to_string(recovery_reads) + " reads")
                .c_str(),
            outcomes);
    }
  }
}

}  // namespace
}  // namespace vantrose::testing
