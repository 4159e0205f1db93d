// Many processes at once on two files, through the engine entry as
// programs use it: one writer process makes random ADD, PUT and DELETE on
// the first file, each in a transaction (LOGOUT, COMMIT) that also keeps,
// in the second file, a counter record holding the number of records of
// the first and the number of transactions; several reader processes walk
// the first file meanwhile and check that every walk sees a committed
// state: every record whole, as many records as the counter says and as
// RECORDS says. The writer is killed at random moments and started again.
// Writers and readers take LOCK on both files, first one then two, as
// programs that want a consistent view across files do; the engine has to
// keep the rest: caches dropped when another process commits, a killed
// writer's pending log finished or dropped, its control file decided.
//
// Bounded in time: 3 s in an ordinary run, VANTROSE_SOAK_SECONDS (60 by
// default with VANTROSE_SOAK=1) in the soak. It prints transactions per
// second, walks, kills survived and inconsistencies (which fail the test).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "engine/storage/transaction_set.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

constexpr int32_t kReadWriteDenyNone = 0x42;
constexpr int32_t kReadDenyNone = 0x40;
constexpr int kReaders = 3;

// Record layout of the test file: TITLE 0..23, COUNT 24, DATE 28, TIME 32,
// FLAGS 36. A data record of the first file holds its own serial in COUNT
// and in FLAGS a checksum of the 36 bytes before it, so that a reader can
// tell a whole record from a mixed or torn one. The counter record (record
// of the second file, its only record) holds the first file's record count in COUNT, the
// number of committed transactions in DATE and the next serial in TIME.
uint32_t Checksum(const uint8_t* record) {
  uint32_t sum = 2166136261u;
  for (int i = 0; i < 36; ++i) sum = (sum ^ record[i]) * 16777619u;
  return sum;
}
int32_t Word(const TestFile& t, size_t at) {
  int32_t value;
  std::memcpy(&value, t.buffer.data() + at, 4);
  return value;
}
void SetWord(TestFile& t, size_t at, int32_t value) { std::memcpy(t.buffer.data() + at, &value, 4); }

void FillRecord(TestFile& t, int32_t serial, std::mt19937& random) {
  std::fill(t.buffer.begin(), t.buffer.end(), ' ');
  const std::string title = "record " + std::to_string(serial) + " v" + std::to_string(random() % 1000);
  std::memcpy(t.buffer.data(), title.data(), std::min<size_t>(title.size(), 24));
  SetWord(t, 24, serial);
  SetWord(t, 28, static_cast<int32_t>(random()));
  SetWord(t, 32, static_cast<int32_t>(random()));
  SetWord(t, 36, static_cast<int32_t>(Checksum(t.buffer.data())));
}

// A pause between two turns at the locks, as programs make: a process
// taking them back to back would starve the others, which wait by trying
// again.
void Pause(long turn) {
  const timespec pause{0, 200'000 + turn % 4 * 200'000};
  nanosleep(&pause, nullptr);
}

int32_t Call(int32_t operation, TestFile& t, int32_t cell = 0) { return vantrose::Call(operation, t.file, cell); }

// The writer's life: transactions until it is killed. Exits (never
// returns) with a status naming the first step that failed.
[[noreturn]] void RunWriter(uint32_t seed, int32_t counter) {
  NamedFile one("one.vnt"), two("sub/two.vnt");
  one.file.attributes = two.file.attributes = 0;
  std::mt19937 random(seed);
  if (Call(op::OPEN, one, kReadWriteDenyNone) != 0 || Call(op::OPEN, two, kReadWriteDenyNone) != 0) _exit(2);
  for (;;) {
    if (Call(op::LOCKfile, one) != 0 || Call(op::LOCKfile, two) != 0) _exit(3);
    if (Call(op::LOGOUT, one) != 0 || Call(op::LOGOUT, two) != 0) _exit(4);
    if (Call(op::GETfileptr, two, counter) != 0) _exit(5);
    int32_t records = Word(two, 24);
    const int32_t transactions = Word(two, 28);
    int32_t serial = Word(two, 32);
    const uint32_t choice = random() % 10;
    const int32_t changes = 1 + static_cast<int32_t>(random() % 4);
    for (int32_t c = 0; c < changes; ++c) {
      // PUT or DELETE a record picked by number; ADD when none is there.
      const bool found = records > 0 && choice >= 5 &&
                         Call(op::GETfileptr, one, 1 + static_cast<int32_t>(random() % (serial + 1))) == 0;
      if (found && choice < 8) {
        FillRecord(one, Word(one, 24), random);
        if (Call(op::PUT, one) != 0) _exit(6);
      } else if (found) {
        if (Call(op::DELETE, one) != 0) _exit(7);
        --records;
      } else {
        FillRecord(one, serial++, random);
        if (Call(op::ADD, one) != 0) _exit(8);
        ++records;
      }
    }
    SetWord(two, 24, records);
    SetWord(two, 28, transactions + 1);
    SetWord(two, 32, serial);
    if (Call(op::PUT, two) != 0) _exit(9);
    if (Call(op::COMMIT, one) != 0 || Call(op::COMMIT, two) != 0) _exit(10);
    if (Call(op::UNLOCK, two) != 0 || Call(op::UNLOCK, one) != 0) _exit(11);
    Pause(transactions);
  }
}

