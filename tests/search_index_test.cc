// The indexed duplicate search against the plain enumeration of every
// pair: on random archives full of equal keys and names, under every
// combination of the options that shape the search, both must write the
// same bytes, record the same candidates and count the same totals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/loader.h"
#include "run/options.h"
#include "search/candidates.h"
#include "search/status_report.h"
#include "search/texture_index.h"
#include "support/reference_search.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

// The kinds of texture bodies; equal kind and seed give equal pixels.
enum class Body {
  kPlain,         // 16 x 16 of the seed's pixels
  kRowsReversed,  // the same pixels in other rows: equal pixel sum only
  kHeadChanged,   // byte 3 changed: another head sample and pixel sum
  kInnerChanged,  // byte 100 changed: the same samples, other data and sum
  kInnerSwapped,  // bytes 16 and 20 swapped: the same samples and sum
  kWide,          // 32 x 16, the plain pixels then zeros: the plain sum
  kTall,          // 16 x 32 with the bytes of kWide
  kEmpty,         // 0 x 0: its samples are the bytes that follow it
};
constexpr int kBodyKinds = 8;

TextureSpec texture_of(const std::string& name, Body body, uint64_t seed) {
  std::vector<uint8_t> pixels = pattern_pixels(16, 16, seed);
  TextureSpec texture = make_texture(name, 16, 16);
  switch (body) {
    case Body::kPlain:
      break;
    case Body::kRowsReversed:
      pixels = rows_reversed(pixels, 16);
      break;
    case Body::kHeadChanged:
      pixels[3] ^= 0x5A;
      break;
    case Body::kInnerChanged:
      pixels[100] ^= 0x5A;
      break;
    case Body::kInnerSwapped:
      std::swap(pixels[16], pixels[20]);
      break;
    case Body::kWide:
    case Body::kTall:
      pixels.resize(512, 0);
      texture.width = body == Body::kWide ? 32 : 16;
      texture.height = body == Body::kWide ? 16 : 32;
      break;
    case Body::kEmpty:
      pixels.clear();
      texture.width = 0;
      texture.height = 0;
      break;
  }
  texture.mip0 = pixels;
  return texture;
}

const char* const kNames[] = {"wall",   "WALL",  "Wall", "wall1", "+0lava", "+1lava", "+0LAVA",
                              "*water", "water", "+a",   "+b",    "+",      "sky"};

// An archive of `count` textures drawn from few bodies and names, so that
// equal keys and names abound, within the archive and across archives.
ArchiveSpec random_archive(std::mt19937& random, int count, int seeds) {
  std::uniform_int_distribution<int> body(0, kBodyKinds - 1);
  std::uniform_int_distribution<int> seed(0, seeds - 1);
  std::uniform_int_distribution<std::size_t> name(0, std::size(kNames) - 1);
  ArchiveSpec archive;
  for (int k = 0; k < count; ++k) {
    archive.textures.push_back(texture_of(kNames[name(random)], static_cast<Body>(body(random)),
                                          static_cast<uint64_t>(seed(random))));
  }
  return archive;
}

// The options that shape the search; -x and -i never come together.
struct SearchFlags {
  bool across_only, inside_only, show_similar, name_check, case_sensitive, pixel_compare,
      alternate_listing, intelligent_compare;
};

std::vector<SearchFlags> every_option_combination() {
  std::vector<SearchFlags> combinations;
  for (int pairing = 0; pairing < 3; ++pairing) {
    for (int flags = 0; flags < 64; ++flags) {
      auto bit = [&](int k) { return (flags >> k & 1) != 0; };
      combinations.push_back(
          {pairing == 1, pairing == 2, bit(0), bit(1), bit(2), bit(3), bit(4), bit(5)});
    }
  }
  return combinations;
}

std::string describe(const SearchFlags& o) {
  std::string text;
  const std::pair<bool, const char*> flags[] = {
      {o.across_only, " -x"},       {o.inside_only, " -i"},        {o.show_similar, " -s"},
      {o.name_check, " -a"},        {o.case_sensitive, " -c"},     {o.pixel_compare, " -p"},
      {o.alternate_listing, " -n"}, {o.intelligent_compare, " -e"}};
  for (const auto& [set, letter] : flags) {
    if (set) text += letter;
  }
  return text.empty() ? " (none)" : text;
}

void set_options(RunOptions& options, const SearchFlags& o, bool no_limits) {
  options.across_only = o.across_only;
  options.inside_only = o.inside_only;
  options.show_similar = o.show_similar;
  options.name_check = o.name_check;
  options.case_sensitive = o.case_sensitive;
  options.pixel_compare = o.pixel_compare;
  options.alternate_listing = o.alternate_listing;
  options.intelligent_compare = o.intelligent_compare;
  options.no_limits = no_limits;
}

