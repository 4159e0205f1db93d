// Coalesced writes: runs of neighbouring writes become one write of the
// file, with the same bytes at the same places.
#include "engine/storage/coalesced_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/storage/os_file.h"
#include "platform/fault_injection.h"
#include "tests/support/files.h"

namespace vantrose::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kReadWriteShared = OPEN_READ_WRITE | OPEN_DENY_NONE;

// An empty file opened through a file system that counts and fails writes.
class CoalescedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("coalesced.vnt");
    WriteBytes(path_, {});
    ASSERT_EQ(OsOpen(file_, path_, kReadWriteShared, ""), 0);
  }

  ScratchDir dir_;
  std::string path_;
  FaultInjectingFileSystem faults_;
  ScopedFileSystem use_{faults_};
  OsFile file_;
};

// One write of a case: offset and length in 64-byte blocks.
struct BlockWrite {
  uint64_t block;
  size_t blocks;
};

struct WriteOrderCase {
  const char* name;
  std::vector<BlockWrite> writes;
  int os_writes;  // writes of the file, up to and including the Flush
};

// The file as writing each of `writes` alone, in order, leaves it; write i
// fills its blocks with 'A' + i.
Bytes WrittenOneByOne(const std::vector<BlockWrite>& writes) {
  Bytes file;
  for (size_t i = 0; i < writes.size(); ++i) {
    const size_t end = (writes[i].block + writes[i].blocks) * 64;
    if (file.size() < end) file.resize(end, 0);
    std::fill(file.begin() + writes[i].block * 64, file.begin() + end, uint8_t('A' + i));
  }
  return file;
}

// Streams of writes, each one block at a time upwards from block 100 * s,
// one write of every stream in turn, for two rounds.
std::vector<BlockWrite> InterleavedStreams(size_t streams) {
  std::vector<BlockWrite> writes;
  for (uint64_t round = 0; round < 2; ++round) {
    for (uint64_t s = 0; s < streams; ++s) writes.push_back({100 * s + round, 1});
  }
  return writes;
}

TEST_F(CoalescedWritesTest, RunsJoinUpAndDownAndLeaveTheBytesOfWritesMadeOneByOne) {
  constexpr int kRuns = int(CoalescedWrites::kMaxRuns);
  const WriteOrderCase cases[] = {
      {"upwards", {{0, 2}, {2, 1}, {3, 4}}, 1},
      {"downwards, as a zone pushed up moves", {{8, 2}, {6, 2}, {2, 4}}, 1},
      {"both ways", {{8, 2}, {10, 2}, {6, 2}, {12, 1}, {4, 2}}, 1},
      {"one run up, one down, interleaved", {{0, 1}, {100, 1}, {1, 1}, {99, 1}, {2, 1}, {98, 1}}, 2},
      {"a gap", {{0, 1}, {2, 1}}, 2},
      {"over pending bytes: those go first", {{0, 2}, {1, 2}}, 2},
      {"joins one run, over another", {{0, 2}, {4, 2}, {2, 3}}, 2},
      {"as many streams as runs", InterleavedStreams(kRuns), kRuns},
      // The run left longest goes each time a new one starts.
      {"a stream more than runs", InterleavedStreams(kRuns + 1), 2 * (kRuns + 1)},
  };
  for (const WriteOrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path_, {});
    const int before = faults_.writes();
    CoalescedWrites writes(file_);
    for (size_t i = 0; i < c.writes.size(); ++i) {
      const Bytes bytes(c.writes[i].blocks * 64, uint8_t('A' + i));
      writes.Write(c.writes[i].block * 64, bytes.data(), bytes.size());
    }
    writes.Flush();
    EXPECT_EQ(faults_.writes() - before, c.os_writes);
    EXPECT_EQ(ReadBytes(path_), WrittenOneByOne(c.writes));
  }
}

TEST_F(CoalescedWritesTest, AReadOfPendingBytesSendsTheirRunFirst) {
  const Bytes high(128, 'h'), low(128, 'l');
  CoalescedWrites writes(file_);
  writes.Write(512, high.data(), high.size());
  writes.Write(384, low.data(), low.size());  // the run now starts at 384
  writes.FlushIfOverlapping(640, 64);         // past its end
  writes.FlushIfOverlapping(320, 64);         // before its start
  EXPECT_EQ(faults_.writes(), 0);
  writes.FlushIfOverlapping(384, 64);  // bytes the run took in front of it
  EXPECT_EQ(faults_.writes(), 1);
  Bytes expected(640, 0);
  std::copy(low.begin(), low.end(), expected.begin() + 384);
  std::copy(high.begin(), high.end(), expected.begin() + 512);
  EXPECT_EQ(ReadBytes(path_), expected);
}

TEST_F(CoalescedWritesTest, ARunStopsAtTheLimitAndAFailureIsTheFilesWriteError) {
  const Bytes block(CoalescedWrites::kRunLimit / 4, 'x');
  CoalescedWrites writes(file_);
  for (uint64_t i = 0; i < 5; ++i) writes.Write(i * block.size(), block.data(), block.size());
  EXPECT_EQ(faults_.writes(), 1);  // the first four blocks fill the pending room
  faults_.FailWrite(1, 112);
  writes.Flush();
  EXPECT_EQ(file_.write_error(), 112);
}

}  // namespace
}  // namespace vantrose::testing