// A reader's life: walks until `deadline`. Writes "walks problems" to
// `report` and exits 0; a problem is also described on standard error.
[[noreturn]] void RunReader(int32_t counter, std::chrono::steady_clock::time_point deadline,
                            const std::string& report) {
  NamedFile one("one.vnt"), two("sub/two.vnt");
  one.file.attributes = two.file.attributes = 0;
  long walks = 0, problems = 0;
  int32_t last_transactions = 0;
  auto problem = [&](const std::string& what) {
    if (++problems <= 5) std::fprintf(stderr, "reader %d, walk %ld: %s\n", getpid(), walks, what.c_str());
  };
  if (Call(op::OPEN, one, kReadDenyNone) != 0 || Call(op::OPEN, two, kReadDenyNone) != 0) _exit(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Call(op::LOCKfile, one) != 0 || Call(op::LOCKfile, two) != 0) {
      problem("LOCK failed with " + std::to_string(Errors().code));
      break;
    }
    if (int32_t rc = Call(op::GETfileptr, two, counter); rc != 0) problem("the counter reads " + std::to_string(rc));
    const int32_t expected = Word(two, 24), transactions = Word(two, 28);
    if (transactions < last_transactions) problem("the transactions went back");
    last_transactions = transactions;
    int32_t walked = 0;
    int32_t rc = Call(op::SETfile, one);
    while (rc == 0 && (rc = Call(op::NEXT, one)) == 0) {
      ++walked;
      if (static_cast<uint32_t>(Word(one, 36)) != Checksum(one.buffer.data())) problem("a record is not whole");
    }
    if (rc != ERR_RECORD_NOT_AVAILABLE) problem("the walk ended with " + std::to_string(rc));
    if (walked != expected) {
      problem("walked " + std::to_string(walked) + " records, the counter says " + std::to_string(expected));
    }
    if (const int32_t counted = Result(op::RECORDSfile, one.file); counted != expected) {
      problem("RECORDS says " + std::to_string(counted) + ", the counter " + std::to_string(expected));
    }
    if (Call(op::UNLOCK, two) != 0 || Call(op::UNLOCK, one) != 0) problem("UNLOCK failed");
    ++walks;
    Pause(walks);
  }
  std::ofstream(report) << walks << ' ' << problems << '\n';
  _exit(0);
}

class ManyProcessesTest : public TransactionFilesTest {};

TEST_F(ManyProcessesTest, ReadersSeeOnlyCommittedStatesWhileAWriterIsKilledAndRestarted) {
  int seconds = 3;
  if (const char* soak = std::getenv("VANTROSE_SOAK"); soak != nullptr) {
    const char* asked = std::getenv("VANTROSE_SOAK_SECONDS");
    seconds = asked != nullptr ? std::atoi(asked) : 60;
  }
  int32_t counter = 0;  // the counter record's number
  {
    NamedFile one("one.vnt"), two("sub/two.vnt");
    ASSERT_EQ(Create(one), 0);
    ASSERT_EQ(Create(two), 0);
    ASSERT_EQ(Open(two), 0);
    std::fill(two.buffer.begin(), two.buffer.end(), ' ');
    SetWord(two, 24, 0);
    SetWord(two, 28, 0);
    SetWord(two, 32, 1);
    ASSERT_EQ(Call(op::ADD, two), 0);
    counter = Result(op::POINTERfile, two.file);
    ASSERT_EQ(Close(two), 0);
  }

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunReader(counter, deadline, (dir_ / ("reader-" + std::to_string(r))).string());
    readers.push_back(child);
  }
  std::mt19937 random(20261213);
  int kills = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) RunWriter(static_cast<uint32_t>(random()), counter);
    const timespec pause{0, long(20'000'000 + random() % 280'000'000)};
    nanosleep(&pause, nullptr);
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself at step " << WEXITSTATUS(status);
    ++kills;
  }
  long walks = 0, problems = 0;
  for (int r = 0; r < kReaders; ++r) {
    int status = 0;
    ASSERT_EQ(waitpid(readers[r], &status, 0), readers[r]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader " << r << " stopped early";
    long reader_walks = 0, reader_problems = 0;
    std::ifstream(dir_ / ("reader-" + std::to_string(r))) >> reader_walks >> reader_problems;
    walks += reader_walks;
    problems += reader_problems;
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The files as the last killed writer left them, opened by a writer.
  NamedFile one("one.vnt"), two("sub/two.vnt");
  one.file.attributes = two.file.attributes = 0;
  ASSERT_EQ(Open(one), 0);
  ASSERT_EQ(Open(two), 0);
  ASSERT_EQ(Call(op::GETfileptr, two, counter), 0);
  const int32_t transactions = Word(two, 28);
  EXPECT_EQ(Result(op::RECORDSfile, one.file), Word(two, 24));
  std::printf("%d s: %d transactions (%.0f a second), %d writers killed, %ld walks by %d readers, "
              "%ld inconsistencies\n",
              seconds, transactions, transactions / elapsed, kills, walks, kReaders, problems);
  EXPECT_GT(transactions, 0);
  EXPECT_GT(walks, 0);
  EXPECT_EQ(problems, 0);
  ASSERT_EQ(Close(one), 0);
  ASSERT_EQ(Close(two), 0);
}

}  // namespace
}  // namespace vantrose
