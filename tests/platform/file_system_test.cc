#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/os_error.h"
#include "tests/support/files.h"
#include "tests/support/ordinary_account.h"

namespace vantrose {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(OsErrorMapping, PosixErrorsTakeTheirWindowsNumbers) {
  const std::pair<int, int32_t> cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3},       {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},    {EROFS, 5},         {EAGAIN, 33},  {ENOSPC, 112}, {EDQUOT, 112},
      {ENAMETOOLONG, 123}, {EIO, 1117},  {EEXIST, 80},  {EINVAL, 87},
  };
  for (auto [error, number] : cases) EXPECT_EQ(OsErrorFromErrno(error), number) << error;
  // Anything else is still a failure.
  EXPECT_NE(OsErrorFromErrno(0), 0);
  EXPECT_NE(OsErrorFromErrno(EPROTO), 0);
}

class FileSystemTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  Bytes Contents(const std::string& name) const { return testing::ReadBytes(Path(name)); }
  FileHandle OpenRW(FileSystem& fs, const std::string& name, bool create = true) {
    FileOpenRequest request;
    request.write = true;
    if (create) request.create = kNewFilePermissions;
    FileHandle handle = kNoFile;
    EXPECT_EQ(fs.Open(Path(name), request, &handle), 0);
    return handle;
  }
  void Write(FileSystem& fs, FileHandle handle, uint64_t offset, const Bytes& bytes) {
    size_t done = 0;
    EXPECT_EQ(fs.WriteAt(handle, offset, bytes.data(), bytes.size(), &done), 0);
  }

  testing::ScratchDir scratch_;
  const std::string& dir_ = scratch_.path();
};

TEST_F(FileSystemTest, NativeOpenAccessAndErrors) {
  FileSystem& fs = NativeFileSystem();
  FileHandle handle = kNoFile;
  FileOpenRequest read_only;
  EXPECT_EQ(fs.Open(Path("missing"), read_only, &handle), 2);
  EXPECT_EQ(LastOsErrorNumber(), 2);
  EXPECT_EQ(fs.Open(Path("nowhere/missing"), read_only, &handle), 3);
  EXPECT_EQ(fs.Open(dir_, read_only, &handle), 5);  // a directory is no file
  EXPECT_EQ(handle, kNoFile);

  FileHandle writer = OpenRW(fs, "data");
  Write(fs, writer, 100, Bytes(28, 'w'));
  uint64_t size = 0;
  EXPECT_EQ(fs.FileSize(writer, &size), 0);
  EXPECT_EQ(size, 128u);

  // Access that was not asked for is refused, even on a writable descriptor.
  ASSERT_EQ(fs.Open(Path("data"), read_only, &handle), 0);
  size_t done = 0;
  Bytes block(16, 'x');
  EXPECT_EQ(fs.WriteAt(handle, 0, block.data(), block.size(), &done), 5);
  EXPECT_EQ(fs.Truncate(handle, 0), 5);
  Bytes back(200);
  EXPECT_EQ(fs.ReadAt(handle, 96, back.data(), back.size(), &done), 0);
  EXPECT_EQ(done, 32u);  // up to the end of the file
  EXPECT_EQ(fs.Close(handle), 0);
  EXPECT_EQ(fs.Close(handle), 6);  // no longer open
  EXPECT_EQ(fs.Close(writer), 0);
  EXPECT_EQ(fs.Delete(Path("data")), 0);
  EXPECT_EQ(fs.Delete(Path("data")), 2);
}

