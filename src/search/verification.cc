#include "search/verification.h"

#include <algorithm>
#include <string>

#include "catalogue/wad2_format.h"
#include "console/standard_error.h"
#include "search/ordered_parts.h"

namespace twinex {
namespace {

// Pairs between two looks at the clock for the progress line, and pairs
// decided in one part of the step's parallel work: the progress line is
// looked at where a part begins.
constexpr std::size_t kProgressEvery = 4096;
constexpr std::size_t kPairsPerPart = 1024;
static_assert(kProgressEvery % kPairsPerPart == 0);

// Pairs ahead of the one decided whose records are fetched into the cache
// meanwhile: the pairs lie between textures anywhere in the catalogue.
constexpr std::size_t kPrefetchAhead = 24;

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

// Appends the pair's "Identical" or "Same pixels" line to `out` as the
// console would write it.
void append_outcome_line(const WadCatalogue& catalogue, bool alternate_listing,
                         const CandidatePair& pair, uint8_t outcome, const Console& console,
                         std::string& out) {
  const ArchiveRecord& a = catalogue.archive(pair.first.wad);
  const ArchiveRecord& b = catalogue.archive(pair.second.wad);
  const std::string_view name_a = catalogue.name(pair.first).view();
  const std::string_view name_b = catalogue.name(pair.second).view();
  const bool identical = outcome == kOutcomeIdentical;
  if (alternate_listing && pair.first.wad == pair.second.wad) {
    console.append_pieces(out, {{identical ? "Identical in " : "Same pixels in "},
                                {a.file_name, true},
                                {" : "},
                                {name_a, true},
                                {" = "},
                                {name_b, true},
                                {"\r\n"}});
  } else {
    console.append_pieces(out, {{identical ? "Identical: " : "Same pixels: "},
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

// What one walk over the pairs finds: the archives they name, and every
// texture they name, once, in the order the pairs first name them (the
// textures of a chain of equal quick-test keys come together, so that a
// piece of the classes holds whole chains).
struct PairsNamed {
  static constexpr std::size_t kNotNamed = SIZE_MAX;
  struct Archive {
    std::size_t first_pair = kNotNamed;
    // The textures, and their distinct bytes, named before that pair.
    std::size_t textures_before = 0;
    uint64_t distinct_bytes_before = 0;
  };
  std::vector<Archive> archives;  // by archive number
  std::vector<uint32_t> named;     // in the order first named
  std::vector<TextureRef> textures;
  // The bytes of level 0 of the textures first named as a pair's first.
  // Pairs come by first texture, so a texture first named as a second has
  // an earlier partner of its quick-test key, most likely a copy; those
  // first named as a first head chains of different keys, and so of
  // different data: the classes hold at least this much different data.
  uint64_t distinct_bytes = 0;
};

// The archives the pairs name and, with `textures`, the textures.
PairsNamed walk_pairs(const WadCatalogue& catalogue, const std::vector<CandidatePair>& pairs,
                      bool textures) {
  PairsNamed found;
  found.archives.resize(std::size_t{catalogue.wad_count()} + 1);
  std::vector<uint8_t> taken(textures ? catalogue.total_textures : 0, 0);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    for (const uint32_t wad : {pairs[k].first.wad, pairs[k].second.wad}) {
      PairsNamed::Archive& archive = found.archives[wad];
      if (archive.first_pair != PairsNamed::kNotNamed) continue;
      archive = {k, found.textures.size(), found.distinct_bytes};
      found.named.push_back(wad);
    }
    if (!textures) continue;
    for (const TextureRef texture : {pairs[k].first, pairs[k].second}) {
      const uint32_t global = catalogue.global_of(texture);
      if (taken[global] != 0) continue;
      taken[global] = 1;
      found.textures.push_back(texture);
      if (texture == pairs[k].first) {
        const TextureLocation& location = catalogue.location(texture);
        found.distinct_bytes +=
            static_cast<uint32_t>(std::max(0, wrap_mul(location.width, location.height)));
      }
    }
  }
  return found;
}

// The pairs before the first that needs an archive that cannot be opened
// (all of them when every archive opens): those are decided ahead, the
// run ends at that pair. The archives are opened in the order the pairs
// first name them, together where they all stay open at once. The
// textures named are cut to those of the pairs decided.
std::size_t pairs_before_failing_archive(PairsNamed& found, std::size_t pair_count,
                                         ArchiveFiles& files, WorkerPool& pool) {
  std::size_t decided = pair_count;
  // Opened together, an archive named after the first that fails is
  // opened too, for nothing: that only happens in a run that ends there.
  if (files.open_together(found.named, pool)) {
    for (const uint32_t wad : found.named) {
      if (!files.can_open(wad)) decided = std::min(decided, found.archives[wad].first_pair);
    }
  } else {
    for (const uint32_t wad : found.named) {
      if (files.can_open(wad)) continue;
      decided = found.archives[wad].first_pair;
      break;
    }
  }
  if (decided < pair_count) {
    // The pair that ends the run is the first to name the archive.
    for (const uint32_t wad : found.named) {
      const PairsNamed::Archive& archive = found.archives[wad];
      if (archive.first_pair != decided) continue;
      found.textures.resize(std::min(found.textures.size(), archive.textures_before));
      found.distinct_bytes = archive.distinct_bytes_before;
      break;
    }
  }
  return decided;
}

// With work beside the step that follows its classes, they are made in
// slices of about this many bytes of level 0, or where the pairs' first
// textures pass another of this many shares of the catalogue, each slice
// the textures of the next pairs, and the progress is told after each: the
// work beside follows closely, also where the last pairs bring few
// textures not classified before.
constexpr uint64_t kWatchedSliceBytes = kClassBatchBudget;
constexpr uint32_t kWatchedShares = 16;

// textures_of_pairs classified slice by slice, `progress` told after each.
void classify_in_slices(const WadCatalogue& catalogue, const std::vector<CandidatePair>& pairs,
                        std::size_t count, TextureClasses& classes, StepProgress& progress) {
  std::vector<uint8_t> taken(catalogue.total_textures, 0);
  std::vector<TextureRef> slice;
  uint64_t bytes = 0;
  const uint32_t share = catalogue.total_textures / kWatchedShares + 1;
  uint32_t next_share = share;
  for (std::size_t k = 0; k < count; ++k) {
    const uint32_t first = catalogue.global_of(pairs[k].first);
    if (bytes >= kWatchedSliceBytes || first >= next_share) {
      while (next_share <= first) next_share += share;
      classes.classify(slice);
      slice.clear();
      bytes = 0;
      // Pairs come by first texture: every texture of the pairs of an
      // earlier one is classified now.
      progress.decided_below(first);
    }
    for (const TextureRef texture : {pairs[k].first, pairs[k].second}) {
      const uint32_t global = catalogue.global_of(texture);
      if (taken[global] != 0) continue;
      taken[global] = 1;
      slice.push_back(texture);
      const TextureLocation& location = catalogue.location(texture);
      bytes += static_cast<uint32_t>(std::max(0, wrap_mul(location.width, location.height)));
    }
  }
  classes.classify(slice);
}

// What one part of the pairs gives: its lines, where the first pair's line
// ends in them, and its counters.
struct PairPart {
  std::string lines;
  std::size_t first_line_end = 0;
  SearchTotals totals;
};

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
  // Every pair needs both its archives, also one decided without data: the
  // pairs before the first that cannot have them are decided, then that
  // pair ends the run.
  PairsNamed named = walk_pairs(catalogue, pairs, !data.progress.watched());
  const std::size_t decided =
      pairs_before_failing_archive(named, pairs.size(), data.files, classes.workers());
  // Every texture of those pairs classified first, each read once; the
  // pairs are then decided from the classes alone, a part of them on each
  // thread, and their lines written in order.
  if (decided > 0 && data.progress.watched()) {
    classify_in_slices(catalogue, pairs, decided, classes, data.progress);
  } else if (decided > 0) {
    classes.classify(named.textures, named.distinct_bytes);
    std::vector<TextureRef>().swap(named.textures);
  }
  data.progress.decided_below(decided < pairs.size() ? catalogue.global_of(pairs[decided].first)
                                                     : catalogue.total_textures);
  const bool lines = options.pair_lines && !console.silent();
  const std::size_t part_count = (decided + kPairsPerPart - 1) / kPairsPerPart;
  make_in_order<PairPart>(
      classes.workers(), part_count,
      [&](std::size_t part, PairPart& out) {
        out.lines.clear();
        out.first_line_end = 0;
        out.totals = SearchTotals();
        const std::size_t begin = part * kPairsPerPart;
        const std::size_t end = std::min(decided, begin + kPairsPerPart);
        for (std::size_t k = begin; k < end; ++k) {
          const CandidatePair& pair = pairs[k];
          if (k + kPrefetchAhead < end) prefetch_pair(catalogue, classes, pairs[k + kPrefetchAhead]);
          const uint8_t outcome = pair_outcome(catalogue, rules, classes, pair.first, pair.second);
          count_outcome(catalogue, pair.first, outcome, 1, out.totals);
          if (outcome != kOutcomeNeither && lines) {
            append_outcome_line(catalogue, options.alternate_listing, pair, outcome, console,
                                out.lines);
          }
          if (k == begin) out.first_line_end = out.lines.size();
        }
      },
      [&](std::size_t part, const PairPart& out) {
        const std::string_view text(out.lines);
        // The progress line is looked at after every kProgressEvery-th
        // pair, the first of a part.
        const std::size_t first = part * kPairsPerPart;
        if (first % kProgressEvery == 0) {
          console.write(text.substr(0, out.first_line_end));
          diagnostics.standard_error.progress("pairs checked:", first, pairs.size());
          console.write(text.substr(out.first_line_end));
        } else {
          console.write(text);
        }
        totals.identical_count += out.totals.identical_count;
        totals.duplicate_bytes += out.totals.duplicate_bytes;
        totals.pixel_similar_count += out.totals.pixel_similar_count;
      });
  if (decided < pairs.size()) {
    data.files.require(pairs[decided].first.wad, diagnostics);
    data.files.require(pairs[decided].second.wad, diagnostics);
  }
  classes.release_buffers();
}

}  // namespace twinex
