// A transaction across files is all or nothing whatever fails: every write
// and every flush of its commit, in the data files and in the control file,
// fails in turn (a flush also with the write after it lost, as when the
// failed flush put the block on the disk after all), and the power is cut
// after every write, with and without a torn last write, the crash losing
// every unflushed write or, as a real one does, each on its own: landed,
// lost or garbled. Afterwards every file opens to its state before the
// commit or every file to its state after it, the one the commit answered
// when it answered at all, and every file is sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "platform/fault_injection.h"
#include "tests/storage/crash_fixture.h"
#include "tests/storage/transaction_fixture.h"

namespace vantrose::testing {
namespace {

struct Layout {
  const char* name;
  std::vector<std::string> files;
};

const Layout kLayouts[] = {
    {"two files in one directory", {"a/one.vnt", "a/two.vnt"}},
    {"two files in two directories", {"a/one.vnt", "b/two.vnt"}},
    {"three files in one directory", {"a/one.vnt", "a/two.vnt", "a/three.vnt"}},
    {"three files in two directories", {"a/one.vnt", "b/two.vnt", "a/three.vnt"}},
};

class TransactionCrashTest : public TransactionTest {
 protected:
  void SetUp() override {
    TransactionTest::SetUp();
    use_.emplace(faults_);
  }
  void TearDown() override {
    TransactionTest::TearDown();
    use_.reset();
  }

  struct Run {
    std::vector<Contents> before;
    std::vector<Contents> after;
    int writes = 0;
    int flushes = 0;
    int32_t result = 0;
  };

  // Fresh files of the layout, each committed once, then all enlisted,
  // changed and committed together; `arm` sets the fault just before the
  // transaction's commit.
  Run CommitWith(const Layout& layout, const std::function<void()>& arm) {
    Run run;
    Crash();
    TxnReset(ProcessTransactionSet());
    faults_.Reset();
    for (const char* file : {"a/one.vnt", "a/two.vnt", "a/three.vnt", "b/two.vnt", "a/vantrose.tcf",
                             "b/vantrose.tcf"}) {
      std::remove(Path(file).c_str());
    }
    OpenAll(layout.files);
    for (size_t i = 0; i < layout.files.size(); ++i) {
      Fill(i, 40);
      run.before.push_back(Records(store(i)));
      EXPECT_EQ(TxnEnlist(ProcessTransactionSet(), store(i)), 0);
      EXPECT_EQ(EnterWriteMode(store(i)), 0);
      Change(i, 1);
      run.after.push_back(Records(store(i)));
    }
    const int writes = faults_.writes();
    const int flushes = faults_.flushes();
    arm();
    run.result = CommitUnderFault(faults_, [] { return TxnCommit(ProcessTransactionSet()); });
    run.writes = faults_.writes() - writes;
    run.flushes = faults_.flushes() - flushes;
    return run;
  }

  // Every file opened afresh shows one of the two states, the same for all,
  // read through any pending log and again once a writer has finished it;
  // `expected` says which when the outcome is known.
  void ExpectAllOrNothing(const Layout& layout, const Run& run, std::optional<bool> expected_new) {
    Crash();
    faults_.Reset();
    OpenAll(layout.files);
    std::vector<Contents> seen;
    for (size_t i = 0; i < layout.files.size(); ++i) seen.push_back(Records(store(i)));
    const bool all_old = seen == run.before;
    const bool all_new = seen == run.after;
    ASSERT_TRUE(all_old || all_new) << "the files are parted: " << Parts(seen, run);
    if (expected_new.has_value()) {
      EXPECT_EQ(all_new, *expected_new) << "commit answered " << run.result;
    }
    for (size_t i = 0; i < layout.files.size(); ++i) {
      ASSERT_EQ(EnterWriteMode(store(i)), 0);
      EXPECT_EQ(Records(store(i)), seen[i]) << layout.files[i] << " once finished";
      const std::vector<std::string> problems = Problems(store(i));
      EXPECT_TRUE(problems.empty()) << layout.files[i] << ": " << problems.front();
    }
    FileStore control;
    if (OpenControlFile(control, Path("a/vantrose.tcf"), OPEN_READ_WRITE | OPEN_DENY_NONE) == 0 &&
        EnterWriteMode(control) == 0 && StoreSync(control, true) == 0 && control.header.change_count != 0) {
      const std::vector<std::string> problems = Problems(control);
      EXPECT_TRUE(problems.empty()) << "control file: " << problems.front();
    }
  }

  static std::string Parts(const std::vector<Contents>& seen, const Run& run) {
    std::string parts;
    for (size_t i = 0; i < seen.size(); ++i) {
      parts += seen[i] == run.before[i] ? "old " : seen[i] == run.after[i] ? "new " : "neither ";
    }
    return parts;
  }