// Folders, files in use, files that allow reading alone and files that may
// not be read are all "access denied" (5); the refusal says which, from the
// system's own answer. Permissions are checked as an ordinary account (root
// may open anything).
TEST(FileRefusalTest, ARefusedOpenSaysWhatItMet) {
  testing::AccountScratchDir scratch;
  const std::string readable = scratch.File("readable"), hidden = scratch.File("hidden"),
                    in_use = scratch.File("in-use");
  for (const auto& [path, mode] :
       {std::pair{readable, 0444}, std::pair{hidden, 0000}, std::pair{in_use, 0644}}) {
    testing::WriteBytes(path, {1, 2, 3});
    ASSERT_TRUE(testing::HandOver(path, static_cast<mode_t>(mode)));
  }
  const int failed_case = testing::RunAsOrdinaryAccount([&] {
    FileSystem& fs = NativeFileSystem();
    FileOpenRequest read, write, deny_write;
    write.write = true;
    deny_write.share_write = false;
    FileHandle holder = kNoFile;
    if (fs.Open(in_use, write, &holder) != 0) return 100;
    struct Case {
      std::string path;
      FileOpenRequest request;
      int32_t error;
      OpenRefusal refusal;
    };
    const Case cases[] = {
        {scratch.path(), read, 5, OpenRefusal::kFolder},
        {scratch.path(), write, 5, OpenRefusal::kFolder},
        {readable, write, 5, OpenRefusal::kReadOnly},
        {hidden, write, 5, OpenRefusal::kNoAccess},
        {hidden, read, 5, OpenRefusal::kNoAccess},
        {in_use, deny_write, 32, OpenRefusal::kInUse},
        {scratch.File("missing"), read, 2, OpenRefusal::kNone},
        {readable, read, 0, OpenRefusal::kNone},  // a success leaves no refusal behind
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      SetLastOpenRefusal(OpenRefusal::kFolder);
      FileHandle handle = kNoFile;
      if (fs.Open(cases[i].path, cases[i].request, &handle) != cases[i].error ||
          LastOpenRefusal() != cases[i].refusal) {
        return static_cast<int>(i + 1);
      }
      if (handle != kNoFile) fs.Close(handle);
    }
    return 0;
  });
  EXPECT_EQ(failed_case, 0) << "the case that failed, counted from 1";
}

// A file is made with the permissions asked for, narrowed by the umask as a
// copy's are; an existing file keeps its own.
TEST_F(FileSystemTest, ACreatedFileHasThePermissionsAskedForUnderTheUmask) {
  struct Case {
    uint32_t asked;
    mode_t umask;
    uint32_t made;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0644, 022, 0644}, {0640, 077, 0600},
      {0666, 027, 0640}, {0400, 022, 0400}, {04755, 022, 0755},  // no set-user bit
  };
  FileSystem& fs = NativeFileSystem();
  const mode_t saved = umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    umask(c.umask);
    const std::string path = Path("made");
    FileOpenRequest request;
    request.write = true;
    request.create = FilePermissions{c.asked};
    FileHandle handle = kNoFile;
    ASSERT_EQ(fs.Open(path, request, &handle), 0);
    FilePermissions permissions;
    EXPECT_EQ(fs.PermissionsOf(path, &permissions), 0);
    EXPECT_EQ(permissions.bits, c.made);
    EXPECT_EQ(fs.Close(handle), 0);
    // Opened again with other permissions, the existing file keeps its own.
    request.create = FilePermissions{0666};
    umask(0);
    ASSERT_EQ(fs.Open(path, request, &handle), 0);
    EXPECT_EQ(fs.PermissionsOf(path, &permissions), 0);
    EXPECT_EQ(permissions.bits, c.made);
    EXPECT_EQ(fs.Close(handle), 0);
    EXPECT_EQ(fs.Delete(path), 0);
  }
  umask(saved);
  FilePermissions permissions;
  EXPECT_EQ(fs.PermissionsOf(Path("missing"), &permissions), 2);
}

TEST_F(FileSystemTest, NativeLocksConflictBetweenHandlesOnly) {
  FileSystem& fs = NativeFileSystem();
  FileHandle a = OpenRW(fs, "locks");
  FileHandle b = OpenRW(fs, "locks");
  const uint64_t far = 0x80000000u;  // beyond the end of the file
  EXPECT_EQ(fs.LockRange(a, far, 1023), 0);
  EXPECT_EQ(fs.LockRange(a, far + 5, 1), 0);  // same handle: no conflict
  EXPECT_EQ(fs.LockRange(b, far + 1022, 1), 33);
  EXPECT_EQ(LastOsErrorNumber(), 33);
  EXPECT_EQ(fs.LockRange(b, far + 1023, 1), 0);
  EXPECT_EQ(fs.UnlockRange(a, far, 1023), 0);
  EXPECT_EQ(fs.LockRange(b, far + 1022, 1), 0);
  // Closing a handle ends its locks.
  EXPECT_EQ(fs.LockRange(a, far + 2000, 1), 0);
  EXPECT_EQ(fs.Close(a), 0);
  EXPECT_EQ(fs.LockRange(b, far + 2000, 1), 0);
  EXPECT_EQ(fs.Close(b), 0);
}

