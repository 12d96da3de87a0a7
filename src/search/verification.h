// The second step of the duplicate search: every candidate's mip level 0
// is read again from both archives and compared.
#ifndef TWINEX_SEARCH_VERIFICATION_H_
#define TWINEX_SEARCH_VERIFICATION_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/archive_files.h"
#include "search/candidates.h"
#include "search/search_options.h"
#include "search/step_progress.h"
#include "search/texture_classes.h"

namespace twinex {

// The outcome of comparing two textures; also the status bits of -u.
inline constexpr uint8_t kOutcomeNeither = 0;
inline constexpr uint8_t kOutcomeIdentical = 1;
inline constexpr uint8_t kOutcomePixelSimilar = 4;

// What the second step, the status report and the sets read texture data
// through: the archives held open and the classes of equal data. Each
// texture's level 0 is read once for the whole step, on up to
// `class_threads` threads.
struct TextureData {
  TextureData(const WadCatalogue& catalogue, bool pixel_classes, uint32_t descriptor_budget,
              std::size_t batch_budget = kClassBatchBudget, unsigned class_threads = 1)
      : files(catalogue, descriptor_budget),
        classes(catalogue, pixel_classes, files, batch_budget, class_threads) {}
  ArchiveFiles files;
  TextureClasses classes;
  // How far verify_candidates has got, for the sets formed beside it.
  StepProgress progress;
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
// duplicate counters. An archive that cannot be opened ends the run through
// `fail` at the first pair that needs it.
void verify_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                       const CandidateList& candidates, TextureData& data, SearchTotals& totals,
                       Diagnostics& diagnostics);

// The outcome of comparing level 0 of `first` with `second`, both
// classified: 0, 1 (identical) or 4 (pixel-similar, only with -p). Data
// that was not read in full is a difference, and so are other colours.
uint8_t pair_outcome(const WadCatalogue& catalogue, const ComparisonRules& rules,
                     const TextureClasses& classes, TextureRef first, TextureRef second);

// Raises the duplicate counters for `count` pairs of `first`'s size with
// the outcome.
void count_outcome(const WadCatalogue& catalogue, TextureRef first, uint8_t outcome,
                   uint64_t count, SearchTotals& totals);

// The textures of the chain of equal quick-test keys from `texture` on.
std::vector<uint32_t> chain_from(const std::vector<uint32_t>& next, uint32_t texture);

// True when the -e rules reject a pair of data-equal textures by their names.
bool intelligent_rules(std::string_view first, std::string_view second);

}  // namespace twinex

#endif  // TWINEX_SEARCH_VERIFICATION_H_