// The archives of a test, loaded once for each form of the fingerprint.
// Each search runs in a fresh run context that the loaded catalogue is
// moved into, and back out of afterwards: the search only reads it.
class LoadedArchives {
 public:
  explicit LoadedArchives(const std::vector<std::string>& paths) : paths_(paths) {
    for (const bool pixel_compare : {false, true}) {
      CapturedRun& run = loaded_[pixel_compare];
      RunOptions options;
      options.pixel_compare = pixel_compare;
      run.configure(options);
      for (const std::string& path : paths) run.load(path);
    }
  }

  uint32_t status_archive_textures() { return loaded_[0].catalogue.archive(1).texture_count; }

  // Runs `search` in `captured`, a fresh run with the options set, and
  // returns the exit status the run ended with, or -1 when it returned.
  template <typename Search>
  int run(CapturedRun& captured, const SearchFlags& flags, bool no_limits, bool status_report,
          Search search) {
    RunOptions options;
    set_options(options, flags, no_limits);
    if (status_report) options.status_wad = paths_.front();
    captured.configure(options);
    WadCatalogue& loaded = loaded_[flags.pixel_compare].catalogue;
    captured.catalogue = std::move(loaded);
    int status = -1;
    try {
      search(captured);
    } catch (const RunEnd& end) {
      status = end.status;
    }
    loaded = std::move(captured.catalogue);
    return status;
  }

 private:
  std::vector<std::string> paths_;
  CapturedRun loaded_[2];
};

// What the tests below saw, so that they can tell they were not vacuous.
struct Seen {
  uint64_t candidates = 0;
  uint64_t name_pairs = 0;
  uint64_t overflows = 0;
  unsigned statuses = 0;  // bit s set when some texture got status s
};

// The indexed search in one part, and in parts of one or a few archives
// visited on several threads.
void expect_same_first_step(LoadedArchives& archives, const SearchFlags& o, bool no_limits,
                            Seen& seen) {
  CapturedRun reference;
  const int reference_end = archives.run(reference, o, no_limits, false, reference_find_candidates);
  for (const uint32_t part_textures : {kCandidatePartTextures, 1u, 12u}) {
    SCOPED_TRACE("parts of " + std::to_string(part_textures) + " textures");
    CapturedRun indexed;
    const int indexed_end = archives.run(indexed, o, no_limits, false, [&](CapturedRun& run) {
      find_candidates(run.catalogue, run.search, run.candidates, run.totals, run.diagnostics,
                      part_textures);
    });
    EXPECT_EQ(indexed_end, reference_end);
    EXPECT_EQ(indexed.written(), reference.written());
    EXPECT_EQ(indexed.candidates.pairs, reference.candidates.pairs);
    EXPECT_EQ(indexed.totals.identical_name_count, reference.totals.identical_name_count);
  }
  seen.candidates += reference.candidates.pairs.size();
  seen.name_pairs += reference.totals.identical_name_count;
  if (reference_end >= 0) ++seen.overflows;
}

void expect_same_status_report(LoadedArchives& archives, const SearchFlags& o, Seen& seen) {
  CapturedRun indexed;
  CapturedRun reference;
  const int indexed_end =
      archives.run(indexed, o, false, true, [](CapturedRun& run) { run.run_status_report(); });
  const int reference_end = archives.run(reference, o, false, true, reference_status_report);
  EXPECT_EQ(indexed_end, reference_end);
  EXPECT_EQ(indexed.written(), reference.written());
  const SearchTotals& a = indexed.totals;
  const SearchTotals& b = reference.totals;
  EXPECT_EQ(a.identical_count, b.identical_count);
  EXPECT_EQ(a.duplicate_bytes, b.duplicate_bytes);
  EXPECT_EQ(a.pixel_similar_count, b.pixel_similar_count);
  EXPECT_EQ(a.identical_name_count, 0u);
  EXPECT_TRUE(indexed.candidates.pairs.empty());
  EXPECT_EQ(indexed.status.status_bytes, reference.status.status_bytes);
  for (uint32_t j = 0; j < archives.status_archive_textures(); ++j) {
    seen.statuses |= 1u << reference.status.status_bytes[j];
  }
}

std::vector<std::string> write_all(const TempDir& dir, const std::vector<ArchiveSpec>& archives) {
  std::vector<std::string> paths;
  for (std::size_t k = 0; k < archives.size(); ++k) {
    paths.push_back(dir.write_wad("w" + std::to_string(k) + ".wad", archives[k]));
  }
  return paths;
}

