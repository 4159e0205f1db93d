// vnt recover on what a table holds besides its records: memo values whose
// pieces were lost, memo pieces without their record, and pending commit
// logs that stand, were rolled back by their control file, or were cut
// short. The damage is planted through the file's own store, as another
// program writing where it should not would leave it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/storage/commit.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/record_kinds.h"
#include "tests/tools/recover_test_support.h"
#include "tests/support/store_check_at_close.h"

namespace vantrose {
namespace {

constexpr uint32_t kTable = 1;  // the first table of a new file
constexpr uint32_t kMemoSize = 1000;
constexpr size_t kMemoText = 600;  // three pieces: 256, 256, 88

class VntRecoverTablesTest : public RecoverTest {
 protected:
  // 20 records of the every-type table, each with a memo of 600 characters.
  void SetUp() override {
    EveryTypeFile table(damaged_);
    table.memos[0].size = kMemoSize;
    ASSERT_EQ(Call(op::CREATE, table.file), 0) << ErrorText();
    ASSERT_EQ(Call(op::OPEN, table.file, 0x22), 0) << ErrorText();
    for (int32_t id = 1; id <= 20; ++id) {
      table.Fill(id);
      std::fill_n(table.file.state->memos[0].buffer.begin(), kMemoText, static_cast<char>('a' + id));
      ASSERT_EQ(Call(op::ADD, table.file), 0) << ErrorText();
    }
    ASSERT_EQ(Call(op::CLOSE, table.file), 0) << ErrorText();
    records_ = RecordsOf(damaged_);
    ASSERT_EQ(records_.size(), 20u);
  }

  uint32_t NumberOf(size_t nth) const { return std::next(records_.begin(), nth)->first; }

  // Opens the file's store for writing, as the engine does, and runs
  // `change` on it; `finish` commits and closes (else the store is dropped
  // as a crash drops it, after the commit's first phase).
  template <typename Change>
  void Tamper(Change change, bool finish = true) {
    testing::DamagedTablesExpected tampered;
    MarkEngineOperationInProgress();
    auto store = std::make_unique<FileStore>();
    ASSERT_EQ(StoreOpen(*store, damaged_, OPEN_READ_WRITE | OPEN_DENY_WRITE, ""), 0);
    ASSERT_EQ(EnterWriteMode(*store), 0);
    change(*store);
    if (finish) {
      ASSERT_EQ(Commit(*store), 0);
      StoreClose(*store);
    } else {
      ASSERT_EQ(CommitPhase1(*store), 0);
      store.reset();
    }
    ClearEngineOperationInProgress();
  }

  static void DeleteRecord(FileStore& store, const uint8_t* key, size_t length) {
    RecordNode* found = FindExact(store, KeyBytes(key, length));
    ASSERT_NE(found, nullptr);
    Delete(store, found);
  }

  // The memo of record `record` of the new file, trailing blanks cut.
  std::string MemoOf(uint32_t record) {
    vnt::OwnerText owner("");
    vnt::TableReader table;
    EXPECT_EQ(table.Open(out_ + "\\!UNNAMED", owner), 0) << ErrorText();
    EXPECT_EQ(table.Start(), 0);
    while (table.Next() == 0) {
      if (table.record_number() != record) continue;
      const std::vector<char>& memo = table.memos()[0].buffer;
      std::string text(memo.begin(), memo.end());
      return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    return "(no record)";
  }

  RecordMap records_;
};

TEST_F(VntRecoverTablesTest, MemoValuesKeepAllTheirPiecesOrGo) {
  const uint32_t gap = NumberOf(4);      // loses the middle piece of its memo
  const uint32_t orphaned = NumberOf(6); // loses its data record
  Tamper([&](FileStore& store) {
    uint8_t key[kMemoKeyLength];
    MemoKey(key, kTable, gap, 0, 1);
    DeleteRecord(store, key, sizeof key);
    DataKey(key, kTable, orphaned);
    DeleteRecord(store, key, kDataKeyLength);
  });
  const Bytes file = testing::ReadBytes(damaged_);

  const VntRun run = Recover();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  RecordMap expected = records_;
  expected.erase(orphaned);
  ExpectRecovered(file, expected);
  EXPECT_EQ(MemoOf(gap), "");
  EXPECT_EQ(MemoOf(NumberOf(5)), std::string(kMemoText, static_cast<char>('a' + 6)));
  const std::string report = Report();
  for (const std::string& line :
       {"dropped: table 1 record " + std::to_string(gap) + " memo 0 (the record keeps everything else): piece 1 is missing",
        "orphan: table 1 record " + std::to_string(orphaned) + " memo 0: 3 pieces without a data record",
        "lost: table 1 record " + std::to_string(orphaned) + " "}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

// A commit cut off between its two phases: the log stands and is read
// through, unless its transaction's control file still holds the
// identifier (rolled back) or the log is cut short (dropped). Either way
// nothing is damaged and the damaged file is only read.
TEST_F(VntRecoverTablesTest, PendingLogDecidesAsTheEngineWould) {
  constexpr uint32_t kIdentifier = 4242;
  const uint32_t changed = NumberOf(2);
  struct Case {
    const char* name;
    bool coordinator;  // names the control file beside, which holds the identifier
    bool cut;          // the log loses its last block
    bool stands;
    const char* says;
  } cases[] = {
      {"stands", false, false, true, "a pending commit log stands"},
      {"rolled back", true, false, false, "rolled back by its transaction's control file"},
      {"cut short", false, true, false, "cut short or broken"},
  };
  const Bytes sound = testing::ReadBytes(damaged_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(damaged_, sound);
    std::filesystem::remove(out_);
    const std::string control = scratch_.File("vantrose.tcf");
    std::filesystem::remove(control);
    if (c.coordinator) {
      FileStore store;
      MarkEngineOperationInProgress();
      ASSERT_EQ(OpenControlFile(store, control, kControlFileCommitMode), 0);
      ASSERT_EQ(EnterWriteMode(store), 0);
      Insert(store, IdentifierRecord(kIdentifier));
      ASSERT_EQ(Commit(store), 0);
      StoreClose(store);
    }
    Tamper(
        [&](FileStore& store) {
          uint8_t key[kDataKeyLength];
          DataKey(key, kTable, changed);
          Cursor cursor(store);
          CursorSet(cursor, RecordNode::FromBytes(KeyBytes(key, sizeof key)), false);
          CursorCurrent(cursor)->mutable_data()[0] ^= 0xFF;
          CursorMarkChanged(cursor);
          if (c.coordinator) Insert(store, CoordinatorRecord({kIdentifier, std::string(kOwnDirectoryMarker)}));
        },
        /*finish=*/false);
    Bytes file = testing::ReadBytes(damaged_);
    const FileHeader marked = DecodeHeader(file.data());
    ASSERT_NE(marked.log_start, marked.log_end);
    if (c.cut) file.resize(marked.log_end - kBlockSize);
    testing::WriteBytes(damaged_, file);

    const VntRun run = Recover();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    RecordMap expected = records_;
    if (c.stands) expected[changed][0] ^= 0xFF;
    ExpectRecovered(file, expected);
  }
}

}  // namespace
}  // namespace vantrose
