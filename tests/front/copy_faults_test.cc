// COPY, RENAME and CREATE when a write or a flush fails: neither file
// changes.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fault_injection.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

constexpr int32_t kDiskFull = 112;
constexpr int32_t kDeviceError = 1117;

using CopyFaultsTest = TableOperationsTest;

// Runs `operation` with the first write from now on failing for a full
// disk, and answers its code.
template <typename Operation>
int32_t WithFullDisk(Operation operation) {
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  faults.FailWrite(1, kDiskFull);
  return operation();
}

// A whole-file copy that fails before its temporary file replaces the
// target keeps the earlier backup and leaves no temporary file behind: a
// write of the copy, or the flush of the directory that makes the new
// temporary file's name last.
TEST_F(CopyFaultsTest, AFailedWholeFileCopyKeepsTheEarlierBackup) {
  struct Case {
    const char* fault;
    std::function<void(FaultInjectingFileSystem&)> arm;
  };
  const Case cases[] = {
      {"disk full during a write of the copy",
       [](FaultInjectingFileSystem& faults) { faults.FailWrite(1, kDiskFull); }},
      {"the flush of the copy's directory fails",
       [](FaultInjectingFileSystem& faults) { faults.FailDirectoryFlush(1, kDeviceError); }},
  };
  NamedFile source("SRC.crz");
  ASSERT_EQ(Create(source), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::ofstream("old.bak") << "earlier backup";
    FaultInjectingFileSystem faults;
    ScopedFileSystem use(faults);
    c.arm(faults);
    EXPECT_NE(WithTarget(op::COPY, source, "old.bak"), 0);
    EXPECT_EQ(Contents("old.bak"), "earlier backup");
    ExpectDirectoryHolds({"SRC.crz", "old.bak"});
  }
}

TEST_F(CopyFaultsTest, AFailedCommitOfARenameKeepsTheSourceTable) {
  NamedFile a("F\\!A");
  ASSERT_EQ(Create(a), 0);
  std::vector<uint32_t> numbers;
  ASSERT_NO_FATAL_FAILURE(FillTable(a, 3, nullptr, &numbers));
  EXPECT_EQ(WithFullDisk([&] { return WithTarget(op::RENAME, a, "G\\!A"); }), kDiskFull);
  EXPECT_FALSE(Exists("G.VNT"));
  ASSERT_EQ(Open(a), 0);
  EXPECT_EQ(RecordNumbers(a), numbers);
  Close(a);
}

TEST_F(CopyFaultsTest, AFailedCreateKeepsTheTable) {
  NamedFile a("F\\!A");
  ASSERT_EQ(Create(a), 0);
  uint32_t table = 0;
  std::vector<uint32_t> numbers;
  ASSERT_NO_FATAL_FAILURE(FillTable(a, 3, &table, &numbers));
  EXPECT_EQ(WithFullDisk([&] { return Create(a); }), kDiskFull);
  ASSERT_EQ(Open(a), 0);
  EXPECT_EQ(a.file.state->table_number, table);
  EXPECT_EQ(RecordNumbers(a), numbers);
  Close(a);
}

}  // namespace
}  // namespace vantrose
