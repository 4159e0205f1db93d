// Read windows: page images read with their neighbours in one read of the
// file, and never served once the file may hold other bytes there.
#include "engine/storage/read_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/os_file.h"
#include "platform/fault_injection.h"
#include "tests/storage/os_file_test_support.h"

namespace vantrose::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kReadWriteShared = OPEN_READ_WRITE | OPEN_DENY_NONE;
constexpr size_t kWindow = ReadWindows::kWindowSize;

// Byte i of a file made of `blocks` 256-byte blocks: each block different.
Bytes Pattern(size_t blocks, uint8_t salt = 0) {
  Bytes bytes(blocks * 256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 256 * 7 + i % 251 + salt);
  return bytes;
}

// A file of four windows' worth of blocks, opened through a file system
// that counts (and faults) its reads.
class ReadWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("windows.vnt");
    contents_ = Pattern(4 * kWindow / 256);
    WriteBytes(path_, contents_);
    faults_.CountOnly(path_);
    ASSERT_EQ(OsOpen(file_, path_, kReadWriteShared, ""), 0);
  }
  // What OsReadNear answers for `length` bytes at `offset`.
  Bytes Near(uint64_t offset, size_t length) {
    Bytes bytes(length);
    OsReadNearExact(file_, offset, bytes.data(), length);
    return bytes;
  }
  Bytes Expected(uint64_t offset, size_t length) const {
    return Bytes(contents_.begin() + long(offset), contents_.begin() + long(offset + length));
  }

  ScratchDir dir_;
  std::string path_;
  Bytes contents_;
  FaultInjectingFileSystem faults_;
  ScopedFileSystem use_{faults_};
  OsFile file_;
};

TEST_F(ReadWindowsTest, NeighbouringImagesComeFromOneReadOfTheFile) {
  struct Case {
    const char* name;
    uint64_t offset;
    size_t length;
    int reads;  // reads of the file so far
  };
  const Case cases[] = {
      {"a first image", 1024, 512, 1},
      {"its neighbour", 4096, 768, 1},
      {"an image before it in the same window", 512, 256, 1},
      {"another window", kWindow + 512, 1024, 2},
      {"back in the first", kWindow - 1024, 1024, 2},
      {"across a window's end: a window that ends with it", 3 * kWindow - 256, 512, 3},
      {"the last image of the file", 4 * kWindow - 256, 256, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Near(c.offset, c.length), Expected(c.offset, c.length));
    EXPECT_EQ(faults_.reads(), c.reads);
  }
  // Past the end of the file: short, as OsRead answers it.
  Bytes beyond(512);
  EXPECT_EQ(OsReadNear(file_, 4 * kWindow - 256, beyond.data(), beyond.size()), 256u);
  EXPECT_EQ(CorruptionCode([&] { Near(4 * kWindow, 256); }), CHECK_SHORT_READ);
}

TEST_F(ReadWindowsTest, WritesTruncationAndDropsOfTheCacheAreSeenByTheNextRead) {
  Near(0, 256);
  const int reads = faults_.reads();
  // A write of this handle over bytes a window holds.
  Bytes written = Pattern(2, 99);
  OsWrite(file_, 2048, written.data(), written.size());
  EXPECT_EQ(Near(2048, 512), written);
  EXPECT_EQ(faults_.reads(), reads + 1);
  // A write of another handle: seen once the windows are forgotten, as the
  // page cache forgets them when it drops its pages.
  {
    OsFile other;
    ASSERT_EQ(OsOpen(other, path_, kReadWriteShared, ""), 0);
    written = Pattern(1, 55);
    OsWrite(other, 8192, written.data(), written.size());
  }
  OsForgetReadWindows(file_);
  EXPECT_EQ(Near(8192, 256), written);
  // Cut short: nothing read before the cut is served past it.
  OsTruncate(file_, 4096);
  EXPECT_EQ(CorruptionCode([&] { Near(8192, 256); }), CHECK_SHORT_READ);
}

// A read that went wrong fills a whole window with the bytes of another
// place; the report of what it brought must not leave them to be served to
// the next look, which reads the disk again as it did page by page.
TEST_F(ReadWindowsTest, AfterACorruptionReportTheDiskIsReadAgain) {
  faults_.FaultRead(1, ReadFault::Misdirected(int64_t(kWindow)));
  EXPECT_EQ(Near(1024, 256), Expected(kWindow + 1024, 256));
  CorruptionCode([] { ReportCorruption(CHECK_PAGE_HOME_OFFSET); });
  EXPECT_EQ(Near(1024, 256), Expected(1024, 256));
  EXPECT_EQ(faults_.reads(), 2);
}

// A window deciphers block by block as each write enciphered.
TEST_F(ReadWindowsTest, AnEncipheredFileReadsAsWritten) {
  OsFile secret;
  const std::string path = dir_.File("secret.vnt");
  WriteBytes(path, {});
  ASSERT_EQ(OsOpen(secret, path, kReadWriteShared, "Password"), 0);
  Bytes plain = Pattern(40);
  Bytes buffer = plain;
  OsWrite(secret, 0, buffer.data(), buffer.size());
  for (const uint64_t offset : {uint64_t{512}, uint64_t{4096}, uint64_t{512 + 256}}) {
    Bytes read(512);
    OsReadNearExact(secret, offset, read.data(), read.size());
    EXPECT_EQ(read, Bytes(plain.begin() + long(offset), plain.begin() + long(offset + 512)));
  }
}

}  // namespace
}  // namespace vantrose::testing
