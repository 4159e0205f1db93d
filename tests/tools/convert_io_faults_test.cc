// The converter over a failing disk, the fault put in below the engine at
// the system call: one read of the source, or one write of the target, goes
// wrong at points spread over a conversion. A read or write that fails, a
// read that comes back short, a read that returns the bytes of another
// offset, a write that lands at another offset: every run either ends in an
// error message or leaves a target that holds exactly the records of the
// source with every key whole, and the source is never changed. And the
// power cut at points spread over a conversion: the source, the backup and
// the target it leaves.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/assign_record.h"
#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_header.h"
#include "engine/storage/integrity_check.h"
#include "engine/table/statistics.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

constexpr uint64_t kSeed = 91;
constexpr uint32_t kRecords = 300;

using Image = std::vector<uint8_t>;

// One kind of fault: which file's calls are counted, and what the chosen
// call does.
struct FaultKind {
  const char* name;
  bool of_source;  // a read of the source; else a write of the target
  ReadFault read;
  int32_t write_error;  // writes: fail with this, or 0 to misdirect
  int64_t write_shift;
  // After an error the target still reads whole, holding the records that
  // were committed before it (a misdirected write may have damaged it: it
  // is left for the user to look at).
  bool sound_after_error = true;
};

const FaultKind kFaultKinds[] = {
    {"source read fails", true, ReadFault::Failed(OS_ERROR_IO_DEVICE), 0, 0},
    {"source read comes back short", true, ReadFault::Short(), 0, 0},
    {"source read one block off", true, ReadFault::Misdirected(256), 0, 0},
    {"source read 4 KiB on", true, ReadFault::Misdirected(4096), 0, 0},
    {"source read 4 KiB back", true, ReadFault::Misdirected(-4096), 0, 0},
    {"target write fails", false, {}, OS_ERROR_IO_DEVICE, 0},
    {"target write one block off", false, {}, 0, 256, false},
    {"target write 4 KiB on", false, {}, 0, 4096, false},
};

constexpr std::string_view kFailedItsCheck = "The converted file failed its check";

