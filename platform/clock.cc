/*
 * Wraps POSIX time calls: a monotonic hundredths counter, local wall-clock seconds, and a sleep
 * that outlasts signals.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace vantrose {

uint32_t ClockHundredths() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Keeping only the low 32 bits makes it wrap about every 497 days.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 100 +
                               static_cast<uint64_t>(now.tv_nsec) / 10000000);
}

uint32_t LocalTimeSeconds() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff);
}

void WaitMilliseconds(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep leaves the unslept rest in `left`, so an interrupted wait resumes with just that.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace vantrose
