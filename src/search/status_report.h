// The status report of -u: one line per texture of the status archive
// (archive 1) telling whether a byte-identical copy, a pixel-similar
// texture or a texture of the same name exists in any other archive.
#ifndef TWINEX_SEARCH_STATUS_REPORT_H_
#define TWINEX_SEARCH_STATUS_REPORT_H_

#include <cstdint>
#include <string_view>

namespace twinex {

struct RunContext;

inline constexpr uint8_t kStatusDuplicate = 1;
inline constexpr uint8_t kStatusNameElsewhere = 2;
inline constexpr uint8_t kStatusPixelSimilar = 4;

// Writes one status line per texture of archive 1. Ends the run through
// `fail` when no other archive was loaded.
void run_status_report(RunContext& run);

// The quick test between texture j of archive 1 and texture m of archive
// k; on success compares their data and ORs the outcome into j's status.
void status_check_pair(RunContext& run, uint32_t j, uint32_t k, uint32_t m);

// The text written after the name for a status of 0 to 7, line end included.
std::string_view status_text(uint8_t status);

}  // namespace twinex

#endif  // TWINEX_SEARCH_STATUS_REPORT_H_