  // Flushes cost nothing here: what a crash keeps is the fault system's
  // business.
  UnflushedFileSystem unflushed_;
  FaultInjectingFileSystem faults_{unflushed_};
  std::optional<ScopedFileSystem> use_;
};

TEST_F(TransactionCrashTest, EachFailedWriteLeavesAllOldOrAllNew) {
  for (const Layout& layout : kLayouts) {
    const Run clean = CommitWith(layout, [] {});
    ASSERT_EQ(clean.result, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectAllOrNothing(layout, clean, true));
    for (int k = 1; k <= clean.writes; ++k) {
      SCOPED_TRACE(std::string(layout.name) + ", write " + std::to_string(k) + " of " +
                   std::to_string(clean.writes));
      const Run run = CommitWith(layout, [&] { faults_.FailWrite(k, 112); });
      ASSERT_NO_FATAL_FAILURE(ExpectAllOrNothing(layout, run, run.result == 0));
      if (HasFailure()) return;
    }
  }
}

TEST_F(TransactionCrashTest, EachFailedFlushLeavesAllOldOrAllNew) {
  for (const Layout& layout : kLayouts) {
    const int flushes = CommitWith(layout, [] {}).flushes;
    ASSERT_GT(flushes, 4);
    for (int k = 1; k <= flushes; ++k) {
      for (bool next_write_too : {false, true}) {
        SCOPED_TRACE(std::string(layout.name) + ", flush " + std::to_string(k) + " of " +
                     std::to_string(flushes) + (next_write_too ? ", the write after it lost" : ""));
        const Run run = CommitWith(layout, [&] { faults_.FailFlush(k, 5, next_write_too); });
        // A failed flush whose block reached the disk all the same may
        // leave a failed commit decided: then only all or nothing holds.
        std::optional<bool> expected_new = run.result == 0;
        if (next_write_too && run.result != 0) expected_new.reset();
        ASSERT_NO_FATAL_FAILURE(ExpectAllOrNothing(layout, run, expected_new));
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(TransactionCrashTest, PowerCutAfterEveryWriteLeavesAllOldOrAllNew) {
  for (const Layout& layout : kLayouts) {
    const int writes = CommitWith(layout, [] {}).writes;
    for (size_t torn : {size_t{0}, size_t{1}}) {
      for (int k = 0; k <= writes; ++k) {
        SCOPED_TRACE(std::string(layout.name) + ", power cut after write " + std::to_string(k) +
                     (torn != 0 ? ", torn" : ""));
        const Run run = CommitWith(layout, [&] { faults_.CutPowerAfterWrites(k, torn); });
        Crash();
        faults_.LoseUnflushedWrites();
        ASSERT_NO_FATAL_FAILURE(ExpectAllOrNothing(layout, run, std::nullopt));
        if (HasFailure()) return;
      }
    }
  }
}

// How many outcomes each cut of a random crash is drawn with.
uint64_t OutcomesPerCut() { return std::getenv("VANTROSE_SOAK") != nullptr ? 60 : 3; }

// The crash of a real power cut the moment a write of the transaction's
// commit has landed: each write since its file's last flush lands,
// vanishes or lands garbled, on its own, in every data file and the
// control file, and a file created since its directory was last flushed
// may vanish; a flush missing between two writes that must reach the disk
// in that order shows as files parted. Each cut is drawn several times
// from its saved image; VANTROSE_SOAK=1 draws many more.
TEST_F(TransactionCrashTest, RandomPowerCutAtEveryWriteLeavesAllOldOrAllNew) {
  for (const Layout& layout : kLayouts) {
    const int writes = CommitWith(layout, [] {}).writes;
    for (int k = 1; k <= writes; ++k) {
      const Run run = CommitWith(layout, [&] { faults_.CutPowerRightAfterWrite(k); });
      Crash();
      const FaultInjectingFileSystem::CutImage cut = faults_.SaveCut();
      for (uint64_t outcome = 0; outcome < OutcomesPerCut(); ++outcome) {
        const uint64_t seed = uint64_t(k) * 1000 + outcome;
        SCOPED_TRACE(std::string(layout.name) + ", power cut as write " + std::to_string(k) + " of " +
                     std::to_string(writes) + " lands, outcome seed " + std::to_string(seed));
        faults_.RestoreCut(cut);
        faults_.LoseUnflushedWritesAtRandom(seed);
        try {
          ASSERT_NO_FATAL_FAILURE(ExpectAllOrNothing(layout, run, std::nullopt));
        } catch (const CorruptionUnwind& unwind) {
          ADD_FAILURE() << "reading the files after the crash unwound with check code " << unwind.code;
          Crash();
        }
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace vantrose::testing
