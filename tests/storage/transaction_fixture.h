// Ground for the tests of transactions across files: data files in two
// directories of a scratch directory, opened as stores of this process, the
// process's transaction set started afresh, and the records of each file
// read back without its coordinator record.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/control_file.h"
#include "engine/storage/transaction_set.h"
#include "tests/storage/tree_fixture.h"

namespace vantrose::testing {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReportCorruptionAsUnwind();
    TxnReset(ProcessTransactionSet());
    std::filesystem::create_directories(Dir("a"));
    std::filesystem::create_directories(Dir("b"));
  }
  void TearDown() override {
    TxnEnd(ProcessTransactionSet());
    Crash();
    TxnReset(ProcessTransactionSet());
  }

  std::string Dir(const std::string& name) const { return scratch_.File(name); }
  // A path under the scratch directory ("a/one.vnt").
  std::string Path(const std::string& relative) const { return scratch_.File(relative); }

  // Opens the store of every file, in order, replacing those open.
  void OpenAll(const std::vector<std::string>& files) {
    Crash();
    for (const std::string& file : files) {
      stores_.push_back(std::make_unique<FileStore>());
      ASSERT_EQ(StoreOpen(*stores_.back(), Path(file), kSharedMode, ""), 0) << file;
    }
  }
  FileStore& store(size_t i) { return *stores_[i]; }
  // Every store is dropped as by a process that dies: nothing more is
  // written, the files are closed.
  void Crash() { stores_.clear(); }

  // Records 1..count of file `i`, committed.
  void Fill(size_t i, uint32_t count) {
    FileStore& s = store(i);
    ASSERT_EQ(EnterWriteMode(s), 0);
    for (uint32_t n = 1; n <= count; ++n) Insert(s, MakeNoisyRecord(i * 1000 + n, 200 + n % 5 * 150));
    ASSERT_EQ(Commit(s), 0);
    ASSERT_EQ(LeaveWriteMode(s), 0);
  }
  // A change of file `i` that rewrites committed pages and adds new ones.
  void Change(size_t i, uint32_t version) {
    FileStore& s = store(i);
    ASSERT_EQ(EnterWriteMode(s), 0);
    for (uint32_t n = 3; n <= 30; n += 3) {
      if (RecordNode* record = FindExact(s, Key(i * 1000 + n))) Delete(s, record);
    }
    for (uint32_t n = 0; n < 8; ++n) {
      Insert(s, MakeNoisyRecord(i * 1000 + 500 + version * 20 + n, 900, version));
    }
  }

  // The records of the store after the empty one, the coordinator left out:
  // key bytes -> all bytes.
  using Contents = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;
  static Contents Records(FileStore& s) {
    Contents contents;
    if (StoreSync(s, true) == 0 && s.header.change_count == 0) return contents;
    RecordNode* empty = FindExact(s, {});
    for (RecordNode* at = empty == nullptr ? nullptr : FindNext(s, *empty); at != nullptr; at = FindNext(s, *at)) {
      if (at->key_length() == 1 && at->bytes()[0] == kCoordinatorKey) continue;
      contents.emplace(std::vector<uint8_t>(at->key().begin(), at->key().end()),
                       std::vector<uint8_t>(at->all().begin(), at->all().end()));
    }
    return contents;
  }

  static std::vector<std::string> Problems(FileStore& s) { return CheckIntegrity(s); }

  ScratchDir scratch_;
  std::vector<std::unique_ptr<FileStore>> stores_;
};

}  // namespace vantrose::testing
