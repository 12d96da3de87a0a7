// Findings as sets instead of pairs, for the JSON report.
//
// Byte identity and equal pixel histograms are equivalences, so a set is
// every texture equal to its first member. Sets are formed from the index
// of equal quick-test keys (and of equal names), so their cost follows the
// textures and the findings, not the pairs. A set is reported when at least
// two of its members may pair under the run's options (-x, -i, -u); a set
// of equal pixels when two of its members that are not copies of each other
// may pair, so that it holds a finding the text report shows.
#ifndef TWINEX_SEARCH_SETS_H_
#define TWINEX_SEARCH_SETS_H_

#include <cstdint>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/search_options.h"
#include "search/verification.h"

namespace twinex {

// Members are global texture numbers in catalogue order.
struct TextureSet {
  std::vector<uint32_t> members;
};

struct NameClash {
  std::vector<uint32_t> members;
  bool same = false;      // every member holds the first member's mip level 0
  uint32_t winner = 0;    // the member a map compiler takes
};

struct FindingSets {
  bool formed = false;
  std::vector<TextureSet> identical;
  std::vector<TextureSet> same_pixels;  // only with -p
  std::vector<NameClash> name_clashes;  // only with -a
};

// Forms the sets of the search's findings; a name clash's winner is its
// last member, or with `first_wins` its first. Re-reads pixel data like the
// second step; an archive that cannot be opened again ends the run through
// `fail`.
FindingSets form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                              bool first_wins, TextureData& data, Diagnostics& diagnostics);

// The bytes the copies of a set take in the archives: the disk size of
// every member but the first.
uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureSet& set);


}  // namespace twinex

#endif  // TWINEX_SEARCH_SETS_H_
