// The converter against a damaged source, a catalogue a crash or an
// interrupted copy has left, a failing disk, and being killed: it either
// reports an error or leaves a target that holds exactly the records of the
// source, and the source is only read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/assign_record.h"
#include "app/conversion.h"
#include "app/declarations.h"
#include "engine/front/open_file_state.h"
#include "engine/front/operations.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/integrity_check.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "engine/table/statistics.h"
#include "engine/table/table_records.h"
#include "platform/scripted_ui.h"
#include "runtime/error_state.h"
#include "tests/support/converter_test.h"
#include "tools/make_sample/sample_catalogue.h"

namespace vantrose {
namespace {

constexpr uint64_t kSeed = 77;
constexpr uint32_t kRecords = 300;

using Image = std::vector<uint8_t>;
using testing::Contents;

class ConvertFaultsTest : public ConverterTest<> {
 protected:
  void SetUp() override {
    ConverterTest::SetUp();
    ASSERT_EQ(WriteSampleCatalogue(source_, kRecords, kSeed), 0);
  }

  // The version-2 images of the sample's records.
  static std::vector<Image> SampleImages() {
    std::vector<Image> images(kRecords, Image(kCatalogueRecordLength));
    for (uint32_t i = 0; i < kRecords; ++i) FillSampleRecord(kSeed, i, images[i].data());
    return images;
  }

  // The version-3 images of the given version-2 ones.
  static std::vector<Image> Converted(const std::vector<Image>& sources) {
    std::vector<Image> images;
    for (const Image& source : sources) {
      std::memcpy(InRecord.data(), source.data(), kCatalogueRecordLength);
      AssignRecord();
      images.emplace_back(MovRecord.begin(), MovRecord.end());
    }
    StartProgram();
    return images;
  }

  // Runs the converter from source_ to target_; answers its exit status.
  int Convert(ScriptedUserInterface& ui) {
    ui.Confirm(source_);
    ui.Confirm(target_);
    return RunConverter(ui);
  }

  // The records of the target in file order, as version-3 images; *ok false
  // when the target cannot be read whole.
  std::vector<Image> TargetRecords(bool* ok) {
    std::vector<Image> records;
    *ok = false;
    SetFileName(TargetName, target_);
    if (Call(op::OPEN, REELBIN2, 0x22) != 0) return records;
    int32_t rc = Call(op::SETfile, REELBIN2);
    while (rc == 0) {
      rc = Call(op::NEXT, REELBIN2);
      if (rc == 0) records.emplace_back(MovRecord.begin(), MovRecord.end());
    }
    *ok = rc == ERR_RECORD_NOT_AVAILABLE;
    if (Call(op::CLOSE, REELBIN2) != 0) *ok = false;
    return records;
  }
};

TEST_F(ConvertFaultsTest, DamagedDataPageStopsTheConversionWithFileSystemError) {
  // The track list of record 150 lies literally in its data page (text
  // without runs stays as it is in a page image), a page of a few thousand
  // bytes; scribble over the 8 KiB around it, its page's header included.
  FillSampleRecord(kSeed, 150, InRecord.data());
  const std::string songs(reinterpret_cast<const char*>(InRecord.data()) + 4301, 60);
  std::string bytes = Contents(source_);
  const size_t at = bytes.find(songs);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(songs, at + 1), std::string::npos);
  const size_t from = at > 4096 ? (at - 4096) / 256 * 256 : 512;
  for (size_t i = from; i < from + 8192 && i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
  std::ofstream(source_, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

  ScriptedUserInterface ui;
  ui.Confirm(source_);
  ui.Confirm(target_);
  EXPECT_EQ(RunConverter(ui), 1);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0], "Error: File System Error");
  // It stopped at the damage: no record from there on was appended.
  EXPECT_LE(Count, 150u);
  EXPECT_LT(std::filesystem::file_size(target_), std::filesystem::file_size(source_));
}

// A catalogue whose last commit is pending: the product died after marking
// its log (the commit stands), or the log was then cut short, by that crash
// or by a copy interrupted part way (the commit is dropped). The converter
// reads what any reader reads, and neither grows the catalogue nor changes a
// byte of it: not its data, not its pending log.
TEST_F(ConvertFaultsTest, ASourceWithAPendingLogIsOnlyRead) {
  const std::string pristine = Contents(source_);
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "log cut short" : "whole log");
    std::ofstream(source_, std::ios::binary | std::ios::trunc).write(pristine.data(), std::streamsize(pristine.size()));
    const std::vector<Image> committed = SampleImages();
    std::vector<Image> logged = committed;
    {
      // The pending commit changes the first byte of every tenth record.
      FileStore store;
      ASSERT_EQ(StoreOpen(store, source_, OPEN_READ_WRITE | OPEN_DENY_WRITE, ""), 0);
      ASSERT_EQ(EnterWriteMode(store), 0);
      uint32_t table = 0;
      ASSERT_TRUE(FindTableNumber(store, "UNNAMED", &table));
      uint8_t key[kDataKeyLength];
      DataKey(key, table, 0);
      RecordNodePtr probe = RecordNode::FromBytes(KeyBytes(key, sizeof key));
      uint32_t index = 0;
      Cursor cursor(store);
      for (RecordNode* record = FindNext(store, *probe);
           record != nullptr && KeyTable(record->bytes()) == table && KeyKind(record->bytes()) == KIND_DATA;
           record = FindNext(store, *probe), ++index) {
        probe = RecordNode::KeyCopy(*record);
        if (index % 10 != 0) continue;
        CursorSet(cursor, RecordNode::KeyCopy(*record), false);
        RecordNode* current = CursorCurrent(cursor);
        ASSERT_NE(current, nullptr);
        current->mutable_data()[0] = 'Z';
        CursorMarkChanged(cursor);
        logged[index][0] = 'Z';
      }
      CursorRelease(cursor);
      ASSERT_EQ(index, kRecords);
      ASSERT_EQ(CommitPhase1(store), 0);
      // The program dies here: no second phase.
    }
    if (cut_short) {
      const std::string bytes = Contents(source_);
      ASSERT_EQ(truncate(source_.c_str(), off_t(bytes.size() - 256)), 0);
    }
    const std::string source_before = Contents(source_);

