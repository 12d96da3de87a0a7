// The summary that ends every complete run.
#ifndef TWINEX_RUN_SUMMARY_H_
#define TWINEX_RUN_SUMMARY_H_

#include <cstdint>

namespace twinex {

struct RunContext;

// Writes the summary block, the memory total and the elapsed time; the
// report ends there, without a line break.
void write_summary(RunContext& run);

// Tenths of a second from `start` to `end`, two times of day; a run that
// passes midnight gets one day added.
int32_t elapsed_tenths(int32_t start, int32_t end);

// The wasted-bytes estimate: a quarter of the duplicate bytes (rounded
// down), times five.
uint64_t wasted_bytes_estimate(uint64_t duplicate_bytes);

}  // namespace twinex

#endif  // TWINEX_RUN_SUMMARY_H_