// A misdirected write lands elsewhere and reports success; with CountOnly,
// writes of other files are neither counted nor faulted.
TEST_F(FileSystemTest, MisdirectsTheChosenWriteOfTheChosenFile) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "misdirected");
  FileHandle other = OpenRW(faults, "other");
  Write(faults, handle, 0, Bytes(1024, 'a'));
  faults.CountOnly(Path("misdirected"));
  faults.MisdirectWrite(2, 512);
  Write(faults, other, 0, Bytes(256, 'o'));  // not counted
  Write(faults, handle, 0, Bytes(256, 'b'));
  Write(faults, handle, 0, Bytes(256, 'c'));  // lands at 512
  Write(faults, handle, 256, Bytes(256, 'd'));  // later writes land where they are sent
  EXPECT_EQ(faults.writes(), 4);
  Bytes expected(256, 'b');
  expected.insert(expected.end(), 256, 'd');
  expected.insert(expected.end(), 256, 'c');
  expected.insert(expected.end(), 256, 'a');
  EXPECT_EQ(Contents("misdirected"), expected);
  EXPECT_EQ(Contents("other"), Bytes(256, 'o'));
  EXPECT_EQ(faults.Close(handle), 0);
  EXPECT_EQ(faults.Close(other), 0);
}

TEST_F(FileSystemTest, FailsTheChosenWriteAndFlush) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "faults");
  faults.FailWrite(2, 112);
  faults.FailFlush(1, 1117);
  Write(faults, handle, 0, Bytes(64, 'a'));
  size_t done = 0;
  Bytes b(64, 'b');
  EXPECT_EQ(faults.WriteAt(handle, 64, b.data(), b.size(), &done), 112);
  EXPECT_EQ(faults.Flush(handle), 1117);
  Write(faults, handle, 64, Bytes(64, 'c'));  // later writes succeed again
  EXPECT_EQ(faults.Flush(handle), 0);
  EXPECT_EQ(faults.writes(), 3);
  EXPECT_EQ(faults.flushes(), 2);
  Bytes expected(64, 'a');
  expected.insert(expected.end(), 64, 'c');
  EXPECT_EQ(Contents("faults"), expected);
  EXPECT_EQ(faults.Close(handle), 0);
}

