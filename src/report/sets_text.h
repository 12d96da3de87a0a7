// The findings as sets in the text report (--sets), for people: each set
// once, instead of a line for every pair of its members.
//
// One block per set, the identical sets first, then the same-pixels sets,
// then the name clashes, each kind numbered from 1 in the order of the sets
// formed. A block is a header line, one line per member (its archive, its
// number in the archive and its name, and a mark on the texture a merge
// keeps for its name) and an empty line.
#ifndef TWINEX_REPORT_SETS_TEXT_H_
#define TWINEX_REPORT_SETS_TEXT_H_

#include <cstdint>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "search/sets.h"

namespace twinex {

// Writes the blocks of every set of `findings`; `is_kept` (by global
// number) marks the textures a merge keeps.
void write_set_blocks(const WadCatalogue& catalogue, const FindingSets& findings,
                      const std::vector<bool>& is_kept, Console& console);

// The textures of the identical sets, every member counted.
uint64_t identical_set_members(const FindingSets& findings);

}  // namespace twinex

#endif  // TWINEX_REPORT_SETS_TEXT_H_