TEST(SearchIndex, SameAsEveryPairOnRandomArchives) {
  const std::vector<SearchFlags> combinations = every_option_combination();
  Seen seen;
  for (unsigned iteration = 0; iteration < 30; ++iteration) {
    std::mt19937 random(1000 + iteration);
    std::uniform_int_distribution<int> archive_count(2, 4);
    std::uniform_int_distribution<int> texture_count(1, 9);
    std::vector<ArchiveSpec> archives;
    for (int k = archive_count(random); k > 0; --k) {
      archives.push_back(random_archive(random, texture_count(random), 3));
    }
    TempDir dir;
    LoadedArchives loaded(write_all(dir, archives));
    for (const SearchFlags& options : combinations) {
      SCOPED_TRACE(::testing::Message() << "iteration " << iteration << describe(options));
      expect_same_first_step(loaded, options, false, seen);
      expect_same_status_report(loaded, options, seen);
    }
  }
  EXPECT_GT(seen.candidates, 1000u);
  EXPECT_GT(seen.name_pairs, 1000u);
  // Every status occurred, 5 and 7 included.
  EXPECT_EQ(seen.statuses, 0xFFu);
}

// 160 textures of one body and a few names: every pair without -x and -i
// is a candidate, so the list overflows in the middle of the enumeration,
// after name lines and (with -s) "Similar:" lines of earlier pairs, in the
// third of four archives. (-n and -e play no part in the first step.)
TEST(SearchIndex, SameAsEveryPairWhenTheListOverflows) {
  std::mt19937 random(77);
  std::uniform_int_distribution<std::size_t> name(0, 3);
  std::vector<ArchiveSpec> archives(4);
  for (int k = 0; k < 160; ++k) {
    archives[k < 10 ? 0 : k < 40 ? 1 : k < 100 ? 2 : 3].textures.push_back(
        texture_of(kNames[name(random)], Body::kPlain, 1));
  }
  TempDir dir;
  LoadedArchives loaded(write_all(dir, archives));
  Seen seen;
  for (const SearchFlags& options : every_option_combination()) {
    if (options.alternate_listing || options.intelligent_compare) continue;
    SCOPED_TRACE(describe(options));
    expect_same_first_step(loaded, options, false, seen);
  }
  // The combinations without -x and -i overflow.
  EXPECT_EQ(seen.overflows, 16u);
}

// Enough textures that the index partitions them into several buckets.
// The chains of equal keys are the same whether the index is built on one
// thread or on several, each hashing a share of the archives and grouping
// a share of the buckets.
TEST(SearchIndex, ChainsAreTheSameOnOneThreadAndMany) {
  std::mt19937 random(7);
  std::vector<ArchiveSpec> archives;
  for (const int count : {700, 1200, 900, 500}) {
    archives.push_back(random_archive(random, count, 40));
  }
  TempDir dir;
  CapturedRun run;
  run.configure(RunOptions{});
  for (const std::string& path : write_all(dir, archives)) run.load(path);
  const WadCatalogue& catalogue = run.catalogue;
  ASSERT_GT(catalogue.total_textures, 3000u);
  for (const IndexKey key : {IndexKey::kQuickSamples, IndexKey::kQuickPixelSum,
                             IndexKey::kNameExact, IndexKey::kNameFolded}) {
    for (const uint32_t first_linked : {0u, catalogue.archive(2).first_texture}) {
      SCOPED_TRACE("key " + std::to_string(static_cast<int>(key)) + ", linked from " +
                   std::to_string(first_linked));
      const std::vector<uint32_t> one = link_equal_keys(catalogue, key, first_linked);
      std::size_t linked = 0;
      for (const uint32_t next : one) linked += next != kNoTexture ? 1 : 0;
      EXPECT_GT(linked, 0u);
      EXPECT_EQ(link_equal_keys(catalogue, key, first_linked, 1), one);
    }
  }
}

TEST(SearchIndex, SameAsEveryPairOverManyTextures) {
  std::mt19937 random(5);
  std::vector<ArchiveSpec> archives;
  for (const int count : {300, 1000, 800}) archives.push_back(random_archive(random, count, 40));
  TempDir dir;
  LoadedArchives loaded(write_all(dir, archives));
  Seen seen;
  const SearchFlags samples_and_names{false, false, true, true, false, false, false, false};
  const SearchFlags sums_and_exact_names{true, false, true, true, true, true, false, true};
  for (const SearchFlags& options : {samples_and_names, sums_and_exact_names}) {
    SCOPED_TRACE(describe(options));
    expect_same_first_step(loaded, options, true, seen);
    expect_same_status_report(loaded, options, seen);
  }
  EXPECT_GT(seen.candidates, 10920u);
}

}  // namespace
}  // namespace twinex::testing