// The file "reads" holds 8 KiB whose every byte tells its 256-byte block:
// what a faulted read returns shows where it came from.
TEST_F(FileSystemTest, ReadsGoWrongAsTold) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "reads");
  for (uint8_t block = 0; block < 32; ++block) Write(faults, handle, block * 256u, Bytes(256, block));
  FileHandle other = OpenRW(faults, "other");
  Write(faults, other, 0, Bytes(256, 'o'));

  struct Case {
    const char* name;
    ReadFault fault;
    uint64_t offset;
    int32_t error;
    size_t done;
    uint8_t first_block;  // the block the bytes come from
  };
  const Case cases[] = {
      {"failed", ReadFault::Failed(1117), 1024, 1117, 0, 0},
      {"short", ReadFault::Short(), 1024, 0, 256, 4},
      {"one block on", ReadFault::Misdirected(256), 1024, 0, 512, 5},
      {"4 KiB on", ReadFault::Misdirected(4096), 1024, 0, 512, 20},
      {"one block back", ReadFault::Misdirected(-256), 1024, 0, 512, 3},
      {"back from the start goes on instead", ReadFault::Misdirected(-4096), 0, 0, 512, 16},
      {"on past the end comes back short", ReadFault::Misdirected(4096), 3840, 0, 256, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reads = faults.reads();
    faults.FaultRead(2, c.fault);
    Bytes bytes(512, 0xEE);
    size_t done = 0;
    ASSERT_EQ(faults.ReadAt(handle, c.offset, bytes.data(), bytes.size(), &done), 0);  // the first is sound
    EXPECT_EQ(bytes[0], c.offset / 256);
    EXPECT_EQ(faults.ReadAt(handle, c.offset, bytes.data(), bytes.size(), &done), c.error);
    EXPECT_EQ(done, c.done);
    if (c.done > 0) {
      EXPECT_EQ(bytes[0], c.first_block);
    }
    EXPECT_EQ(faults.ReadAt(handle, c.offset, bytes.data(), bytes.size(), &done), 0);  // later ones too
    EXPECT_EQ(bytes[0], c.offset / 256);
    EXPECT_EQ(faults.reads(), reads + 3);
  }

  // Only the chosen file's reads count; the others pass untouched.
  faults.CountOnly(Path("other"));
  faults.FaultRead(1, ReadFault::Failed(1117));
  Bytes bytes(256);
  size_t done = 0;
  EXPECT_EQ(faults.ReadAt(handle, 0, bytes.data(), bytes.size(), &done), 0);
  EXPECT_EQ(faults.ReadAt(other, 0, bytes.data(), bytes.size(), &done), 1117);

  // Faults at random: the same seed, the same reads go wrong.
  auto faulted_reads = [&](uint64_t seed) {
    faults.Reset();
    faults.FaultReadsAtRandom(seed, 4, ReadFault::Failed(1117));
    std::vector<int> wrong;
    for (int i = 0; i < 64; ++i) {
      if (faults.ReadAt(handle, 0, bytes.data(), bytes.size(), &done) != 0) wrong.push_back(i);
    }
    return wrong;
  };
  const std::vector<int> first = faulted_reads(7);
  EXPECT_EQ(faulted_reads(7), first);
  EXPECT_NE(faulted_reads(8), first);
  EXPECT_GT(first.size(), 4u);
  EXPECT_LT(first.size(), 32u);
  EXPECT_EQ(faults.Close(handle), 0);
  EXPECT_EQ(faults.Close(other), 0);
}

TEST_F(FileSystemTest, PowerCutDropsLaterWritesAndTearsTheOneInFlight) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "cut");
  faults.CutPowerAfterWrites(1, 1);
  Write(faults, handle, 0, Bytes(512, 'a'));   // lands
  Write(faults, handle, 512, Bytes(768, 'b'));  // only its first 256 bytes land
  EXPECT_TRUE(faults.power_off());
  Write(faults, handle, 0, Bytes(512, 'c'));   // acknowledged, dropped
  EXPECT_EQ(faults.Truncate(handle, 0), 0);    // dropped as well
  EXPECT_EQ(faults.Flush(handle), 0);
  Bytes expected(512, 'a');
  expected.insert(expected.end(), 256, 'b');
  EXPECT_EQ(Contents("cut"), expected);

  faults.Reset();
  EXPECT_FALSE(faults.power_off());
  Write(faults, handle, 0, Bytes(64, 'd'));
  EXPECT_EQ(Contents("cut")[0], 'd');
  EXPECT_EQ(faults.Close(handle), 0);
}

TEST_F(FileSystemTest, LosingUnflushedWritesRestoresTheLastFlushedState) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "crash");
  Write(faults, handle, 0, Bytes(1024, 'a'));
  EXPECT_EQ(faults.Flush(handle), 0);
  const Bytes flushed = Contents("crash");

  // Overwrite, grow, cut and overwrite again: none of it is flushed.
  Write(faults, handle, 256, Bytes(256, 'b'));
  Write(faults, handle, 1024, Bytes(2048, 'c'));
  EXPECT_EQ(faults.Truncate(handle, 300), 0);
  Write(faults, handle, 0, Bytes(64, 'd'));
  ASSERT_NE(Contents("crash"), flushed);

  faults.LoseUnflushedWrites();
  EXPECT_EQ(Contents("crash"), flushed);
  EXPECT_TRUE(faults.power_off());
  EXPECT_EQ(faults.Close(handle), 0);

  // Files closed before the crash are restored too.
  faults.Reset();
  handle = OpenRW(faults, "closed");
  Write(faults, handle, 0, Bytes(256, 'e'));
  EXPECT_EQ(faults.Close(handle), 0);
  faults.LoseUnflushedWrites();
  EXPECT_TRUE(Contents("closed").empty());
}

