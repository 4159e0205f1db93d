// COPY, RENAME and CREATE when a write or a flush fails: neither file
// changes. A whole-file copy cut off by a power cut leaves the earlier
// target or the whole copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "engine/front/file_operations.h"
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

// A read of the source that goes astray while a whole file is copied
// reports success at the system call: the copy is read back and compared
// with the source read again, so each run either copies the file exactly or
// fails and keeps the earlier backup, without a temporary file left behind.
TEST_F(CopyFaultsTest, AWholeFileCopyThatReadsWrongFailsInsteadOfCopyingWrongBytes) {
  std::string bytes(150000, '\0');
  uint32_t state = 7;
  for (char& c : bytes) c = char((state = state * 1103515245u + 12345u) >> 24);
  std::ofstream("src.bin", std::ios::binary) << bytes;
  struct Case {
    const char* name;
    ReadFault fault;
  };
  const Case cases[] = {
      {"4 KiB on", ReadFault::Misdirected(4096)},
      {"one block on", ReadFault::Misdirected(256)},
      {"4 KiB back", ReadFault::Misdirected(-4096)},
      {"short", ReadFault::Short()},
  };
  int failed = 0, copied = 0;
  for (const auto& [name, fault] : cases) {
    // Every read of the source that the copy makes, in turn.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(name) + ", read " + std::to_string(n));
      std::ofstream("old.bak") << "earlier backup";
      FaultInjectingFileSystem faults;
      ScopedFileSystem use(faults);
      faults.CountOnly("src.bin");
      faults.FaultRead(n, fault);
      const int32_t rc = CopyWholeFile("src.bin", "old.bak");
      if (faults.read_faults() == 0) {
        EXPECT_EQ(rc, 0);
        break;
      }
      if (rc == 0) {
        EXPECT_EQ(Contents("old.bak"), bytes);
        ++copied;
      } else {
        EXPECT_EQ(rc, ERR_FILE_SYSTEM);
        EXPECT_EQ(Contents("old.bak"), "earlier backup");
        ++failed;
      }
      ExpectDirectoryHolds({"src.bin", "old.bak"});
      if (n == 1 && fault.kind == ReadFault::Kind::kMisdirected) {
        EXPECT_NE(rc, 0);
      }
    }
  }
  // A read that comes back short is taken up where it ended, and a read at
  // the end comes back empty when sent further on: those runs copy exactly.
  EXPECT_GT(failed, 0);
  EXPECT_GT(copied, 0);
}

// The power cut as each write of a whole-file copy lands, and between its
// rename and the flush of the directory that makes the rename last; each
// crash drawn with several seeds (many more with VANTROSE_SOAK set): every
// write since a flush lands, vanishes or lands garbled, a name made since
// its directory's flush may be lost. The target is then the earlier backup
// or the whole copy, never part of one, and the source is as it was; once
// the rename's directory is flushed it is the copy.
TEST_F(CopyFaultsTest, APowerCutDuringAWholeFileCopyLeavesTheEarlierBackupOrTheCopy) {
  std::string bytes(300000, '\0');
  uint32_t state = 11;
  for (char& c : bytes) c = char((state = state * 1103515245u + 12345u) >> 24);
  std::ofstream("src.bin", std::ios::binary) << bytes;
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  // Runs the copy over the earlier backup with the cut armed by `arm`.
  auto copy = [&](const std::function<void()>& arm) {
    faults.Reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "src.bin") std::filesystem::remove(entry.path());
    }
    std::ofstream("old.bak") << "earlier backup";
    arm();
    return CopyWholeFile("src.bin", "old.bak");
  };
  const int writes = faults.writes();
  const int directory_flushes = faults.directory_flushes();
  ASSERT_EQ(copy([] {}), 0);
  const int copy_writes = faults.writes() - writes;
  const int copy_directory_flushes = faults.directory_flushes() - directory_flushes;
  ASSERT_GT(copy_writes, 2);
  ASSERT_EQ(copy_directory_flushes, 2);  // the temporary file's name, then the rename's

  struct Cut {
    std::string name;
    std::function<void()> arm;
  };
  // A copy that has answered stays whole whatever the crash after it.
  const FaultInjectingFileSystem::CutImage done = faults.SaveCut();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    faults.RestoreCut(done);
    faults.LoseUnflushedWritesAtRandom(seed);
    EXPECT_EQ(Contents("old.bak"), bytes) << "a crash after the copy, outcome seed " << seed;
  }
  std::vector<Cut> cuts;
  for (int k = 1; k <= copy_writes; ++k) {
    cuts.push_back({"as write " + std::to_string(k) + " lands", [&faults, k] { faults.CutPowerRightAfterWrite(k); }});
  }
  for (int d = 1; d <= copy_directory_flushes; ++d) {
    cuts.push_back({"at directory flush " + std::to_string(d), [&faults, d] { faults.CutPowerAtDirectoryFlush(d); }});
  }
  const uint64_t outcomes = std::getenv("VANTROSE_SOAK") != nullptr ? 60 : 6;
  int earlier = 0, copied = 0;
  for (const Cut& cut : cuts) {
    copy(cut.arm);
    EXPECT_TRUE(faults.power_off()) << cut.name;
    const FaultInjectingFileSystem::CutImage image = faults.SaveCut();
    for (uint64_t seed = 1; seed <= outcomes; ++seed) {
      SCOPED_TRACE("power cut " + cut.name + ", outcome seed " + std::to_string(seed));
      faults.RestoreCut(image);
      faults.LoseUnflushedWritesAtRandom(seed);
      EXPECT_EQ(Contents("src.bin"), bytes);
      const std::string target = Contents("old.bak");
      if (target == bytes) {
        ++copied;
      } else {
        EXPECT_EQ(target, "earlier backup") << target.size() << " bytes";
        ++earlier;
      }
    }
  }
  faults.Reset();
  // The rename is lost or kept at the cut before its directory's flush.
  EXPECT_GT(earlier, 0);
  EXPECT_GT(copied, 0);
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
