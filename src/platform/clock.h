// Time of day for timing a run.
//
// The run is timed with two readings of the local wall clock, in tenths of
// a second since midnight. The formula is kept apart from the system call
// so that it can be checked on its own.
#ifndef TWINEX_PLATFORM_CLOCK_H_
#define TWINEX_PLATFORM_CLOCK_H_

#include <cstdint>

namespace twinex {

// (hours * 60 + minutes) * 600 + seconds * 10 + hundredths / 10: a value
// from 0 to 863999 for a valid time of day.
int32_t clock_tenths(int hours, int minutes, int seconds, int hundredths);

// The local time of day now, in tenths of a second since midnight.
int32_t read_local_clock_tenths();

// A source of clock readings; runs use the local clock, tests inject their own.
using ClockSource = int32_t (*)();

}  // namespace twinex

#endif  // TWINEX_PLATFORM_CLOCK_H_