TEST_F(FileSystemTest, ACreatedFileGoesAgainWhenItsDirectoryCannotBeFlushed) {
  FaultInjectingFileSystem faults;
  FileOpenRequest create;
  create.write = true;
  create.create = kNewFilePermissions;
  FileHandle handle = kNoFile;
  faults.FailDirectoryFlush(1, 1117);
  EXPECT_EQ(faults.Open(Path("new"), create, &handle), 1117);
  EXPECT_EQ(handle, kNoFile);
  EXPECT_EQ(LastOsErrorNumber(), 1117);
  EXPECT_FALSE(faults.Exists(Path("new")));

  handle = OpenRW(faults, "new");
  EXPECT_EQ(faults.directory_flushes(), 2);
  EXPECT_EQ(faults.Close(handle), 0);
  // Opening a file that exists makes no name and flushes no directory.
  handle = OpenRW(faults, "new");
  EXPECT_EQ(faults.directory_flushes(), 2);
  EXPECT_EQ(faults.Close(handle), 0);
}

TEST_F(FileSystemTest, ARenameCarriesUnflushedWritesToTheNewName) {
  FaultInjectingFileSystem faults;
  FileHandle handle = OpenRW(faults, "draft");
  Write(faults, handle, 0, Bytes(512, 'a'));
  EXPECT_EQ(faults.Flush(handle), 0);
  Write(faults, handle, 0, Bytes(512, 'b'));
  EXPECT_EQ(faults.Close(handle), 0);
  handle = OpenRW(faults, "final");
  Write(faults, handle, 0, Bytes(64, 'x'));  // unflushed, and replaced below
  EXPECT_EQ(faults.Close(handle), 0);

  EXPECT_EQ(faults.RenameNoReplace(Path("draft"), Path("final")), 80);
  EXPECT_EQ(faults.Rename(Path("draft"), Path("final")), 0);
  faults.LoseUnflushedWrites();
  EXPECT_EQ(Contents("final"), Bytes(512, 'a'));
  EXPECT_FALSE(faults.Exists(Path("draft")));
}

