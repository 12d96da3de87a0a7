// The summary that ends every complete run, and the run's totals it shows.
#ifndef TWINEX_RUN_SUMMARY_H_
#define TWINEX_RUN_SUMMARY_H_

#include <cstdint>

#include "catalogue/loader.h"
#include "console/console.h"
#include "search/search_options.h"

namespace twinex {

// Run-wide counters; they only grow. Sizes and counts are 64-bit so that
// large collections are counted in full.
struct RunTotals {
  int32_t start_time = 0;
  int64_t memory_allocated = 0;
  LoadTotals load;
  SearchTotals search;
  uint64_t errors_found = 0;
  uint64_t near_groups = 0;   // --near: groups of textures that look alike
  uint64_t near_members = 0;  // and the textures in them
  bool sets_shown = false;            // --sets: the findings were shown as sets
  uint64_t identical_sets = 0;        // the identical sets shown
  uint64_t identical_set_members = 0;  // and the textures in them
};

// Writes the summary block (without the duplicate lines after -l; with
// the identical sets where they were shown, and the look-alike groups
// after --near), the memory total and the elapsed
// time up to `end_time`; the report ends there, without a line break.
void write_summary(const RunTotals& totals, bool list_only, bool near, int32_t end_time,
                   Console& console);

// Tenths of a second from `start` to `end`, two times of day; a run that
// passes midnight gets one day added.
int32_t elapsed_tenths(int32_t start, int32_t end);

// The wasted-bytes estimate: a quarter of the duplicate bytes (rounded
// down), times five.
uint64_t wasted_bytes_estimate(uint64_t duplicate_bytes);

}  // namespace twinex

#endif  // TWINEX_RUN_SUMMARY_H_
