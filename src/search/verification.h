// The second step of the duplicate search: every candidate's mip level 0
// is read again from both archives and compared.
#ifndef TWINEX_SEARCH_VERIFICATION_H_
#define TWINEX_SEARCH_VERIFICATION_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/candidates.h"
#include "search/search_options.h"

namespace twinex {

// The outcome of comparing two textures; also the status bits of -u.
inline constexpr uint8_t kOutcomeNeither = 0;
inline constexpr uint8_t kOutcomeIdentical = 1;
inline constexpr uint8_t kOutcomePixelSimilar = 4;

// Where level 0 of the two textures of a pair is read into: buffers A and
// B chunk by chunk, or two blocks that hold a larger texture whole.
struct CompareBuffers {
  TransferBuffers& transfer;
  std::vector<uint8_t> whole_a;
  std::vector<uint8_t> whole_b;
};

// What a comparison takes into account besides the bytes of mip level 0.
struct ComparisonRules {
  bool intelligent;  // the -e name rules
  bool histograms;   // pixel-similar textures (-p); needs equal pixel counts
  bool same_shape;   // equal width and height required
};

// The rules of the search's options (-e, -p).
ComparisonRules comparison_rules(const SearchOptions& options);

// Writes the step's two heading lines, then an "Identical" or "Same pixels"
// line for each candidate, in list order, that compares so; raises the
// duplicate counters. Ends the run through `fail` when an archive cannot be
// opened again.
void verify_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                       const CandidateList& candidates, CompareBuffers& buffers,
                       SearchTotals& totals, Diagnostics& diagnostics);

// Compares mip level 0 of `first` with `second`, reading `width` x `height`
// of the first texture from each, and returns 0, 1 (identical) or 4
// (pixel-similar, only with -p). Raises the duplicate counters. Opens both
// archives afresh and closes them again; an archive that cannot be opened
// ends the run through `fail`. A read that delivers less than asked counts
// as a difference.
uint8_t compare_texture_data(const WadCatalogue& catalogue, const ComparisonRules& rules,
                             TextureRef first, TextureRef second, CompareBuffers& buffers,
                             SearchTotals& totals, Diagnostics& diagnostics);

// compare_texture_data's comparison under `rules`, without raising any
// counter.
uint8_t classify_texture_data(const WadCatalogue& catalogue, const ComparisonRules& rules,
                              TextureRef first, TextureRef second, CompareBuffers& buffers,
                              Diagnostics& diagnostics);

// True when the -e rules reject a pair of data-equal textures by their names.
bool intelligent_rules(std::string_view first, std::string_view second);

}  // namespace twinex

#endif  // TWINEX_SEARCH_VERIFICATION_H_
