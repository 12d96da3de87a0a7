// The second step of the duplicate search: every candidate's mip level 0
// is read again from both archives and compared.
#ifndef TWINEX_SEARCH_VERIFICATION_H_
#define TWINEX_SEARCH_VERIFICATION_H_

#include <cstdint>
#include <string_view>

namespace twinex {

struct RunContext;

inline constexpr uint8_t kOutcomeNeither = 0;
inline constexpr uint8_t kOutcomeIdentical = 1;
inline constexpr uint8_t kOutcomePixelSimilar = 4;

// Writes the step's two heading lines, then an "Identical" or "Same pixels"
// line for each candidate, in list order, that compares so.
void verify_candidates(RunContext& run);

// Compares mip level 0 of texture ta of archive a with texture tb of
// archive b, reading `width` x `height` of the first texture from each, and
// returns 0, 1 (identical) or 4 (pixel-similar, only with -p). Raises the
// duplicate counters. Opens both archives afresh and closes them again;
// an archive that cannot be opened ends the run through `fail`. A read that
// delivers less than asked counts as a difference.
uint8_t compare_texture_data(RunContext& run, uint32_t a, uint32_t ta, uint32_t b, uint32_t tb);

// What a comparison takes into account besides the bytes of mip level 0.
struct ComparisonRules {
  bool intelligent;  // the -e name rules
  bool histograms;   // pixel-similar textures (-p); needs equal pixel counts
  bool same_shape;   // equal width and height required
};

// The rules of the run's options (-e, -p).
ComparisonRules run_comparison_rules(const RunContext& run);

// compare_texture_data's comparison under `rules`, without raising any
// counter.
uint8_t classify_texture_data(RunContext& run, uint32_t a, uint32_t ta, uint32_t b, uint32_t tb,
                              const ComparisonRules& rules);

// True when the -e rules reject a pair of data-equal textures by their names.
bool intelligent_rules(std::string_view first, std::string_view second);

}  // namespace twinex

#endif  // TWINEX_SEARCH_VERIFICATION_H_
