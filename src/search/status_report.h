// The status report of -u: one line per texture of the status archive
// (archive 1) telling whether a byte-identical copy, a pixel-similar
// texture or a texture of the same name exists in any other archive.
#ifndef TWINEX_SEARCH_STATUS_REPORT_H_
#define TWINEX_SEARCH_STATUS_REPORT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/search_options.h"
#include "search/verification.h"

namespace twinex {

inline constexpr uint8_t kStatusDuplicate = 1;
inline constexpr uint8_t kStatusNameElsewhere = 2;
inline constexpr uint8_t kStatusPixelSimilar = 4;
// A pair's outcome is ORed into the status as it is.
static_assert(kStatusDuplicate == kOutcomeIdentical && kStatusPixelSimilar == kOutcomePixelSimilar);
static_assert((kStatusNameElsewhere & (kOutcomeIdentical | kOutcomePixelSimilar)) == 0);

// The status bits of each texture of the status archive, and how many of
// its lines the report has written.
struct StatusReport {
  std::vector<uint8_t> status_bytes;
  uint32_t reported = 0;
};

// Writes one status line per texture of archive 1 into `status` as it
// goes; raises the duplicate counters as if every pair of a status texture
// and a partner had been compared. Ends the run through `fail` when no other
// archive was loaded, or at the first texture whose pairs need an archive
// that cannot be opened.
void run_status_report(const WadCatalogue& catalogue, const SearchOptions& options,
                       StatusReport& status, TextureData& data, SearchTotals& totals,
                       Diagnostics& diagnostics);

// The text written after the name for a status of 0 to 7, line end included.
std::string_view status_text(uint8_t status);

}  // namespace twinex

#endif  // TWINEX_SEARCH_STATUS_REPORT_H_