    ScriptedUserInterface ui;
    EXPECT_EQ(Convert(ui), kExitConverted);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(Contents(source_), source_before);

    bool ok = false;
    const std::vector<Image> target = TargetRecords(&ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(target == Converted(cut_short ? committed : logged));
  }
}

TEST_F(ConvertFaultsTest, KilledConverterLeavesAnOpenableTargetHoldingAPrefix) {
  std::vector<std::vector<uint8_t>> expected;
  for (uint32_t i = 0; i < kRecords; ++i) {
    FillSampleRecord(kSeed, i, InRecord.data());
    AssignRecord();
    expected.emplace_back(MovRecord.begin(), MovRecord.end());
  }
  const std::string source_before = Contents(source_);
  const int rounds = std::getenv("VANTROSE_SOAK") ? 40 : 4;
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove(target_);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScriptedUserInterface ui;
      ui.Confirm(source_);
      ui.Confirm(target_);
      RunConverter(ui);
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(20000, 1500000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(Contents(source_), source_before) << "round " << round;
    if (!std::filesystem::exists(target_)) continue;  // killed before CREATE
    SetFileName(TargetName, target_);
    const int32_t opened = Result(op::OPEN, REELBIN2, 0x22);
    if (Errors().code == ERR_FILE_NOT_FOUND) continue;  // killed before the table was made
    ASSERT_EQ(Errors().code, 0) << "round " << round << " " << opened;
    OpenFileState& state = *REELBIN2.state;
    MarkEngineOperationInProgress();
    // A commit cut short stays in its log until a writer finishes it.
    IntegrityOptions options;
    options.pending_log_expected = true;
    EXPECT_EQ(CheckIntegrity(*state.store, options), std::vector<std::string>{}) << "round " << round;
    const int32_t records = Result(op::RECORDSfile, REELBIN2);
    ASSERT_LE(records, int32_t(kRecords));
    ASSERT_EQ(Result(op::SETfile, REELBIN2), 0);
    for (int32_t i = 0; i < records; ++i) {
      ASSERT_EQ(Result(op::NEXT, REELBIN2), 0);
      ASSERT_EQ(Errors().code, 0);
      ASSERT_TRUE(std::equal(MovRecord.begin(), MovRecord.end(), expected[size_t(i)].begin()))
          << "round " << round << " record " << i;
    }
    Call(op::NEXT, REELBIN2);
    EXPECT_EQ(Errors().code, ERR_RECORD_NOT_AVAILABLE);
    // Every key's count is the number of its entries.
    for (size_t k = 0; k < REELBIN2.keys->size(); ++k) {
      DeclaredKey& declared = (*REELBIN2.keys)[k];
      if (state.keys[k].flags & KEY_INDEX) continue;
      Call(op::SETkey, REELBIN2, &declared);
      ASSERT_EQ(Errors().code, 0);
      uint32_t entries = 0;
      while (Call(op::NEXT, REELBIN2), Errors().code == 0) ++entries;
      EXPECT_EQ(Errors().code, ERR_RECORD_NOT_AVAILABLE);
      EXPECT_EQ(ReadCount(state, uint8_t(k)), entries) << "round " << round << " " << declared.label;
    }
    ClearEngineOperationInProgress();
    Call(op::CLOSE, REELBIN2);
    EXPECT_EQ(Errors().code, 0);
  }
}

}  // namespace
}  // namespace vantrose
