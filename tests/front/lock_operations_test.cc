// LOCKfile, LOCKfilesec and UNLOCK between two processes: the lock of one
// keeps the other waiting (without spinning) or refuses it with 32, and a
// second LOCK of the same file is refused silently.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "engine/front/lock_operations.h"
#include "tests/front/open_fixture.h"

namespace vantrose {
namespace {

using Clock = std::chrono::steady_clock;

// Reading and writing, denying nothing: both programs have the file open.
constexpr int32_t kShared = 0x42;
using std::chrono::milliseconds;

// The processor time this process has used.
milliseconds ProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

class LockOperationsTest : public TableOperationsTest {
 protected:
  void SetUp() override {
    TableOperationsTest::SetUp();
    NamedFile file("locked.vnt");
    ASSERT_EQ(Create(file), 0);
  }
  void TearDown() override {
    if (holder_ > 0) Release();
    TableOperationsTest::TearDown();
  }

  // Another process opens the file and locks it; it unlocks after `hold`,
  // or, without one, when Release() tells it to. Answers once it holds the
  // lock. This process has the file open nowhere yet, so the holder's
  // descriptor is its own.
  void LockInAnotherProcess(milliseconds hold = milliseconds(0)) {
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release_), 0);
    holder_ = fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      close(locked[0]);
      close(release_[1]);
      NamedFile file("locked.vnt");
      if (Open(file, kShared) != 0 || Call(op::LOCKfile, file) != 0) _exit(2);
      if (write(locked[1], "L", 1) != 1) _exit(3);
      if (hold.count() > 0) {
        const timespec pause{hold.count() / 1000, (hold.count() % 1000) * 1000000};
        nanosleep(&pause, nullptr);
      } else {
        char byte;
        while (read(release_[0], &byte, 1) > 0) {
        }
      }
      _exit(Call(op::UNLOCK, file) == 0 && Close(file) == 0 ? 0 : 4);
    }
    close(locked[1]);
    close(release_[0]);
    char byte = 0;
    ASSERT_EQ(read(locked[0], &byte, 1), 1) << "the other process could not lock";
    close(locked[0]);
  }
  void Release() {
    close(release_[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder_, &status, 0), holder_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    holder_ = 0;
  }

  pid_t holder_ = 0;
  int release_[2] = {-1, -1};
};

TEST_F(LockOperationsTest, LockWithSecondsGivesUpWith32AfterItsWait) {
  ASSERT_NO_FATAL_FAILURE(LockInAnotherProcess());
  NamedFile file("locked.vnt");
  ASSERT_EQ(Open(file, kShared), 0);
  const auto start = Clock::now();
  EXPECT_EQ(Call(op::LOCKfilesec, file, 0), ERR_FILE_LOCKED);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(kLockSecondsPauseMs - 50)) << "one try, one wait";
  EXPECT_LT(waited, milliseconds(2 * kLockSecondsPauseMs + 500));
  Release();
  EXPECT_EQ(Call(op::LOCKfilesec, file, 0), 0);
  EXPECT_EQ(Close(file), 0);
}

// LOCKfile waits for as long as the other program holds the lock, leaving
// the processor to others meanwhile.
TEST_F(LockOperationsTest, LockWaitsUntilTheOtherProgramUnlocksWithoutSpinning) {
  constexpr milliseconds kHold(600);
  NamedFile file("locked.vnt");
  ASSERT_NO_FATAL_FAILURE(LockInAnotherProcess(kHold));
  ASSERT_EQ(Open(file, kShared), 0);
  const auto start = Clock::now();
  const milliseconds processor_before = ProcessorTime();
  EXPECT_EQ(Call(op::LOCKfile, file), 0);
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  const milliseconds used = ProcessorTime() - processor_before;
  EXPECT_GE(waited, kHold / 2);
  EXPECT_LT(used * 10, waited) << "the wait used " << used.count() << " ms of processor in "
                              << waited.count() << " ms";
  Release();
  EXPECT_EQ(Close(file), 0);
}

TEST_F(LockOperationsTest, SecondLockAndUnlockOfAnUnlockedFilePostNothing) {
  NamedFile file("locked.vnt");
  ASSERT_EQ(Open(file, kShared), 0);
  ASSERT_EQ(Call(op::LOCKfile, file), 0);
  PostError(ERR_FILE_NOT_FOUND);
  EngineEntry(op::LOCKfile, file.file, EngineArgs());  // the error state is not cleared first
  EXPECT_EQ(Errors().code, ERR_FILE_NOT_FOUND);
  EXPECT_EQ(Call(op::UNLOCK, file), 0);
  PostError(ERR_FILE_NOT_FOUND);
  EngineEntry(op::UNLOCK, file.file, EngineArgs());
  EXPECT_EQ(Errors().code, ERR_FILE_NOT_FOUND);
  EXPECT_EQ(Close(file), 0);
}

}  // namespace
}  // namespace vantrose
