#include "app/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/declarations.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/app/scripted_engine.h"
#include "tests/support/converter_test.h"

namespace vantrose {
namespace {

using Journal = std::vector<std::string>;

class ConversionTest : public ConverterTest<> {
 protected:
  ConversionTest() : ui_(&journal_), engine_(&journal_) { std::ofstream(source_) << "catalogue"; }

  // Both dialogs confirmed, then the whole program.
  int Run() {
    ui_.Confirm(source_);
    ui_.Confirm(target_);
    return RunConverter(ui_);
  }
  void Fail(std::string call, int32_t code, int from = 1) {
    engine_.failures.push_back({std::move(call), from, code});
  }
  // The journal from the first entry equal to `first` on.
  Journal From(const std::string& first) const {
    auto it = std::find(journal_.begin(), journal_.end(), first);
    return Journal(it, journal_.end());
  }

  Journal journal_;
  ScriptedUserInterface ui_;
  ScriptedEngine engine_;
};

TEST_F(ConversionTest, ConvertsEveryRecordInTheProceduresOrder) {
  engine_.records = 2;
  EXPECT_EQ(Run(), 0);
  const Journal expected = {
      "dialog open Select File to Convert",
      "dialog save Select Coverted File Name",
      "COPY REELBIN1 " + (dir_ / "crzconv.bak").string(),
      "OPEN REELBIN1 0x22",
      "SETfile REELBIN1",
      "CREATE REELBIN2",
      "OPEN REELBIN2 0x22",
      "STREAM REELBIN1",
      "STREAM REELBIN2",
      "progress open",
      "NEXT REELBIN1",
      "APPEND REELBIN2",
      "refresh        1",
      "NEXT REELBIN1",
      "APPEND REELBIN2",
      "refresh        2",
      "NEXT REELBIN1",
      "FLUSH REELBIN1",
      "FLUSH REELBIN2",
      "BUILDfile REELBIN2",
      "CLOSE REELBIN1",
      "CLOSE REELBIN2",
      "OPEN REELBIN2 0x20",
      "CLOSE REELBIN2",
      "close",
  };
  EXPECT_EQ(journal_, expected);
  EXPECT_TRUE(ui_.messages().empty());
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(FileNameOf(SourceName), source_);
  EXPECT_EQ(FileNameOf(TargetName), target_);
  EXPECT_EQ(ui_.last_filters(), "Cratewise|*.crz|ALL|*.*");
  // Each appended record was converted from the record just read.
  ASSERT_EQ(engine_.appended_money.size(), 2u);
  EXPECT_EQ(engine_.appended_money[0], (std::vector<uint8_t>{0, 0, 0x01, 0, 0xF0, 0, 0x01, 0}));
  EXPECT_EQ(engine_.appended_money[1], (std::vector<uint8_t>{0, 0, 0x02, 0, 0xF0, 0, 0x02, 0}));
  ASSERT_TRUE(ui_.progress_spec().has_value());
  EXPECT_EQ(ui_.progress_spec()->title, "Converting File");
  EXPECT_EQ(ui_.progress_spec()->label, "Converting Record #:");
}

TEST_F(ConversionTest, EmptySourceNeverShowsTheWindowButStillBuildsAndCloses) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(From("progress open"),
            (Journal{"progress open", "NEXT REELBIN1", "FLUSH REELBIN1", "FLUSH REELBIN2",
                     "BUILDfile REELBIN2", "CLOSE REELBIN1", "CLOSE REELBIN2", "OPEN REELBIN2 0x20",
                     "CLOSE REELBIN2", "close"}));
  EXPECT_EQ(Count, 0u);
  EXPECT_TRUE(ui_.count_text().empty());
}

constexpr std::string_view kFailedCheckWords =
    "The converted file failed its check: read back after the conversion, it does not hold what "
    "was written, so it cannot be trusted. It is left as it is for you to look at; the catalogue "
    "being converted is unchanged. Convert it again, to another disk if this one may be failing.";

constexpr std::string_view kDamagedWords =
    "The catalogue looks damaged: some of it cannot be read. \"vnt recover CATALOGUE NEW.crz\" "
    "salvages every record it still holds into a new file, which converts as any other; the "
    "catalogue itself is only read.";

// A failure of a tested step shows one message and ends the procedure there;
// the program then closes the window and the files still open, the most
// recently opened first.
TEST_F(ConversionTest, TestedStepsEndTheRunEarly) {
  struct Case {
    const char* call;
    int from;
    int32_t code;
    const char* message;
    Journal tail;  // from the failing call to the end of the program
    uint32_t count;
  };
  const Case cases[] = {
      {"OPEN REELBIN1", 1, 2, "Error: File Not Found",
       {"OPEN REELBIN1 0x22", "message Error: File Not Found", "close"}, 0},
      {"CREATE REELBIN2", 1, 5, "Error: Access Denied",
       {"CREATE REELBIN2", "message Error: Access Denied", "close", "CLOSE REELBIN1"}, 0},
      {"OPEN REELBIN2", 1, 47, "Error: Invalid Record Declaration",
       {"OPEN REELBIN2 0x22", "message Error: Invalid Record Declaration", "close",
        "CLOSE REELBIN1"}, 0},
      {"APPEND REELBIN2", 3, 112, "Error: Unknown Error Posted : 112",
       {"APPEND REELBIN2", "message Error: Unknown Error Posted : 112 / The disk is full.", "close", "CLOSE REELBIN2",
        "CLOSE REELBIN1"}, 2},
      // A damaged source: NEXT keeps failing. The loop stops at once instead of
      // appending the previous record again and again, and the words say what
      // can salvage the records.
      {"NEXT REELBIN1", 2, 90, "Error: File System Error",
       {"NEXT REELBIN1", "message Error: File System Error / " + std::string(kDamagedWords), "close",
        "CLOSE REELBIN2", "CLOSE REELBIN1"}, 1},
      // The target's commit, key build and close are checked too.
      {"FLUSH REELBIN2", 1, 112, "Error: Unknown Error Posted : 112",
       {"FLUSH REELBIN2", "message Error: Unknown Error Posted : 112 / The disk is full.", "close", "CLOSE REELBIN2",
        "CLOSE REELBIN1"}, 3},
      {"BUILDfile REELBIN2", 1, 93, "Error: BUILD Cancelled",
       {"BUILDfile REELBIN2", "message Error: BUILD Cancelled", "close", "CLOSE REELBIN2",
        "CLOSE REELBIN1"}, 3},
      {"CLOSE REELBIN2", 1, 5, "Error: Access Denied",
       {"CLOSE REELBIN2", "message Error: Access Denied", "close"}, 3},
      // The finished target, read back: it must open again, and the file
      // opened for the check is closed as any other.
      {"OPEN REELBIN2", 2, 36, "Error: Invalid Data File",
       {"OPEN REELBIN2 0x20", "message Error: Invalid Data File / " + std::string(kFailedCheckWords),
        "close"}, 3},
      {"CLOSE REELBIN2", 2, 5, "Error: Access Denied",
       {"OPEN REELBIN2 0x20", "CLOSE REELBIN2", "message Error: Access Denied", "close"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    journal_.clear();
    engine_.calls.clear();
    engine_.failures = {{c.call, c.from, c.code}};
    engine_.records = 3;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(ui_.messages().back(), c.message);
    const Journal tail(journal_.end() - static_cast<long>(std::min(c.tail.size(), journal_.size())),
                       journal_.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(std::count_if(journal_.begin(), journal_.end(),
                            [](const std::string& e) { return e.rfind("message", 0) == 0; }),
              1);
    EXPECT_EQ(Count, c.count);
  }
}

// Money values that version 3 cannot hold: each record is still converted
// (the field at the nearest value in range), the source record's number
// is asked for the list, and one message at the very end says how many
// records changed and where they are listed; the exit status says so too.
TEST_F(ConversionTest, MoneyThatDoesNotFitIsListedAndReportedOnceAtTheEnd) {
  engine_.records = 4;
  engine_.money = {{2, {100000, 5}}, {4, {INT32_MIN, INT32_MAX}}};
  EXPECT_EQ(Run(), kExitMoneyAdjusted);
  ASSERT_EQ(engine_.appended_money.size(), 4u);
  EXPECT_EQ(engine_.appended_money[1],
            (std::vector<uint8_t>{0x09, 0x99, 0x99, 0x99, 0x00, 0x00, 0x05, 0x00}));
  EXPECT_EQ(engine_.appended_money[3],
            (std::vector<uint8_t>{0xF9, 0x99, 0x99, 0x99, 0x09, 0x99, 0x99, 0x99}));
  const Journal records_2_and_3 = {"NEXT REELBIN1",    "APPEND REELBIN2", "POINTERfile REELBIN1",
                                    "refresh        2", "NEXT REELBIN1",   "APPEND REELBIN2",
                                    "refresh        3"};
  const Journal after_record_1 = From("refresh        1");
  ASSERT_GE(after_record_1.size(), 8u);
  EXPECT_EQ(Journal(after_record_1.begin() + 1, after_record_1.begin() + 8), records_2_and_3);
  const std::string list = target_ + ".adjusted.txt";
  const Journal tail(journal_.end() - 5, journal_.end());
  EXPECT_EQ(tail, (Journal{"CLOSE REELBIN2", "OPEN REELBIN2 0x20", "CLOSE REELBIN2",
                           "message 2 records had money values outside the range of version 3. / "
                           "Each such value was stored as the nearest value in range, 99,999.99 "
                           "or -99,999.99. The records, their fields and original values are "
                           "listed in " + list + ".",
                           "close"}));
  const std::string title_2(100, 'c'), title_4(100, 'e');
  EXPECT_EQ(testing::Contents(list),
            "Money values outside the range of version 3 (-99,999.99 to 99,999.99),\n"
            "each stored as the nearest value in range.\n"
            "Converted catalogue: " + target_ + "\n"
            "\n"
            "    Record  Field     Original value  Stored as   Title\n"
            "         2  BUYPRICE         100,000  99,999.99   " + title_2 + "\n"
            "         4  BUYPRICE  -2,147,483,648  -99,999.99  " + title_4 + "\n"
            "         4  VALUE      2,147,483,647  99,999.99   " + title_4 + "\n");

  // A run that fails after changing values reports the failure alone.
  journal_.clear();
  engine_.calls.clear();
  engine_.appended_money.clear();
  engine_.failures = {{"BUILDfile REELBIN2", 1, 93}};
  EXPECT_EQ(Run(), kExitError);
  EXPECT_EQ(ui_.messages().back(), "Error: BUILD Cancelled");

  // A later conversion into the same target without such values says
  // nothing and leaves no list: the earlier one described another file.
  journal_.clear();
  engine_.calls.clear();
  engine_.failures.clear();
  engine_.money.clear();
  const size_t messages = ui_.messages().size();
  EXPECT_EQ(Run(), kExitConverted);
  EXPECT_EQ(ui_.messages().size(), messages);
  EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "POINTERfile REELBIN1"), 0);
  EXPECT_FALSE(std::filesystem::exists(list));
}

TEST_F(ConversionTest, UntestedStepsDoNotStopTheRun) {
  for (const char* call : {"SETfile REELBIN1", "STREAM REELBIN1",
                           "STREAM REELBIN2", "FLUSH REELBIN1", "CLOSE REELBIN1"}) {
    SCOPED_TRACE(call);
    journal_.clear();
    engine_.calls.clear();
    engine_.failures = {{call, 1, 5}};
    engine_.records = 1;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_EQ(journal_.back(), "close");
    EXPECT_EQ(journal_[journal_.size() - 2], "CLOSE REELBIN2");
  }
}

// "Access Denied" is told apart by the refusal that the system gave for the
// open. A source that allows reading alone is opened again for reading,
// still denying others the writing; the target never is.
TEST_F(ConversionTest, AccessDeniedIsToldApartByTheSystemsRefusal) {
  using Failure = ScriptedEngine::Failure;
  const std::string in_use =
      "Another program is using this file (the catalogue program, or a conversion that is still "
      "running). Close the file there first, then try again.";
  struct Case {
    const char* name;
    std::vector<Failure> failures;
    int status;
    Journal from_open;  // the journal from the source's OPEN on, up to the target's CREATE
  };
  const Case cases[] = {
      {"source allows reading alone",
       {{"OPEN REELBIN1", 1, 5, OpenRefusal::kReadOnly, 1}},
       kExitConverted,
       {"OPEN REELBIN1 0x22", "OPEN REELBIN1 0x20", "SETfile REELBIN1", "CREATE REELBIN2"}},
      {"source the user may not read",
       {{"OPEN REELBIN1", 1, 5, OpenRefusal::kReadOnly, 1},
        {"OPEN REELBIN1", 2, 5, OpenRefusal::kNoAccess}},
       kExitError,
       {"OPEN REELBIN1 0x22", "OPEN REELBIN1 0x20",
        "message Error: Access Denied / You may not read this file: its permissions do not "
        "allow it. Ask its owner for access, or convert a copy that you may read.",
        "close"}},
      {"source in use",
       {{"OPEN REELBIN1", 1, 5, OpenRefusal::kInUse}},
       kExitError,
       {"OPEN REELBIN1 0x22", "message Error: Access Denied / " + in_use, "close"}},
      {"source is a folder",
       {{"OPEN REELBIN1", 1, 5, OpenRefusal::kFolder}},
       kExitError,
       {"OPEN REELBIN1 0x22",
        "message Error: Access Denied / This is a folder, not a file. Choose the catalogue "
        "inside it.",
        "close"}},
      {"target in use",
       {{"CREATE REELBIN2", 1, 5, OpenRefusal::kInUse}},
       kExitError,
       {"OPEN REELBIN1 0x22", "SETfile REELBIN1", "CREATE REELBIN2",
        "message Error: Access Denied / " + in_use, "close", "CLOSE REELBIN1"}},
      // Reading is not what was asked of the target: no words about it.
      {"target refused",
       {{"CREATE REELBIN2", 1, 5, OpenRefusal::kNoAccess}},
       kExitError,
       {"OPEN REELBIN1 0x22", "SETfile REELBIN1", "CREATE REELBIN2",
        "message Error: Access Denied", "close", "CLOSE REELBIN1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.clear();
    engine_.calls.clear();
    engine_.failures = c.failures;
    EXPECT_EQ(Run(), c.status);
    Journal from_open = From("OPEN REELBIN1 0x22");
    if (from_open.size() > c.from_open.size()) from_open.resize(c.from_open.size());
    EXPECT_EQ(from_open, c.from_open);
  }
}

TEST_F(ConversionTest, CancelledDialogsLeaveBlankNamesThatTheOpenReports) {
  ui_.Cancel();
  ui_.Cancel();
  EXPECT_EQ(RunConverter(ui_), 1);
  EXPECT_EQ(FileNameOf(SourceName), "");
  EXPECT_EQ(FileNameOf(TargetName), "");
  EXPECT_EQ(ui_.messages(), (Journal{"Error: Invalid Filename"}));
  EXPECT_EQ(From("OPEN REELBIN1 0x22"),
            (Journal{"OPEN REELBIN1 0x22", "message Error: Invalid Filename", "close"}));
}

TEST_F(ConversionTest, CancelledSecondDialogIsReportedOnceTheSourceIsOpen) {
  ui_.Confirm(source_);
  ui_.Cancel();
  EXPECT_EQ(RunConverter(ui_), 1);
  EXPECT_EQ(FileNameOf(SourceName), source_);
  EXPECT_EQ(From("CREATE REELBIN2"), (Journal{"CREATE REELBIN2", "message Error: Invalid Filename",
                                              "close", "CLOSE REELBIN1"}));
}

// Converting a catalogue into its own file would empty it before it is read.
TEST_F(ConversionTest, TargetThatIsTheSourceFileIsRefusedBeforeCreate) {
  std::filesystem::create_symlink(source_, dir_ / "link.crz");
  for (const std::string& target :
       {source_, (dir_ / "." / "old.crz").string(), (dir_ / "link.crz").string(),
        source_ + "\\!OTHER"}) {
    SCOPED_TRACE(target);
    journal_.clear();
    ui_.Confirm(source_);
    ui_.Confirm(target);
    EXPECT_EQ(RunConverter(ui_), 1);
    EXPECT_EQ(ui_.messages().back(), "Error: File Already Open");
    EXPECT_EQ(From("SETfile REELBIN1"),
              (Journal{"SETfile REELBIN1",
                       "message Error: File Already Open / The converted catalogue would take the "
                       "place of the catalogue being converted. Choose another name for the "
                       "converted file.",
                       "close", "CLOSE REELBIN1"}));
  }
}

TEST_F(ConversionTest, BackupGoesToTheHomeDirectoryOrElseTheCurrentOne) {
  ::unsetenv("HOME");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(journal_[2], "COPY REELBIN1 crzconv.bak");
  // A home too long for the backup variable gives no backup rather than a
  // cut path that names some other file; the user is told.
  journal_.clear();
  const std::string home = "/" + std::string(255, 'h');
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(journal_[2], "COPY REELBIN1 ");
  EXPECT_EQ(journal_[journal_.size() - 2],
            "note No backup copy was made at " + home + "/crzconv.bak: Invalid Filename.");
}

// The copy's outcome does not change the run, but once the source is open
// the user is told, after the count, that there is no backup and why.
TEST_F(ConversionTest, ABackupThatCouldNotBeMadeIsNotedAfterTheCount) {
  const std::string backup = (dir_ / "crzconv.bak").string();
  struct Case {
    const char* name;
    std::vector<ScriptedEngine::Failure> failures;
    int status;
    Journal tail;
  };
  const Case cases[] = {
      {"converted", {{"COPY REELBIN1", 1, 3}}, kExitConverted,
       {"CLOSE REELBIN2", "note No backup copy was made at " + backup + ": Path Not Found.",
        "close"}},
      {"stopped by an error",
       {{"COPY REELBIN1", 1, 112}, {"APPEND REELBIN2", 1, 5}},
       kExitError,
       {"message Error: Access Denied",
        "note No backup copy was made at " + backup +
            ": Unknown Error Posted : 112. The disk is full.",
        "close",
        "CLOSE REELBIN2", "CLOSE REELBIN1"}},
      // Nothing was read: the message about the source is all there is to say.
      {"source not opened",
       {{"COPY REELBIN1", 1, 2}, {"OPEN REELBIN1", 1, 2}},
       kExitError,
       {"OPEN REELBIN1 0x22", "message Error: File Not Found", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.clear();
    engine_.calls.clear();
    engine_.failures = c.failures;
    engine_.records = 1;
    EXPECT_EQ(Run(), c.status);
    ASSERT_GE(journal_.size(), c.tail.size());
    EXPECT_EQ(Journal(journal_.end() - static_cast<long>(c.tail.size()), journal_.end()), c.tail);
  }
}

}  // namespace
}  // namespace vantrose
