// A catalogue that its owner may only read (made read-only, or on
// read-only media) converts: the conversion only reads its source. One that
// the user may not read at all is reported in words that say so. Both run
// as an ordinary account, since root may open any file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/assign_record.h"
#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/integrity_check.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "tests/support/ordinary_account.h"
#include "tests/support/run_program.h"
#include "test_locations.h"

namespace vantrose {
namespace {

using testing::Contents;

class ReadOnlySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", source_);
    StartProgram();
    ClearError();
  }
  void TearDown() override { ClearError(); }

  // Runs the converter as the ordinary account, $HOME in the scratch
  // directory. Answers 0 when it ended with `status` and showed exactly the
  // messages `texts` with the explanations `words`; another number says
  // what differed.
  int ConvertAsOrdinaryAccount(int status, const std::vector<std::string>& texts,
                               const std::vector<std::string>& words) {
    return testing::RunAsOrdinaryAccount([&] {
      setenv("HOME", scratch_.path().c_str(), 1);
      ScriptedUserInterface ui;
      ui.Confirm(source_);
      ui.Confirm(target_);
      if (RunConverter(ui) != status) return 1;
      if (ui.messages() != texts) return 2;
      return ui.explanations() == words ? 0 : 3;
    });
  }

  testing::AccountScratchDir scratch_;
  const std::string source_ = scratch_.File("old.crz");
  const std::string target_ = scratch_.File("new.crz");
};

// Leaves in the source a commit of one more record whose log is written
// and marked in the header but not yet copied home, as a program that
// stopped between the two phases of its commit leaves it.
void LeavePendingLog(const std::string& source) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StartProgram();
    SetFileName(SourceName, source);
    int status = Call(op::OPEN, REELBIN1, kConversionOpenMode) != 0 ? 1 : 0;
    if (status == 0) status = Call(op::STREAM, REELBIN1) != 0 ? 2 : 0;
    std::memcpy(InRecord.data(), "Logged, never copied home", 25);
    if (status == 0) status = Call(op::APPEND, REELBIN1) != 0 ? 3 : 0;
    if (status == 0) status = CommitPhase1(*REELBIN1.state->store) != 0 ? 4 : 0;
    _exit(status);  // no close: the log stays pending
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ReadOnlySourceTest, ACatalogueItsOwnerMayOnlyReadConverts) {
  struct Case {
    const char* name;
    bool pending_log;
    size_t records;  // what a reader of the source reads
  };
  for (const Case& c : {Case{"read-only", false, 50}, Case{"read-only, log pending", true, 51}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target_);
    std::filesystem::remove(source_);
    std::filesystem::copy_file(VANTROSE_TEST_DATA "/catalogue-v2-50.crz", source_);
    if (c.pending_log) LeavePendingLog(source_);
    ASSERT_TRUE(testing::HandOver(source_, 0444));
    const std::string before = Contents(source_);
    EXPECT_EQ(ConvertAsOrdinaryAccount(kExitConverted, {}, {}), 0);
    // Read, never written: a pending log is read through, not finished.
    EXPECT_EQ(Contents(source_), before);

    // The target holds every record that a reader of the source reads,
    // converted, in order, and is a sound file.
    std::vector<std::string> records;
    SetFileName(SourceName, source_);
    ASSERT_EQ(Call(op::OPEN, REELBIN1, kReadOnlySourceOpenMode), 0);
    ASSERT_EQ(Call(op::SETfile, REELBIN1), 0);
    while (Call(op::NEXT, REELBIN1) == 0) {
      AssignRecord();
      records.emplace_back(reinterpret_cast<const char*>(MovRecord.data()), kCatalogueRecordLength);
    }
    EXPECT_EQ(Call(op::CLOSE, REELBIN1), 0);
    ASSERT_EQ(records.size(), c.records);
    SetFileName(TargetName, target_);
    ASSERT_EQ(Call(op::OPEN, REELBIN2, kConversionOpenMode), 0);
    ASSERT_EQ(Call(op::SETfile, REELBIN2), 0);
    for (const std::string& expected : records) {
      ASSERT_EQ(Call(op::NEXT, REELBIN2), 0);
      ASSERT_EQ(std::memcmp(MovRecord.data(), expected.data(), kCatalogueRecordLength), 0);
    }
    EXPECT_EQ(Call(op::NEXT, REELBIN2), ERR_RECORD_NOT_AVAILABLE);
    MarkEngineOperationInProgress();  // a corruption report fails the test, not the run
    EXPECT_EQ(CheckIntegrity(*REELBIN2.state->store), std::vector<std::string>{});
    ClearEngineOperationInProgress();
    EXPECT_EQ(Call(op::CLOSE, REELBIN2), 0);
  }
}

TEST_F(ReadOnlySourceTest, ACatalogueTheUserMayNotReadIsReportedInWords) {
  ASSERT_TRUE(testing::HandOver(source_, 0000));
  EXPECT_EQ(ConvertAsOrdinaryAccount(
                kExitError, {"Error: Access Denied"},
                {"You may not read this file: its permissions do not allow it. Ask its owner for "
                 "access, or convert a copy that you may read."}),
            0);
  EXPECT_FALSE(std::filesystem::exists(target_));
}

// The same from the command line: the program itself, copied where the
// ordinary account may run it, as that account.
TEST_F(ReadOnlySourceTest, TheCommandLineSaysWhatTheAccountMayDo) {
  const std::string program = scratch_.File("crzconv");
  std::filesystem::copy_file(VANTROSE_CRZCONV, program);
  ASSERT_TRUE(testing::HandOver(program, 0755));
  struct Case {
    const char* name;
    mode_t mode;
    int status;
    std::string tail;  // the output's last lines
  };
  const Case cases[] = {
      {"read-only", 0444, kExitConverted, "Converting Record #: 50\n"},
      {"unreadable", 0000, kExitError,
       "Error: Access Denied\nYou may not read this file: its permissions do not allow it. Ask "
       "its owner for access, or convert a copy that you may read.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target_);
    ASSERT_TRUE(testing::HandOver(source_, c.mode));
    const int differed = testing::RunAsOrdinaryAccount([&] {
      const testing::ProgramRun run =
          testing::RunProgram(program, {source_, target_}, {{"HOME", scratch_.path().c_str()}});
      if (run.status != c.status) return 1;
      const bool ends = run.output.size() >= c.tail.size() &&
                        run.output.compare(run.output.size() - c.tail.size(), c.tail.size(),
                                           c.tail) == 0;
      return ends ? 0 : 2;
    });
    EXPECT_EQ(differed, 0) << "1: exit status, 2: output";
    EXPECT_EQ(std::filesystem::exists(target_), c.status == kExitConverted);
  }
}

}  // namespace
}  // namespace vantrose