class ConvertIoFaultsTest : public ConverterTest<::testing::TestWithParam<FaultKind>> {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    ASSERT_EQ(WriteSampleCatalogue(source_, kRecords, kSeed), 0);
    for (uint32_t i = 0; i < kRecords; ++i) {
      FillSampleRecord(kSeed, i, InRecord.data());
      AssignRecord();
      expected_.emplace_back(MovRecord.begin(), MovRecord.end());
    }
    StartProgram();
  }

  // Runs the converter with the n-th counted call faulted (0: none);
  // answers its exit status, *messages the messages it showed.
  int ConvertWithFault(const FaultKind& kind, int n, std::vector<std::string>* messages) {
    faults_.Reset();
    faults_.CountOnly(kind.of_source ? source_ : target_);
    if (n > 0) {
      if (kind.of_source) {
        faults_.FaultRead(n, kind.read);
      } else if (kind.write_error != 0) {
        faults_.FailWrite(n, kind.write_error);
      } else {
        faults_.MisdirectWrite(n, kind.write_shift);
      }
    }
    std::remove(target_.c_str());
    ScriptedUserInterface ui;
    ui.Confirm(source_);
    ui.Confirm(target_);
    const int status = RunConverter(ui);
    *messages = ui.messages();
    explanations_ = ui.explanations();
    notes_.clear();
    for (const std::string& entry : ui.entries()) {
      if (entry.rfind("note ", 0) == 0) notes_.push_back(entry.substr(5));
    }
    faults_.Reset();
    return status;
  }

  // Problems of the converted target: its structure, its records against
  // the source's, and (`whole`) every key's entries against its count. Empty
  // when it holds exactly what the conversion should give, or (not `whole`)
  // the records of the source up to some point, or no table yet.
  std::vector<std::string> TargetProblems(bool whole = true) {
    std::vector<std::string> problems;
    SetFileName(TargetName, target_);
    if (Call(op::OPEN, REELBIN2, 0x22) != 0) {
      // Before its table is made, a target holds nothing to read: no file,
      // an empty one, or a header without a tree (a first commit failed).
      const std::vector<uint8_t> bytes = testing::ReadBytes(target_);
      const bool no_tree = bytes.size() < kHeaderSize || DecodeHeader(bytes.data()).change_count == 0;
      if (!whole && (Errors().code == ERR_FILE_NOT_FOUND || no_tree)) return {};
      return {"OPEN answers " + std::to_string(Errors().code)};
    }
    OpenFileState& state = *REELBIN2.state;
    MarkEngineOperationInProgress();
    try {
      // A last write of the home copy that failed leaves a whole log behind,
      // which every reader reads through and the next writer finishes.
      IntegrityOptions options;
      options.pending_log_expected = true;
      problems = CheckIntegrity(*state.store, options);
    } catch (const CorruptionUnwind& unwind) {
      problems.push_back("integrity walk reports " + std::to_string(unwind.code));
    }
    ClearEngineOperationInProgress();
    std::vector<Image> records;
    int32_t rc = Call(op::SETfile, REELBIN2);
    while (rc == 0 && (rc = Call(op::NEXT, REELBIN2)) == 0) records.emplace_back(MovRecord.begin(), MovRecord.end());
    if (rc != ERR_RECORD_NOT_AVAILABLE) problems.push_back("NEXT answers " + std::to_string(rc));
    const bool prefix = records.size() <= expected_.size() &&
                        std::equal(records.begin(), records.end(), expected_.begin());
    if (whole ? records != expected_ : !prefix) {
      problems.push_back(std::to_string(records.size()) + " records, not the source's");
    }
    for (size_t k = 0; whole && k < REELBIN2.keys->size(); ++k) {
      DeclaredKey& declared = (*REELBIN2.keys)[k];
      if (state.keys[k].flags & KEY_INDEX) continue;
      if (Call(op::SETkey, REELBIN2, &declared) != 0) {
        problems.push_back(std::string("SETkey ") + declared.label);
        continue;
      }
      uint32_t entries = 0;
      while (Call(op::NEXT, REELBIN2) == 0) ++entries;
      MarkEngineOperationInProgress();
      const uint32_t counted = ReadCount(state, uint8_t(k));
      ClearEngineOperationInProgress();
      if (Errors().code != ERR_RECORD_NOT_AVAILABLE || entries != counted) {
        problems.push_back(std::string(declared.label) + ": " + std::to_string(entries) + " entries");
      }
    }
    if (Call(op::CLOSE, REELBIN2) != 0) problems.push_back("CLOSE answers " + std::to_string(Errors().code));
    return problems;
  }

  FaultInjectingFileSystem faults_;
  ScopedFileSystem use_{faults_};
  std::vector<Image> expected_;
  // Of the last run: the explanation beside each message, and the notes.
  std::vector<std::string> explanations_;
  std::vector<std::string> notes_;
};

TEST_P(ConvertIoFaultsTest, EndsInAnErrorOrTheSourcesRecords) {
  const FaultKind& kind = GetParam();
  const std::string source_before = testing::Contents(source_);
  std::vector<std::string> messages;
  const int before = kind.of_source ? faults_.reads() : faults_.writes();
  ASSERT_EQ(ConvertWithFault(kind, 0, &messages), kExitConverted);
  const int calls = (kind.of_source ? faults_.reads() : faults_.writes()) - before;
  ASSERT_EQ(TargetProblems(), std::vector<std::string>{});

  // Points spread evenly over the run, the last call included; every call
  // with VANTROSE_SOAK set.
  const int points = std::getenv("VANTROSE_SOAK") != nullptr ? calls : 12;
  std::map<std::string, int> outcomes;
  for (int p = 1; p <= points; ++p) {
    const int n = int(int64_t(calls) * p / points);
    SCOPED_TRACE(std::string(kind.name) + ", call " + std::to_string(n) + " of " + std::to_string(calls));
    const int status = ConvertWithFault(kind, n, &messages);
    EXPECT_EQ(testing::Contents(source_), source_before);
    if (status == kExitConverted) {
      EXPECT_EQ(messages, std::vector<std::string>{});
      EXPECT_EQ(TargetProblems(), std::vector<std::string>{});
      ++outcomes["converted exactly"];
    } else {
      EXPECT_EQ(status, kExitError);
      ASSERT_EQ(messages.size(), 1u);
      const bool failed_check = explanations_[0].rfind(kFailedItsCheck, 0) == 0;
      ++outcomes[messages[0] + (failed_check ? " (failed its check)" : "")];
      if (kind.sound_after_error) {
        EXPECT_EQ(TargetProblems(false), std::vector<std::string>{});
      }
    }
  }
  std::string summary;
  for (const auto& [outcome, count] : outcomes) summary += " " + std::to_string(count) + " x \"" + outcome + "\";";
  std::printf("%s, %d points of %d calls:%s\n", kind.name, points, calls, summary.c_str());
}

