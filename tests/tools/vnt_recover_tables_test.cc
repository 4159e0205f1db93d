// vnt recover on what a table holds besides its records: memo values whose
// pieces were lost, memo pieces without their record, and pending commit
// logs that stand, were rolled back by their control file, or were cut
// short. The damage is planted through the file's own store, as another
// program writing where it should not would leave it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/storage/commit.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/cursor.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "engine/table/memos.h"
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

// A memo value is kept only whole: pieces 0..n-1 without a gap, all but the
// last full, a BLOB's stored length matching, for a memo the definition
// declares and a record that survived. A MEMO whose last full piece ends
// short of its size is kept and listed as doubtful.
TEST_F(VntRecoverTablesTest, MemoValuesKeepAllTheirPiecesOrGo) {
  using Plant = std::function<void(FileStore&, uint32_t record)>;
  const Plant lose_piece_1 = [](FileStore& store, uint32_t record) {
    uint8_t key[kMemoKeyLength];
    DeleteRecord(store, key, MemoKey(key, kTable, record, 0, 1));
  };
  const Plant lose_last_piece = [](FileStore& store, uint32_t record) {
    uint8_t key[kMemoKeyLength];
    DeleteRecord(store, key, MemoKey(key, kTable, record, 0, 2));
  };
  const Plant shorten_piece_0 = [](FileStore& store, uint32_t record) {
    uint8_t key[kMemoKeyLength];
    MemoKey(key, kTable, record, 0, 0);
    RecordNode* piece = FindExact(store, KeyBytes(key, sizeof key));
    ASSERT_NE(piece, nullptr);
    const Bytes shorter(piece->data().begin(), piece->data().begin() + 200);
    Delete(store, piece);
    Insert(store, RecordNode::FromBytes(KeyBytes(key, sizeof key), shorter));
  };
  const Plant misstate_blob_length = [](FileStore& store, uint32_t record) {
    uint8_t key[kMemoKeyLength];
    MemoKey(key, kTable, record, 1, 0);
    Cursor cursor(store);
    CursorSet(cursor, RecordNode::FromBytes(KeyBytes(key, sizeof key)), false);
    RecordNode* piece = CursorCurrent(cursor);
    ASSERT_EQ(LoadLE32(piece->data().data()), 3u);
    StoreLE32(piece->mutable_data().data(), 5);
    CursorMarkChanged(cursor);
  };
  const Plant add_undeclared_memo = [](FileStore& store, uint32_t record) {
    uint8_t key[kMemoKeyLength];
    MemoKey(key, kTable, record, 2, 0);
    const uint8_t text[] = "not declared";
    Insert(store, RecordNode::FromBytes(KeyBytes(key, sizeof key), text));
  };
  struct Case {
    size_t nth;
    const Plant* plant;
    std::string listed;  // in the report, "table 1 record N " between its two parts
    std::string then;
    size_t memo_left;    // characters of the record's memo 0 in the new file
  } cases[] = {
      {4, &lose_piece_1, "dropped:", "memo 0 (the record keeps everything else): piece 1 is missing", 0},
      {8, &lose_last_piece, "doubtful:", "memo 0: its last piece is full and its text stops short of the memo's size",
       2 * kMemoPieceLength},
      {10, &shorten_piece_0, "dropped:", "memo 0 (the record keeps everything else): piece 0 is not full", 0},
      {12, &misstate_blob_length, "dropped:",
       "memo 1 (the record keeps everything else): its pieces hold 3 bytes of a value of 5", kMemoText},
      {14, &add_undeclared_memo, "orphan:", "memo 2: the definition declares 2 memos", kMemoText},
  };
  const uint32_t orphaned = NumberOf(6);  // loses its data record
  Tamper([&](FileStore& store) {
    for (const Case& c : cases) (*c.plant)(store, NumberOf(c.nth));
    uint8_t key[kDataKeyLength];
    DeleteRecord(store, key, DataKey(key, kTable, orphaned));
  });
  const Bytes file = testing::ReadBytes(damaged_);

  const VntRun run = Recover();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  RecordMap expected = records_;
  expected.erase(orphaned);
  ExpectRecovered(file, expected);
  EXPECT_EQ(MemoOf(NumberOf(5)), std::string(kMemoText, static_cast<char>('a' + 6)));
  const std::string report = Report();
  for (const Case& c : cases) {
    const uint32_t record = NumberOf(c.nth);
    SCOPED_TRACE(record);
    EXPECT_EQ(MemoOf(record), std::string(c.memo_left, static_cast<char>('a' + c.nth + 1)));
    const std::string line = c.listed + " table 1 record " + std::to_string(record) + " " + c.then;
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  for (const std::string& line :
       {"orphan: table 1 record " + std::to_string(orphaned) + " memo 0: 3 pieces without a data record",
        "lost: table 1 record " + std::to_string(orphaned) + " "}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

// A table left with neither its definition nor a data record is gone: its
// name, memo pieces and statistics are not kept, the name and pieces are
// listed, and the new file holds no table.
TEST_F(VntRecoverTablesTest, ATableWithNothingLeftKeepsNoName) {
  Tamper([&](FileStore& store) {
    uint8_t key[kDataKeyLength];
    for (const auto& [number, image] : records_) DeleteRecord(store, key, DataKey(key, kTable, number));
    const size_t length = TablePrefixKey(key, kTable, KIND_DEFINITION);
    // Bounded: each turn deletes one definition piece.
    for (RecordNode* piece = FindNext(store, KeyBytes(key, length));
         piece != nullptr && piece->key_length() > length && std::memcmp(piece->bytes(), key, length) == 0;
         piece = FindNext(store, KeyBytes(key, length))) {
      Delete(store, piece);
    }
  });
  const Bytes file = testing::ReadBytes(damaged_);

  const VntRun run = Recover();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(testing::ReadBytes(damaged_), file);
  vnt::OwnerText owner("");
  std::vector<std::string> names;
  EXPECT_EQ(vnt::ListTableNames(out_, owner, &names), 0);
  EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
  const std::string report = Report();
  for (const std::string& line :
       {std::string("dropped: table name \"UNNAMED\": its table 1 has no definition and no data left"),
        "dropped: table 1 record " + std::to_string(NumberOf(0)) + " memo 0 piece 0: no data record and no definition"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  const VntRun check = Vnt({"check", out_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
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
    bool coordinator;  // names the control file beside
    bool holds;        // the control file holds the transaction's identifier
    bool cut;          // the log loses its last block
    bool stands;
    const char* says;
  } cases[] = {
      {"stands", false, false, false, true, "a pending commit log stands"},
      {"stands, its transaction decided", true, false, false, true, "a pending commit log stands"},
      {"rolled back", true, true, false, false, "rolled back by its transaction's control file"},
      {"cut short", false, false, true, false, "cut short or broken"},
  };
  const Bytes sound = testing::ReadBytes(damaged_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(damaged_, sound);
    std::filesystem::remove(out_);
    const std::string control = scratch_.File("vantrose.tcf");
    std::filesystem::remove(control);
    if (c.coordinator) WriteControlFile(control, c.holds ? kIdentifier : kIdentifier + 1);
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
    // The coordinator was the transaction's: the new file takes part in none.
    EXPECT_FALSE(StoredRecord(out_, {kCoordinatorKey}).has_value());
  }
}

}  // namespace
}  // namespace vantrose
