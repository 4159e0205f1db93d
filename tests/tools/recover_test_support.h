// Ground for the tests of vnt recover: the damaged file and the new one in a
// scratch directory, the verb run in this process, and what every run must
// leave (the damaged file as it was, a new file that checks and holds
// exactly the records expected, byte for byte at their numbers).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/commit.h"
#include "engine/storage/control_file.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "test_locations.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/tools/vnt_test_support.h"
#include "tools/vnt/table_reader.h"

namespace vantrose {

using Bytes = std::vector<uint8_t>;
using RecordMap = std::map<uint32_t, Bytes>;

// Every record of the file's table (its only one) by number, as a program
// reads it.
inline RecordMap RecordsOf(const std::string& path, const std::string& owner_text = "") {
  vnt::OwnerText owner(owner_text);
  std::vector<std::string> names;
  EXPECT_EQ(vnt::ListTableNames(path, owner, &names), 0) << path;
  EXPECT_EQ(names.size(), 1u) << path;
  RecordMap records;
  if (names.size() != 1) return records;
  vnt::TableReader table;
  EXPECT_EQ(table.Open(path + "\\!" + names[0], owner), 0) << ErrorText();
  EXPECT_EQ(table.Start(), 0);
  while (table.Next() == 0) records[table.record_number()].assign(table.record().begin(), table.record().end());
  return records;
}

// A transaction control file at `path` holding the one identifier given.
inline void WriteControlFile(const std::string& path, uint32_t identifier) {
  FileStore store;
  MarkEngineOperationInProgress();
  ASSERT_EQ(OpenControlFile(store, path, kControlFileCommitMode), 0);
  ASSERT_EQ(EnterWriteMode(store), 0);
  Insert(store, IdentifierRecord(identifier));
  ASSERT_EQ(Commit(store), 0);
  ASSERT_EQ(StoreClose(store), 0);
  ClearEngineOperationInProgress();
}

// The data of the record under `key` in the file at `path`, read through
// its store; nothing when there is no such record.
inline std::optional<Bytes> StoredRecord(const std::string& path, const Bytes& key) {
  FileStore store;
  std::optional<Bytes> data;
  MarkEngineOperationInProgress();
  const int opened = StoreOpen(store, path, OPEN_READ_ONLY | OPEN_DENY_NONE, "");
  EXPECT_EQ(opened, 0) << path;
  if (opened == 0) {
    if (const RecordNode* found = FindExact(store, KeyBytes(key.data(), key.size())); found != nullptr) {
      data.emplace(found->data().begin(), found->data().end());
    }
    StoreClose(store);
  }
  ClearEngineOperationInProgress();
  return data;
}

class RecoverTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearError(); }

  VntRun Recover(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"recover", damaged_, out_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Vnt(arguments);
  }

  void ExpectRecovered(const Bytes& input, const RecordMap& expected) {
    EXPECT_EQ(testing::ReadBytes(damaged_), input) << "the damaged file was written";
    // Compared number by number: a failure names the records, not every byte.
    const RecordMap got = RecordsOf(out_);
    std::vector<uint32_t> missing, extra, differing;
    for (const auto& [number, image] : expected) {
      auto found = got.find(number);
      if (found == got.end()) {
        missing.push_back(number);
      } else if (found->second != image) {
        differing.push_back(number);
      }
    }
    for (const auto& [number, image] : got) {
      if (expected.count(number) == 0) extra.push_back(number);
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
    const VntRun check = Vnt({"check", out_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }

  void ExpectConverts() {
    const std::string target = scratch_.File("converted.crz");
    std::filesystem::remove(target);
    const testing::ProgramRun run =
        testing::RunProgram(VANTROSE_CRZCONV, {out_, target}, {{"HOME", scratch_.path().c_str()}});
    EXPECT_EQ(run.status, 0) << run.output;
  }

  std::string Report() { return testing::Contents(out_ + ".recovered.txt"); }

  testing::ScratchDir scratch_;
  const std::string damaged_ = scratch_.File("damaged.crz");
  const std::string out_ = scratch_.File("out.crz");
};

}  // namespace vantrose