// The same runs, each at a chosen fault.
class ConvertFaultAtTest : public ConvertIoFaultsTest {};

// A write that lands elsewhere late in the run leaves a target that the
// engine no longer reads again before the end: only reading the finished
// target back finds it. The conversion ends in an error that says so, and
// the target is left for the user to look at.
TEST_F(ConvertFaultAtTest, AMisdirectedLastWriteOfTheTargetFailsTheCheck) {
  for (int64_t shift : {256, 4096}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    const FaultKind kind{"target write off", false, {}, 0, shift, false};
    std::vector<std::string> messages;
    const int before = faults_.writes();
    ASSERT_EQ(ConvertWithFault(kind, 0, &messages), kExitConverted);
    const int last = faults_.writes() - before;
    EXPECT_EQ(ConvertWithFault(kind, last, &messages), kExitError);
    ASSERT_EQ(explanations_.size(), 1u);
    EXPECT_EQ(explanations_[0].rfind(kFailedItsCheck, 0), 0u) << messages[0] << " / " << explanations_[0];
    EXPECT_TRUE(std::filesystem::exists(target_));
  }
}

// A last write that fails (the copy home of the target's last commit)
// leaves the commit whole in its marked log: every reader reads through it,
// the check too, and the next writer finishes it. The conversion stands.
TEST_F(ConvertFaultAtTest, AFailedLastWriteLeavesALogThatTheCheckReadsThrough) {
  const FaultKind kind{"target write fails", false, {}, OS_ERROR_IO_DEVICE, 0};
  std::vector<std::string> messages;
  const int before = faults_.writes();
  ASSERT_EQ(ConvertWithFault(kind, 0, &messages), kExitConverted);
  const int last = faults_.writes() - before;
  EXPECT_EQ(ConvertWithFault(kind, last, &messages), kExitConverted) << (messages.empty() ? "" : messages[0]);
  const std::vector<uint8_t> bytes = testing::ReadBytes(target_);
  ASSERT_GE(bytes.size(), kHeaderSize);
  const FileHeader header = DecodeHeader(bytes.data());
  EXPECT_NE(header.log_start, header.log_end);  // the log is still pending
  EXPECT_EQ(TargetProblems(), std::vector<std::string>{});
}

// The backup copy is made before the source is opened. A read of it that
// returns the bytes of another offset leaves no wrong backup: the copy is
// the source's bytes, or the user is told that no backup was made (and the
// earlier backup stays).
TEST_F(ConvertFaultAtTest, AMisdirectedReadOfTheBackupCopyLeavesNoWrongBackup) {
  const std::string backup = (dir_ / "crzconv.bak").string();
  const std::string source = testing::Contents(source_);
  const FaultKind kind{"source read 4 KiB on", true, ReadFault::Misdirected(4096), 0, 0};
  int no_backup = 0;
  // The copy reads the source first: twice over, with the comparison.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    std::ofstream(backup) << "earlier backup";
    std::vector<std::string> messages;
    ConvertWithFault(kind, n, &messages);
    if (notes_.empty()) {
      EXPECT_EQ(testing::Contents(backup), source);
    } else {
      EXPECT_EQ(notes_[0].rfind("No backup copy was made at " + backup, 0), 0u) << notes_[0];
      EXPECT_EQ(testing::Contents(backup), "earlier backup");
      ++no_backup;
    }
  }
  EXPECT_GT(no_backup, 0);
}

