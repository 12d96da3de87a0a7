// The first step of the duplicate search and the name check.
//
// Pairs of textures are taken in enumeration order: for each texture in
// catalogue order, its partners later in catalogue order (the later
// textures of its own archive, then every texture of each later archive),
// with -x skipping partners of its own archive and -i partners of other
// archives. A pair that passes the quick test becomes a candidate (and with
// -s a "Similar:" line); with -a a pair of equal names writes an
// "Identical names: " line. Only pairs that pass one of the two tests are
// ever looked at: an index links each texture to its later partners.
#ifndef TWINEX_SEARCH_CANDIDATES_H_
#define TWINEX_SEARCH_CANDIDATES_H_

#include <cstdint>
#include <vector>

namespace twinex {

struct RunContext;
struct WadCatalogue;

// One candidate: texture tex_a of archive wad_a and texture tex_b of
// archive wad_b, with (wad_a, tex_a) first in enumeration order.
struct CandidatePair {
  uint32_t wad_a;
  uint32_t wad_b;
  uint32_t tex_a;
  uint32_t tex_b;
  bool operator==(const CandidatePair&) const = default;
};

struct CandidateList {
  std::vector<CandidatePair> pairs;
};

// The first step over the whole catalogue, as described above. Ends the run
// through `fail` when a candidate would exceed the list's 10920 records
// (unless --no-limits).
void find_candidates(RunContext& run);

// The quick test of one pair: equal width, height, head sample and
// fingerprint; with -p equal pixel sums alone.
bool quick_match_passes(const RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b,
                        uint32_t tex_b);
// The name test of -a and of the status report: exact with -c, else equal
// length and equal after folding A-Z.
bool names_match(const RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b,
                 uint32_t tex_b);

// What the first step does with one visited pair that passed the quick
// test (`quick`) and/or has equal names (`names`): "Similar:" line with -s,
// the candidate, then the "Identical names: " line with -a.
void visit_pair(RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b, uint32_t tex_b,
                bool quick, bool names);

// With -a: "Number of identical texture names: " and the count.
void report_name_count(RunContext& run);

}  // namespace twinex

#endif  // TWINEX_SEARCH_CANDIDATES_H_