// The crash of a real power cut: flushed bytes stay; each unflushed write
// lands whole, vanishes, or is garbled block by block, independently of the
// others, and the same seed gives the same disk.
TEST_F(FileSystemTest, ARandomCrashLandsLosesOrGarblesEachUnflushedWrite) {
  constexpr size_t kBlock = 256;
  // Flushed: four blocks of 'a' and one of 'z'. Unflushed: 'b' over the
  // four, then 'c' over the second; the power goes off as that lands, so
  // the flush and the write after it never reach the disk.
  FaultInjectingFileSystem faults;
  std::optional<FaultInjectingFileSystem::CutImage> cut;
  auto crash = [&](uint64_t seed) {
    faults.Reset();
    std::remove(Path("disk").c_str());
    FileHandle handle = OpenRW(faults, "disk");
    Bytes flushed(4 * kBlock, 'a');
    flushed.insert(flushed.end(), kBlock, 'z');
    Write(faults, handle, 0, flushed);
    EXPECT_EQ(faults.Flush(handle), 0);
    faults.CutPowerRightAfterWrite(2);
    Write(faults, handle, 0, Bytes(4 * kBlock, 'b'));
    Write(faults, handle, kBlock, Bytes(kBlock, 'c'));
    EXPECT_TRUE(faults.power_off());
    EXPECT_EQ(faults.Flush(handle), 0);
    Write(faults, handle, 0, Bytes(kBlock, 'x'));
    EXPECT_EQ(faults.Close(handle), 0);
    cut = faults.SaveCut();
    faults.LoseUnflushedWritesAtRandom(seed);
    return Contents("disk");
  };
  // The same cut drawn again from its saved image.
  auto crash_again = [&](uint64_t seed) {
    faults.RestoreCut(*cut);
    faults.LoseUnflushedWritesAtRandom(seed);
    return Contents("disk");
  };
  // What each block holds: one byte repeated, or 0 for noise.
  auto blocks_of = [&](const Bytes& disk) {
    std::string blocks;
    for (size_t at = 0; at + kBlock <= disk.size(); at += kBlock) {
      const bool uniform = std::all_of(disk.begin() + at, disk.begin() + at + kBlock,
                                       [&](uint8_t b) { return b == disk[at]; });
      blocks += uniform ? char(disk[at]) : '?';
    }
    return blocks;
  };
  bool whole = false, none = false, noise = false, stayed = false, later_alone = false;
  crash(0);
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Bytes disk = crash_again(seed);
    ASSERT_EQ(disk.size(), 5 * kBlock);
    const std::string blocks = blocks_of(disk);
    EXPECT_EQ(blocks[4], 'z');
    for (size_t b : {0, 2, 3}) EXPECT_NE(blocks[b], 'c') << blocks;  // 'c' went to block 1
    EXPECT_EQ(blocks.find_first_not_of("abcz?"), std::string::npos) << blocks;
    whole = whole || blocks == "bbbbz" || blocks == "bcbbz";
    none = none || blocks == "aaaaz";
    noise = noise || blocks.find('?') != std::string::npos;
    stayed = stayed || (blocks.find('a') != std::string::npos && blocks.find('b') != std::string::npos);
    later_alone = later_alone || blocks == "acaaz";
    if (seed <= 3) {
      EXPECT_EQ(crash(seed), disk);  // the same seed, the same disk
    }
  }
  EXPECT_TRUE(whole);
  EXPECT_TRUE(none);
  EXPECT_TRUE(noise);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(later_alone);
}

// A name made since its directory was last flushed may be lost in the crash:
// a created file vanishes, a renamed one keeps its old name and the file it
// replaced comes back. Once the directory is flushed the names stay.
TEST_F(FileSystemTest, ARandomCrashMayUndoNamesItsDirectoryDidNotFlush) {
  bool created_lost = false, created_kept = false, rename_lost = false, rename_kept = false;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    for (bool flush_directory : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (flush_directory ? ", flushed" : ""));
      for (const char* name : {"fresh", "draft", "final"}) std::remove(Path(name).c_str());
      FaultInjectingFileSystem faults;
      FileHandle handle = OpenRW(faults, "final");  // Open flushes the directory
      Write(faults, handle, 0, Bytes(300, 'o'));
      EXPECT_EQ(faults.Flush(handle), 0);
      EXPECT_EQ(faults.Close(handle), 0);
      FileOpenRequest create;
      create.write = true;
      create.create = kNewFilePermissions;
      bool created = false;
      for (const char* name : {"fresh", "draft"}) {
        ASSERT_EQ(faults.OpenFile(Path(name), create, &handle, &created), 0);
        EXPECT_TRUE(created);
        Write(faults, handle, 0, Bytes(100, name[0]));
        EXPECT_EQ(faults.Flush(handle), 0);
        EXPECT_EQ(faults.Close(handle), 0);
      }
      EXPECT_EQ(faults.Rename(Path("draft"), Path("final")), 0);
      if (flush_directory) {
        EXPECT_EQ(faults.FlushDirectoryOf(Path("final")), 0);
      }
      faults.LoseUnflushedWritesAtRandom(seed);

      const bool fresh = faults.Exists(Path("fresh"));
      if (fresh) {
        EXPECT_EQ(Contents("fresh"), Bytes(100, 'f'));
      }
      const Bytes final_bytes = Contents("final");
      const bool renamed = final_bytes == Bytes(100, 'd');
      if (renamed) {
        EXPECT_FALSE(faults.Exists(Path("draft")));
      } else {
        // The rename is undone, and so is the create of "draft" or not.
        EXPECT_EQ(final_bytes, Bytes(300, 'o'));
        if (faults.Exists(Path("draft"))) {
          EXPECT_EQ(Contents("draft"), Bytes(100, 'd'));
        }
      }
      if (flush_directory) {
        EXPECT_TRUE(fresh);
        EXPECT_TRUE(renamed);
      } else {
        (fresh ? created_kept : created_lost) = true;
        (renamed ? rename_kept : rename_lost) = true;
      }
    }
  }
  EXPECT_TRUE(created_lost);
  EXPECT_TRUE(created_kept);
  EXPECT_TRUE(rename_lost);
  EXPECT_TRUE(rename_kept);
}