// The power cut as writes spread over a conversion land (of the backup
// copy and of the target), and at each flush of a directory (the names of
// the backup and the target), each crash drawn with several seeds (many
// more cuts and seeds with VANTROSE_SOAK set): every write since a flush
// lands, vanishes or lands garbled, a name made since its directory's flush
// may be lost. The source is as it was, the backup is the earlier one or
// the whole source, and the target holds no table, or records of the
// source up to a commit, soundly; all of them when the conversion had
// answered success before the crash.
TEST_F(ConvertFaultAtTest, APowerCutLeavesTheSourceAWholeBackupAndACommittedTarget) {
  const std::string backup = (dir_ / "crzconv.bak").string();
  const std::string source = testing::Contents(source_);
  auto convert = [&](const std::function<void()>& arm) {
    faults_.Reset();
    std::remove(target_.c_str());
    std::ofstream(backup) << "earlier backup";
    arm();
    ScriptedUserInterface ui;
    ui.Confirm(source_);
    ui.Confirm(target_);
    return RunConverter(ui);
  };
  const int writes = faults_.writes();
  const int directory_flushes = faults_.directory_flushes();
  ASSERT_EQ(convert([] {}), kExitConverted);
  const int run_writes = faults_.writes() - writes;
  const int run_directory_flushes = faults_.directory_flushes() - directory_flushes;
  faults_.Reset();

  struct Cut {
    std::string name;
    std::function<void()> arm;
  };
  std::vector<Cut> cuts;
  const bool soak = std::getenv("VANTROSE_SOAK") != nullptr;
  const int points = std::min(run_writes, soak ? 60 : 8);
  for (int p = 1; p <= points; ++p) {
    const int k = int(int64_t(run_writes) * p / points);
    cuts.push_back({"as write " + std::to_string(k) + " of " + std::to_string(run_writes) + " lands",
                    [this, k] { faults_.CutPowerRightAfterWrite(k); }});
  }
  for (int d = 1; d <= run_directory_flushes; ++d) {
    cuts.push_back({"at directory flush " + std::to_string(d), [this, d] { faults_.CutPowerAtDirectoryFlush(d); }});
  }
  const uint64_t outcomes = soak ? 20 : 3;
  std::map<std::string, int> seen;
  for (const Cut& cut : cuts) {
    const int status = convert(cut.arm);
    ASSERT_TRUE(faults_.power_off()) << cut.name;
    const FaultInjectingFileSystem::CutImage image = faults_.SaveCut();
    for (uint64_t seed = 1; seed <= outcomes; ++seed) {
      SCOPED_TRACE("power cut " + cut.name + ", outcome seed " + std::to_string(seed));
      faults_.RestoreCut(image);
      faults_.LoseUnflushedWritesAtRandom(seed);
      faults_.Reset();
      EXPECT_EQ(testing::Contents(source_), source);
      const std::string backed_up = testing::Contents(backup);
      EXPECT_TRUE(backed_up == source || backed_up == "earlier backup") << backed_up.size() << " bytes";
      const bool converted = status == kExitConverted;
      EXPECT_EQ(TargetProblems(/*whole=*/converted), std::vector<std::string>{});
      ++seen[std::string(converted ? "converted" : "error") + ", backup " +
             (backed_up == source ? "made" : "earlier")];
    }
  }
  std::string summary;
  for (const auto& [outcome, count] : seen) summary += " " + std::to_string(count) + " x " + outcome + ";";
  std::printf("power cuts at %zu points of %d writes and %d directory flushes, %d outcomes each:%s\n",
              cuts.size(), run_writes, run_directory_flushes, int(outcomes), summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertIoFaultsTest, ::testing::ValuesIn(kFaultKinds),
                         [](const ::testing::TestParamInfo<FaultKind>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace vantrose
