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

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/search_options.h"

namespace twinex {

// One candidate: `first` before `second` in enumeration order.
struct CandidatePair {
  TextureRef first;
  TextureRef second;
  bool operator==(const CandidatePair&) const = default;
};

struct CandidateList {
  std::vector<CandidatePair> pairs;
};

// Archives of about this many textures in all make one part of the first
// step, visited on any thread.
inline constexpr uint32_t kCandidatePartTextures = 4096;

// The first step over the whole catalogue, as described above: fills
// `candidates`, raises the name count. Ends the run through `fail` when a
// candidate would exceed the list's 10920 records (unless --no-limits).
// Parts of whole archives of about `part_textures` textures are visited on
// several threads; the lines, the candidates and the counts are the same as
// one thread's.
void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics,
                     uint32_t part_textures = kCandidatePartTextures);

// The same, also giving back the chains of equal keys it followed (as
// link_equal_keys makes them; `name_chains` only with the name check), which
// the sets are formed from too.
void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics,
                     std::vector<uint32_t>& quick_chains, std::vector<uint32_t>& name_chains,
                     uint32_t part_textures = kCandidatePartTextures);

// The quick test of one pair: equal width, height, head sample and
// fingerprint; with -p equal pixel sums alone.
bool quick_match_passes(const WadCatalogue& catalogue, const SearchOptions& options,
                        TextureRef first, TextureRef second);
// The name test of -a and of the status report: exact with -c, else equal
// length and equal after folding A-Z.
bool names_match(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                 TextureRef second);

// What the first step does with one visited pair that passed the quick
// test (`quick`) and/or has equal names (`names`): "Similar:" line with -s,
// the candidate, then the "Identical names: " line with -a.
void visit_pair(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                TextureRef second, bool quick, bool names, CandidateList& candidates,
                SearchTotals& totals, Diagnostics& diagnostics);

// With -a: "Number of identical texture names: " and the count.
void report_name_count(const SearchOptions& options, const SearchTotals& totals, Console& console);

}  // namespace twinex

#endif  // TWINEX_SEARCH_CANDIDATES_H_
