#include "search/verification.h"

#include <algorithm>

#include "catalogue/wad2_format.h"
#include "console/standard_error.h"

namespace twinex {
namespace {

// Pairs between two looks at the clock for the progress line.
constexpr std::size_t kProgressEvery = 4096;
// The second step reads the textures of many pairs at a time, in file
// order, so that textures close together come in one block.
constexpr uint64_t kVerifyBatchBytes = 2u << 20;
constexpr std::size_t kVerifyBatchTextures = 1u << 14;

// Pairs ahead of the one decided whose records are fetched into the cache
// meanwhile: the pairs lie between textures anywhere in the catalogue.
constexpr std::size_t kPrefetchAhead = 8;

// Asks for the records the pair's decision and line read.
void prefetch_pair(const WadCatalogue& catalogue, const TextureClasses& classes,
                   const CandidatePair& pair) {
  for (const TextureRef texture : {pair.first, pair.second}) {
    const ArchiveRecord& record = catalogue.archive(texture.wad);
    __builtin_prefetch(&record.texture_name[texture.index]);
    __builtin_prefetch(&record.location[texture.index]);
    if (!classes.data_classes().empty()) {
      __builtin_prefetch(&classes.data_classes()[record.first_texture + texture.index]);
    }
  }
}

void write_outcome_line(const WadCatalogue& catalogue, bool alternate_listing,
                        const CandidatePair& pair, uint8_t outcome, Console& console) {
  const ArchiveRecord& a = catalogue.archive(pair.first.wad);
  const ArchiveRecord& b = catalogue.archive(pair.second.wad);
  const std::string_view name_a = catalogue.name(pair.first).view();
  const std::string_view name_b = catalogue.name(pair.second).view();
  const bool identical = outcome == kOutcomeIdentical;
  if (alternate_listing && pair.first.wad == pair.second.wad) {
    console.write_pieces({{identical ? "Identical in " : "Same pixels in "},
                          {a.file_name, true},
                          {" : "},
                          {name_a, true},
                          {" = "},
                          {name_b, true},
                          {"\r\n"}});
  } else {
    console.write_pieces({{identical ? "Identical: " : "Same pixels: "},
                          {name_a, true},
                          {" / "},
                          {a.file_name, true},
                          {" = "},
                          {name_b, true},
                          {" / "},
                          {b.file_name, true},
                          {"\r\n"}});
  }
}

}  // namespace

bool intelligent_rules(std::string_view first, std::string_view second) {
  // A missing character reads as the zero byte of the name field, which no
  // stored name holds.
  auto at = [](std::string_view name, std::size_t k) -> int {
    return k < name.size() ? static_cast<unsigned char>(name[k]) : 0;
  };
  const int c1 = at(first, 0), c2 = at(first, 1);
  const int d1 = at(second, 0), d2 = at(second, 1);
  if ((c1 == '+') != (d1 == '+')) return true;
  if ((c1 == '*') != (d1 == '*')) return true;
  if (c1 == '+' && d1 == '+') {
    const std::string_view rest_first = first.size() > 2 ? first.substr(2) : std::string_view();
    const std::string_view rest_second = second.size() > 2 ? second.substr(2) : std::string_view();
    if (rest_first == rest_second && c2 != d2) return true;
  }
  return false;
}

ComparisonRules comparison_rules(const SearchOptions& options) {
  return {options.intelligent_compare, options.pixel_compare, false};
}

std::vector<uint32_t> chain_from(const std::vector<uint32_t>& next, uint32_t texture) {
  std::vector<uint32_t> chain;
  for (uint32_t member = texture; member != kNoTexture; member = next[member]) {
    chain.push_back(member);
  }
  return chain;
}

uint8_t pair_outcome(const WadCatalogue& catalogue, const ComparisonRules& rules,
                     const TextureClasses& classes, TextureRef first, TextureRef second) {
  const uint32_t a = catalogue.global_of(first);
  const uint32_t b = catalogue.global_of(second);
  // No finding without data: a negative pixel count, a header or level 0
  // that could not be read in full. Classes hold textures of one pixel
  // count only, so with -p textures of different pixel counts never match.
  if (classes.data_class(a) == kNoData || classes.data_class(b) == kNoData) return kOutcomeNeither;
  // The same indices drawn with other colours are another picture: neither
  // identical nor of the same colour counts. (Classes never mix colours;
  // the test here keeps the rule in the comparison itself.)
  if (catalogue.colours(first) != catalogue.colours(second)) return kOutcomeNeither;
  if (rules.same_shape) {
    const TextureLocation& x = catalogue.location(first);
    const TextureLocation& y = catalogue.location(second);
    if (x.width != y.width || x.height != y.height) return kOutcomeNeither;
  }
  const bool rejected = rules.intelligent && intelligent_rules(catalogue.name(first).view(),
                                                               catalogue.name(second).view());
  if (classes.data_class(a) == classes.data_class(b) && !rejected) return kOutcomeIdentical;
  if (!rules.histograms || rejected) return kOutcomeNeither;
  return classes.pixel_class(a) == classes.pixel_class(b) ? kOutcomePixelSimilar
                                                          : kOutcomeNeither;
}

void count_outcome(const WadCatalogue& catalogue, TextureRef first, uint8_t outcome,
                   uint64_t count, SearchTotals& totals) {
  if (outcome == kOutcomeIdentical) {
    const TextureLocation& location = catalogue.location(first);
    totals.identical_count += count;
    totals.duplicate_bytes +=
        count * static_cast<uint64_t>(wrap_mul(location.width, location.height));
  } else if (outcome == kOutcomePixelSimilar) {
    totals.pixel_similar_count += count;
  }
}

void verify_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                       const CandidateList& candidates, TextureData& data, SearchTotals& totals,
                       Diagnostics& diagnostics) {
  Console& console = diagnostics.console;
  console.write("Checking for duplicate textures (2nd step):\r\n");
  console.write("Number of similar textures to be checked:");
  console.write_number(static_cast<int64_t>(candidates.pairs.size()));
  console.write("\r\n");
  const ComparisonRules rules = comparison_rules(options);
  TextureClasses& classes = data.classes;
  const std::vector<CandidatePair>& pairs = candidates.pairs;
  // Textures gathered into the batch being formed.
  std::vector<bool> gathered;
  std::vector<uint32_t> batch;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const CandidatePair& pair = pairs[k];
    if (k + kPrefetchAhead < pairs.size()) prefetch_pair(catalogue, classes, pairs[k + kPrefetchAhead]);
    // Every pair needs both its archives, also one decided without data.
    data.files.require(pair.first.wad, diagnostics);
    data.files.require(pair.second.wad, diagnostics);
    if (!classes.classified(catalogue.global_of(pair.first)) ||
        !classes.classified(catalogue.global_of(pair.second))) {
      // The textures of this pair and of the pairs after it, read together
      // archive by archive in file order; a texture's data is read once,
      // whichever pairs it is in.
      if (gathered.empty()) gathered.assign(catalogue.total_textures, false);
      batch.clear();
      uint64_t bytes = 0;
      for (std::size_t m = k; m < pairs.size() && bytes < kVerifyBatchBytes &&
                              batch.size() < kVerifyBatchTextures;
           ++m) {
        if (m + kPrefetchAhead < pairs.size()) {
          prefetch_pair(catalogue, classes, pairs[m + kPrefetchAhead]);
        }
        for (const TextureRef texture : {pairs[m].first, pairs[m].second}) {
          const uint32_t global = catalogue.global_of(texture);
          if (classes.classified(global) || gathered[global]) continue;
          gathered[global] = true;
          batch.push_back(global);
          const TextureLocation& location = catalogue.location(texture);
          bytes += static_cast<uint32_t>(std::max(0, wrap_mul(location.width, location.height)));
        }
      }
      classes.classify(batch);
      for (const uint32_t member : batch) gathered[member] = false;
    }
    const uint8_t outcome = pair_outcome(catalogue, rules, classes, pair.first, pair.second);
    count_outcome(catalogue, pair.first, outcome, 1, totals);
    if (outcome != kOutcomeNeither && options.pair_lines) {
      write_outcome_line(catalogue, options.alternate_listing, pair, outcome, console);
    }
    if (k % kProgressEvery == 0) {
      diagnostics.standard_error.progress("pairs checked:", k, candidates.pairs.size());
      // Pairs come by first texture: every pair of an earlier one is decided.
      data.progress.decided_below(catalogue.global_of(pair.first));
    }
  }
  classes.release_buffers();
}

}  // namespace twinex
