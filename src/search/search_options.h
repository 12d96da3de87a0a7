// What the duplicate search is asked to do, and what it counts.
//
// The run fills `SearchOptions` from the command line; the search raises
// `SearchTotals`, which the summary and the reports show.
#ifndef TWINEX_SEARCH_SEARCH_OPTIONS_H_
#define TWINEX_SEARCH_SEARCH_OPTIONS_H_

#include <cstdint>

#include "search/texture_index.h"

namespace twinex {

// The size of the candidate list that came from 16-bit memory; --no-limits
// lifts it.
inline constexpr uint32_t kMaxCandidates = 10920;

struct SearchOptions {
  // The quick test's key: the samples, or with -p the pixel sum alone.
  IndexKey quick_key = IndexKey::kQuickSamples;
  // The name test's key: exact with -c, else A-Z folded.
  IndexKey name_key = IndexKey::kNameFolded;
  bool show_similar = false;         // -s: "Similar:" lines
  bool across_only = false;          // -x
  bool inside_only = false;          // -i
  bool alternate_listing = false;    // -n
  bool name_check = false;           // -a
  bool case_sensitive = false;       // -c: the "@" layout of name lines
  bool intelligent_compare = false;  // -e
  bool pixel_compare = false;        // -p
  bool status_report = false;        // -u: archive 1 against the others
  bool no_limits = false;            // --no-limits
  // The "Identical", "Same pixels" and "Identical names" lines of each
  // pair; off where the findings are shown as sets instead (their counters
  // are raised all the same).
  bool pair_lines = true;
  // The textures of the catalogue in one part at least where the sets are
  // formed in parts on several threads (0: the sets' own figure), so that
  // tests can cut small inputs into many.
  uint32_t set_part_textures = 0;
};

struct SearchTotals {
  uint64_t identical_name_count = 0;
  uint64_t identical_count = 0;
  uint64_t duplicate_bytes = 0;
  uint64_t pixel_similar_count = 0;
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_SEARCH_OPTIONS_H_