// Once the power is off no name reaches the disk: a rename or create the
// dying process still makes is undone by every crash, a delete does
// nothing. A cut saved with its unflushed names and drawn again loses them
// as the first draw did.
TEST_F(FileSystemTest, NamesMadeWithThePowerOffNeverLastAndACutKeepsItsNames) {
  struct Case {
    const char* name;
    bool random;
  } cases[] = {{"losing every unflushed write", false}, {"at random", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"old", "draft", "late", "final"}) std::remove(Path(name).c_str());
    FaultInjectingFileSystem faults;
    FileHandle handle = OpenRW(faults, "old");
    Write(faults, handle, 0, Bytes(100, 'o'));
    EXPECT_EQ(faults.Flush(handle), 0);
    EXPECT_EQ(faults.Close(handle), 0);
    handle = OpenRW(faults, "draft");
    Write(faults, handle, 0, Bytes(100, 'd'));
    EXPECT_EQ(faults.Flush(handle), 0);
    EXPECT_EQ(faults.Close(handle), 0);
    faults.CutPowerAtDirectoryFlush(1);
    EXPECT_EQ(faults.Rename(Path("draft"), Path("old")), 0);
    EXPECT_EQ(faults.FlushDirectoryOf(Path("old")), 0);
    EXPECT_TRUE(faults.power_off());
    handle = OpenRW(faults, "late");
    EXPECT_EQ(faults.Close(handle), 0);
    EXPECT_EQ(faults.Rename(Path("late"), Path("final")), 0);
    EXPECT_EQ(faults.Delete(Path("old")), 0);
    EXPECT_TRUE(faults.Exists(Path("old")));
    if (!c.random) {
      faults.LoseUnflushedWrites();
      EXPECT_EQ(Contents("old"), Bytes(100, 'd'));
      EXPECT_FALSE(faults.Exists(Path("draft")));
    } else {
      const FaultInjectingFileSystem::CutImage cut = faults.SaveCut();
      bool renamed = false, kept = false;
      for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        faults.RestoreCut(cut);
        faults.LoseUnflushedWritesAtRandom(seed);
        const Bytes first = Contents("old");
        faults.RestoreCut(cut);
        faults.LoseUnflushedWritesAtRandom(seed);
        EXPECT_EQ(Contents("old"), first);
        EXPECT_EQ(faults.Exists(Path("draft")), first == Bytes(100, 'o'));
        (first == Bytes(100, 'd') ? renamed : kept) = true;
        EXPECT_TRUE(first == Bytes(100, 'd') || first == Bytes(100, 'o'));
        EXPECT_FALSE(faults.Exists(Path("late")));
        EXPECT_FALSE(faults.Exists(Path("final")));
      }
      EXPECT_TRUE(renamed);
      EXPECT_TRUE(kept);
    }
    EXPECT_FALSE(faults.Exists(Path("late")));
    EXPECT_FALSE(faults.Exists(Path("final")));
  }
}

TEST(Clock, CountsHundredthsAndWaits) {
  uint32_t before = ClockHundredths();
  auto start = std::chrono::steady_clock::now();
  WaitMilliseconds(50);
  auto waited = std::chrono::steady_clock::now() - start;
  uint32_t after = ClockHundredths();
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_GE(after - before, 4u);
  EXPECT_LE(after - before, 100u);
}

}  // namespace
}  // namespace vantrose
