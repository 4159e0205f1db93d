// The run time's clock and waits.
#pragma once

#include <cstdint>

namespace vantrose {

// A steady clock in hundredths of a second (it never goes back; its zero is
// arbitrary). Wraps at 2^32.
uint32_t ClockHundredths();

// The local date and time as a count of seconds: seconds since 1970-01-01
// 00:00 of the local time zone (the wall clock as the user reads it).
// Wraps at 2^32.
uint32_t LocalTimeSeconds();

// Sleeps for `milliseconds`, resuming after signals until the time is up.
void WaitMilliseconds(uint32_t milliseconds);

}  // namespace vantrose
