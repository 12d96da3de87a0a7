/*
 * Counts a local time of day in tenths since midnight, dropping the odd hundredths: 01:02:03.45
 * gives 62 * 600 + 30 + 4 = 37234.
 */
#include "platform/clock.h"

#include <ctime>

namespace twinex {

int32_t clock_tenths(int hours, int minutes, int seconds, int hundredths) {
  return static_cast<int32_t>((hours * 60 + minutes) * 600 + seconds * 10 +
                              hundredths / 10);
}

int32_t read_local_clock_tenths() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const int hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return clock_tenths(local.tm_hour, local.tm_min, local.tm_sec, hundredths);
}

}  // namespace twinex
