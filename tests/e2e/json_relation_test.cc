// The JSON report's sets against the text report's pairs, over generated
// catalogues: copies, copies in another shape, rows reversed and shuffled
// pixels, near copies that pass the quick test but differ, and names that
// repeat in other letter cases and with the "+" and "*" prefixes of -e.
//
// For every combination of -x/-i, -p, -e and -a/-c (and for status runs
// with -u) the text run and the --json run must describe one relation:
// - the "Identical" pairs are the pairs of members of one identical set
//   that may pair under -x/-i;
// - the "Same pixels" pairs are the pairs of members of one same_pixels set
//   that may pair and are not copies (not in one identical set): a
//   same_pixels set holds copies too, and those pairs are "Identical";
// - the "Identical names" pairs are those of the members of one name clash;
// - with -u each status bit is what the sets of its texture say about the
//   other archives.
// With -e the name rules are no equivalence among names that begin with
// "+" ("+0abc" and "+1abc" are never duplicates, while "+5def" may equal
// both), and a set is every texture equal to its first member: so the
// relation must match exactly among textures whose names do not begin with
// "+", and every pair of a set that the rules accept must be a text pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "e2e/json_support.h"
#include "search/verification.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using json_report::json;
using json_report::Ref;

struct GenTexture {
  std::string name;
  int32_t width = 16;
  int32_t height = 16;
  std::vector<uint8_t> pixels;
};

struct GenArchive {
  std::string file;
  std::vector<GenTexture> textures;
};

using Catalogue = std::vector<GenArchive>;

const char* const kNames[] = {"wall1",  "WALL1",  "Wall1", "floor", "FLOOR",  "+0lava",
                              "+1lava", "+0abc",  "+1abc", "+5def", "+alava", "+0",
                              "+1",     "*water", "water", "*WATER", "sky",   "x"};

// Shapes whose width is a multiple of 4 (rows reversed keep the pixel sum)
// and that draw no size complaint.
const std::pair<int32_t, int32_t> kShapes[] = {{16, 16}, {32, 16}, {16, 32}, {16, 8}, {8, 16}};

Catalogue generate(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  const std::size_t archive_count = 2 + below(3);
  const char* const files[] = {"r0.wad", "R1.wad", "r2.WAD", "r3.wad"};
  Catalogue catalogue;
  // Textures are pointed at below: neither list may move its elements.
  catalogue.reserve(std::size(files));
  std::vector<const GenTexture*> earlier;
  uint64_t fresh_seed = seed * 1000;
  for (std::size_t a = 0; a < archive_count; ++a) {
    GenArchive& archive = catalogue.emplace_back();
    archive.file = files[a];
    const std::size_t count = 1 + below(7);
    archive.textures.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
      GenTexture texture;
      const std::size_t kind = below(100);
      if (earlier.empty() || kind < 30) {
        const auto [width, height] = kShapes[below(std::size(kShapes))];
        texture.width = width;
        texture.height = height;
        texture.pixels = pattern_pixels(width, height, ++fresh_seed);
        texture.name = kNames[below(std::size(kNames))];
      } else {
        // Half of the sources come from the archive at hand, so that
        // copies lie inside archives as often as across them.
        const std::size_t own = archive.textures.size();
        const GenTexture& source = own > 0 && below(2) == 0
                                       ? archive.textures[below(own)]
                                       : *earlier[below(earlier.size())];
        texture = source;
        std::vector<uint8_t>& pixels = texture.pixels;
        const std::size_t size = pixels.size();
        if (kind < 60) {
          // an exact copy
        } else if (kind < 70) {
          pixels = rows_reversed(pixels, static_cast<std::size_t>(texture.width));
        } else if (kind < 75) {
          std::shuffle(pixels.begin(), pixels.end(), rng);
        } else if (kind < 85) {
          // Past the head sample: often still passes the quick test.
          pixels[16 + below(size - 16)] ^= 0x01;
        } else if (kind < 92) {
          // One byte up, the byte four further down: the pixel sum stays,
          // the pixel values change.
          const std::size_t p = 16 + below(size - 20);
          if (pixels[p] < 255 && pixels[p + 4] > 0) {
            ++pixels[p];
            --pixels[p + 4];
          } else {
            pixels[p] ^= 0x02;
          }
        } else {
          // The same bytes in the other shape.
          std::swap(texture.width, texture.height);
        }
        if (below(2) == 0) texture.name = kNames[below(std::size(kNames))];
      }
      archive.textures.push_back(std::move(texture));
      earlier.push_back(&archive.textures.back());
    }
  }
  return catalogue;
}

void write_catalogue(const TempDir& dir, const Catalogue& catalogue) {
  for (const GenArchive& archive : catalogue) {
    std::vector<TextureSpec> fixtures;
    for (const GenTexture& texture : archive.textures) {
      TextureSpec fixture = make_texture(texture.name, texture.width, texture.height);
      fixture.mip0 = texture.pixels;
      fixtures.push_back(std::move(fixture));
    }
    dir.write_wad(archive.file, make_archive(std::move(fixtures)));
  }
}

// A texture as the text report names it: its archive's shown name and its
// own name.
using Label = std::pair<std::string, std::string>;
using PairBag = std::multiset<std::pair<Label, Label>>;

struct Options {
  bool across = false;
  bool inside = false;
  bool pixels = false;
  bool intelligent = false;
  bool names = false;
  bool exact_names = false;
  bool status = false;
  bool first_wins = false;

  std::vector<std::string> flags() const {
    std::vector<std::string> flags;
    if (across) flags.push_back("-x");
    if (inside) flags.push_back("-i");
    if (pixels) flags.push_back("-p");
    if (intelligent) flags.push_back("-e");
    if (names) flags.push_back("-a");
    if (exact_names) flags.push_back("-c");
    return flags;
  }
};

class Relation {
 public:
  Relation(const Catalogue& catalogue, const Options& options)
      : catalogue_(catalogue), options_(options) {}

  const GenTexture& texture(const Ref& ref) const {
    return catalogue_[static_cast<std::size_t>(ref.first - 1)]
        .textures[static_cast<std::size_t>(ref.second - 1)];
  }
  Label label(const Ref& ref) const {
    return {lowercased(catalogue_[static_cast<std::size_t>(ref.first - 1)].file),
            texture(ref).name};
  }
  bool may_pair(const Ref& x, const Ref& y) const {
    if (options_.status) return (x.first == 1) != (y.first == 1);
    if (options_.across) return x.first != y.first;
    if (options_.inside) return x.first == y.first;
    return true;
  }
  bool plus_named(const Ref& ref) const { return texture(ref).name[0] == '+'; }
  bool rules_accept(const Ref& x, const Ref& y) const {
    return !options_.intelligent || !intelligent_rules(texture(x).name, texture(y).name);
  }

 private:
  const Catalogue& catalogue_;
  const Options& options_;
};

// "first<separator>first_wad<joiner>second<separator>second_wad"
std::pair<Label, Label> parse_pair(const std::string& text, const std::string& separator,
                                   const std::string& joiner) {
  const std::size_t join = text.find(joiner);
  const std::string left = text.substr(0, join);
  const std::string right = text.substr(join + joiner.size());
  const std::size_t left_split = left.find(separator);
  const std::size_t right_split = right.find(separator);
  return {{left.substr(left_split + separator.size()), left.substr(0, left_split)},
          {right.substr(right_split + separator.size()), right.substr(0, right_split)}};
}

struct TextPairs {
  PairBag identical;
  PairBag same_pixels;
  PairBag names;
};

TextPairs text_pairs(const std::string& output, bool exact_names) {
  TextPairs pairs;
  const std::string identical = "Identical: ";
  const std::string same = "Same pixels: ";
  const std::string names = "Identical names: ";
  for (const std::string& line : split_crlf_lines(output)) {
    if (line.rfind(identical, 0) == 0) {
      pairs.identical.insert(parse_pair(line.substr(identical.size()), " / ", " = "));
    } else if (line.rfind(same, 0) == 0) {
      pairs.same_pixels.insert(parse_pair(line.substr(same.size()), " / ", " = "));
    } else if (line.rfind(names, 0) == 0) {
      pairs.names.insert(exact_names ? parse_pair(line.substr(names.size()), "@", "=")
                                     : parse_pair(line.substr(names.size()), " / ", " = "));
    }
  }
  return pairs;
}

// Each texture's set in one of the lists, by position in the list.
std::map<Ref, std::size_t> set_of(const json& sets) {
  std::map<Ref, std::size_t> owner;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    for (const json& member : sets[k].at("members")) {
      const Ref ref = json_report::ref_of(member);
      EXPECT_TRUE(owner.emplace(ref, k).second) << "a texture in two sets of one list";
    }
  }
  return owner;
}

bool same_set(const std::map<Ref, std::size_t>& owner, const Ref& x, const Ref& y) {
  const auto at_x = owner.find(x);
  const auto at_y = owner.find(y);
  return at_x != owner.end() && at_y != owner.end() && at_x->second == at_y->second;
}

std::vector<uint8_t> histogram_order(std::vector<uint8_t> pixels) {
  std::sort(pixels.begin(), pixels.end());
  return pixels;
}

// What every list must hold whatever the text says: members in catalogue
// order, as the catalogue has them, equal to the set's first member by the
// list's meaning, and at least one pair that the run reports.
void check_structure(const json& doc, const Relation& relation, const Options& options) {
  const std::map<Ref, std::size_t> copies = set_of(doc.at("identical"));
  auto check_members = [&](const json& members) {
    const std::vector<Ref> refs = json_report::refs_of(members);
    EXPECT_GE(refs.size(), 2u);
    EXPECT_TRUE(std::is_sorted(refs.begin(), refs.end()) &&
                std::adjacent_find(refs.begin(), refs.end()) == refs.end());
    for (const json& member : members) {
      const GenTexture& texture = relation.texture(json_report::ref_of(member));
      EXPECT_EQ(member.at("name"), texture.name);
      EXPECT_EQ(member.at("width"), texture.width);
      EXPECT_EQ(member.at("height"), texture.height);
    }
    return refs;
  };
  for (const json& set : doc.at("identical")) {
    const std::vector<Ref> refs = check_members(set.at("members"));
    bool reported = false;
    int64_t wasted = 0;
    for (std::size_t k = 0; k < refs.size(); ++k) {
      const GenTexture& texture = relation.texture(refs[k]);
      EXPECT_EQ(texture.pixels, relation.texture(refs[0]).pixels);
      if (!options.pixels) {
        EXPECT_EQ(texture.width, relation.texture(refs[0]).width);
      }
      if (k > 0) wasted += mipmap_disk_size(texture.width, texture.height);
      for (std::size_t m = k + 1; m < refs.size(); ++m) {
        reported = reported || relation.may_pair(refs[k], refs[m]);
      }
    }
    EXPECT_TRUE(reported) << "a set without a pair the run reports";
    EXPECT_EQ(set.at("wasted_bytes").get<int64_t>(), wasted);
  }
  if (options.pixels) {
    set_of(doc.at("same_pixels"));
    for (const json& set : doc.at("same_pixels")) {
      const std::vector<Ref> refs = check_members(set.at("members"));
      bool reported = false;
      for (std::size_t k = 0; k < refs.size(); ++k) {
        EXPECT_EQ(histogram_order(relation.texture(refs[k]).pixels),
                  histogram_order(relation.texture(refs[0]).pixels));
        for (std::size_t m = k + 1; m < refs.size(); ++m) {
          reported = reported || (relation.may_pair(refs[k], refs[m]) &&
                                  !same_set(copies, refs[k], refs[m]));
        }
      }
      EXPECT_TRUE(reported) << "a same_pixels set without a same-pixels pair the run reports";
    }
  } else {
    EXPECT_FALSE(doc.contains("same_pixels"));
  }
  if (options.names) {
    set_of(doc.at("name_clashes"));
    for (const json& clash : doc.at("name_clashes")) {
      const std::vector<Ref> refs = check_members(clash.at("members"));
      const GenTexture& first = relation.texture(refs[0]);
      bool same = true;
      bool reported = false;
      for (std::size_t k = 0; k < refs.size(); ++k) {
        const GenTexture& texture = relation.texture(refs[k]);
        EXPECT_EQ(options.exact_names ? texture.name : lowercased(texture.name),
                  options.exact_names ? first.name : lowercased(first.name));
        same = same && texture.width == first.width && texture.height == first.height &&
               texture.pixels == first.pixels;
        for (std::size_t m = k + 1; m < refs.size(); ++m) {
          reported = reported || relation.may_pair(refs[k], refs[m]);
        }
      }
      EXPECT_TRUE(reported);
      EXPECT_EQ(clash.at("name"), first.name);
      EXPECT_EQ(clash.at("same"), same);
      EXPECT_EQ(json_report::ref_of(clash.at("winner")),
                options.first_wins ? refs.front() : refs.back());
    }
  } else {
    EXPECT_FALSE(doc.contains("name_clashes"));
  }
}

// The pairs that the sets of one list describe: members of one set that may
// pair, and (`apart`) are not in one set of `apart`.
PairBag set_pairs(const json& sets, const Relation& relation,
                  const std::map<Ref, std::size_t>* apart, std::vector<std::pair<Ref, Ref>>* refs) {
  PairBag pairs;
  for (const json& set : sets) {
    const std::vector<Ref> members = json_report::refs_of(set.at("members"));
    for (std::size_t k = 0; k < members.size(); ++k) {
      for (std::size_t m = k + 1; m < members.size(); ++m) {
        if (!relation.may_pair(members[k], members[m])) continue;
        if (apart != nullptr && same_set(*apart, members[k], members[m])) continue;
        pairs.insert({relation.label(members[k]), relation.label(members[m])});
        if (refs != nullptr) refs->push_back({members[k], members[m]});
      }
    }
  }
  return pairs;
}

bool plus_named(const Label& label) { return label.second[0] == '+'; }

PairBag without_plus(const PairBag& pairs) {
  PairBag kept;
  for (const auto& pair : pairs) {
    if (!plus_named(pair.first) && !plus_named(pair.second)) kept.insert(pair);
  }
  return kept;
}

bool contains_all(const PairBag& bag, const PairBag& part) {
  return std::includes(bag.begin(), bag.end(), part.begin(), part.end());
}

// The pairs of `refs` that the -e rules accept.
PairBag accepted(const std::vector<std::pair<Ref, Ref>>& refs, const Relation& relation) {
  PairBag pairs;
  for (const auto& [x, y] : refs) {
    if (relation.rules_accept(x, y)) pairs.insert({relation.label(x), relation.label(y)});
  }
  return pairs;
}

// How much the runs compared, of each kind: pairs of the text report
// matched against pairs of the sets, the sets themselves, and status bits
// matched against the sets. A relation holds of empty lists too; these
// counts show that the catalogues gave each comparison something to do.
struct Compared {
  std::size_t identical_pairs = 0;
  std::size_t same_pixels_pairs = 0;
  std::size_t name_pairs = 0;
  std::size_t identical_sets = 0;
  std::size_t same_pixels_sets = 0;
  std::size_t name_clashes = 0;
  std::size_t status_identical = 0;
  std::size_t status_names = 0;
  std::size_t status_same_pixels = 0;
};

// Where the text report has pairs of a kind, the list of that kind has a
// set (and the other way round): neither side is compared empty.
void expect_both_or_neither(const char* kind, std::size_t text_pairs, const json& sets) {
  SCOPED_TRACE(kind);
  EXPECT_EQ(text_pairs > 0, !sets.empty()) << text_pairs << " pairs in the text, " << sets.size()
                                           << " sets";
}

void check_search_run(const Catalogue& catalogue, const Options& options, const json& doc,
                      const std::string& text, Compared& compared) {
  const Relation relation(catalogue, options);
  check_structure(doc, relation, options);
  const TextPairs found = text_pairs(text, options.exact_names);
  const std::map<Ref, std::size_t> copies = set_of(doc.at("identical"));
  std::vector<std::pair<Ref, Ref>> identical_refs;
  const PairBag identical = set_pairs(doc.at("identical"), relation, nullptr, &identical_refs);
  std::vector<std::pair<Ref, Ref>> same_refs;
  const PairBag same_pixels =
      options.pixels ? set_pairs(doc.at("same_pixels"), relation, &copies, &same_refs) : PairBag();
  if (!options.intelligent) {
    EXPECT_EQ(found.identical, identical);
    EXPECT_EQ(found.same_pixels, same_pixels);
  } else {
    EXPECT_EQ(without_plus(found.identical), without_plus(identical));
    EXPECT_EQ(without_plus(found.same_pixels), without_plus(same_pixels));
    EXPECT_TRUE(contains_all(found.identical, accepted(identical_refs, relation)));
    // A pair of a same_pixels set that the rules accept is a finding: an
    // identical one where the greedy sets kept equal data apart.
    PairBag any = found.identical;
    any.insert(found.same_pixels.begin(), found.same_pixels.end());
    EXPECT_TRUE(contains_all(any, accepted(same_refs, relation)));
  }
  if (options.names) {
    EXPECT_EQ(found.names, set_pairs(doc.at("name_clashes"), relation, nullptr, nullptr));
  }
  expect_both_or_neither("identical", found.identical.size(), doc.at("identical"));
  compared.identical_pairs +=
      options.intelligent ? without_plus(identical).size() : identical.size();
  compared.identical_sets += doc.at("identical").size();
  if (options.pixels) {
    expect_both_or_neither("same_pixels", found.same_pixels.size(), doc.at("same_pixels"));
    compared.same_pixels_pairs +=
        options.intelligent ? without_plus(same_pixels).size() : same_pixels.size();
    compared.same_pixels_sets += doc.at("same_pixels").size();
  }
  if (options.names) {
    expect_both_or_neither("name_clashes", found.names.size(), doc.at("name_clashes"));
    compared.name_pairs += found.names.size();
    compared.name_clashes += doc.at("name_clashes").size();
  }
  const json& summary = doc.at("summary");
  EXPECT_EQ(summary.at("identical_count").get<std::size_t>(), found.identical.size());
  EXPECT_EQ(summary.at("pixel_similar_count").get<std::size_t>(), found.same_pixels.size());
  EXPECT_EQ(summary.at("identical_name_count").get<std::size_t>(), found.names.size());
}

void check_status_run(const Catalogue& catalogue, const Options& options, const json& doc,
                      const std::string& text, Compared& compared) {
  const Relation relation(catalogue, options);
  check_structure(doc, relation, options);
  const std::map<Ref, std::size_t> copies = set_of(doc.at("identical"));
  const std::map<Ref, std::size_t> pixels =
      options.pixels ? set_of(doc.at("same_pixels")) : std::map<Ref, std::size_t>();
  const std::map<Ref, std::size_t> names = set_of(doc.at("name_clashes"));
  const json& statuses = doc.at("status");
  const std::size_t count = catalogue[0].textures.size();
  ASSERT_EQ(statuses.size(), count);

  // The text's status lines follow the compare header.
  const std::vector<std::string> lines = split_crlf_lines(text);
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Checking for duplicate textures/names:", 0) == 0;
  });
  ASSERT_GE(lines.end() - header, static_cast<std::ptrdiff_t>(count + 1));

  auto other_member = [&](const json& sets, const std::map<Ref, std::size_t>& owner,
                          const Ref& self, bool not_a_copy) {
    const auto at = owner.find(self);
    if (at == owner.end()) return false;
    for (const json& member : sets[at->second].at("members")) {
      const Ref ref = json_report::ref_of(member);
      if (ref.first != 1 && !(not_a_copy && same_set(copies, self, ref))) return true;
    }
    return false;
  };
  for (std::size_t j = 0; j < count; ++j) {
    SCOPED_TRACE("status texture " + std::to_string(j + 1));
    const json& status = statuses[j];
    const Ref self{1, static_cast<int>(j + 1)};
    const int bits = status.at("status").get<int>();
    EXPECT_EQ(status.at("entry").get<std::size_t>(), j + 1);
    EXPECT_EQ(status.at("name"), catalogue[0].textures[j].name);
    EXPECT_EQ(header[static_cast<std::ptrdiff_t>(j + 1)],
              report::field(catalogue[0].textures[j].name, 15) + ": (" + std::to_string(bits) +
                  ") " + status.at("text").get<std::string>());
    if (options.intelligent && relation.plus_named(self)) continue;
    compared.status_identical += (bits & 1) != 0 ? 1 : 0;
    compared.status_names += (bits & 2) != 0 ? 1 : 0;
    compared.status_same_pixels += (bits & 4) != 0 ? 1 : 0;
    EXPECT_EQ((bits & 1) != 0, other_member(doc.at("identical"), copies, self, false));
    EXPECT_EQ((bits & 2) != 0, other_member(doc.at("name_clashes"), names, self, false));
    if (options.pixels) {
      EXPECT_EQ((bits & 4) != 0, other_member(doc.at("same_pixels"), pixels, self, true));
    } else {
      EXPECT_EQ(bits & 4, 0);
    }
  }
  if (!options.intelligent) {
    // Each pair of the status archive and another one counts once.
    std::vector<std::pair<Ref, Ref>> refs;
    set_pairs(doc.at("identical"), relation, nullptr, &refs);
    EXPECT_EQ(doc.at("summary").at("identical_count").get<std::size_t>(), refs.size());
    if (options.pixels) {
      refs.clear();
      set_pairs(doc.at("same_pixels"), relation, &copies, &refs);
      EXPECT_EQ(doc.at("summary").at("pixel_similar_count").get<std::size_t>(), refs.size());
    }
  }
}

TEST(JsonRelation, SetsAndPairsDescribeOneRelation) {
  std::vector<Options> searches;
  for (int restriction = 0; restriction < 3; ++restriction) {
    for (int flags = 0; flags < 12; ++flags) {
      Options options;
      options.across = restriction == 1;
      options.inside = restriction == 2;
      options.pixels = (flags & 1) != 0;
      options.intelligent = (flags & 2) != 0;
      options.names = flags >= 4;
      options.exact_names = flags >= 8;
      options.first_wins = (flags + restriction) % 2 == 1;
      searches.push_back(options);
    }
  }
  std::vector<Options> status_runs;
  for (int flags = 0; flags < 16; ++flags) {
    Options options;
    options.status = true;
    options.names = true;
    options.pixels = (flags & 1) != 0;
    options.intelligent = (flags & 2) != 0;
    options.exact_names = (flags & 4) != 0;
    // -x changes nothing in a status run.
    options.across = (flags & 8) != 0;
    status_runs.push_back(options);
  }

  Compared compared;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("catalogue seed " + std::to_string(seed));
    const Catalogue catalogue = generate(seed);
    TempDir dir;
    write_catalogue(dir, catalogue);
    for (const bool status : {false, true}) {
      for (const Options& options : status ? status_runs : searches) {
        std::vector<std::string> arguments = options.flags();
        if (status) arguments.push_back("-u" + catalogue[0].file);
        for (std::size_t a = status ? 1 : 0; a < catalogue.size(); ++a) {
          arguments.push_back(catalogue[a].file);
        }
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const RunResult text = run_in_process(arguments, dir.path());
        std::vector<std::string> json_arguments = {"--json", "--fail-on-dupes"};
        if (options.first_wins) json_arguments.push_back("--first-wins");
        json_arguments.insert(json_arguments.end(), arguments.begin(), arguments.end());
        const RunResult report = run_in_process(json_arguments, dir.path());
        ASSERT_EQ(text.status, 0) << text.output;
        const json doc = json_report::parse_document(report.output);
        ASSERT_FALSE(doc.contains("error")) << report.output;
        json_report::expect_same_counters(text.output, doc);
        const json& summary = doc.at("summary");
        const bool findings =
            summary.at("identical_count").get<uint64_t>() > 0 ||
            (options.pixels && summary.at("pixel_similar_count").get<uint64_t>() > 0);
        EXPECT_EQ(report.status, findings ? 3 : 0);
        if (status) {
          check_status_run(catalogue, options, doc, text.output, compared);
        } else {
          check_search_run(catalogue, options, doc, text.output, compared);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // The sixteen catalogues give every comparison above hundreds of cases
  // (about four times these figures); a generator or a report that left
  // one kind empty would make its comparison hold of nothing.
  EXPECT_GE(compared.identical_pairs, 500u);
  EXPECT_GE(compared.same_pixels_pairs, 150u);
  EXPECT_GE(compared.name_pairs, 1000u);
  EXPECT_GE(compared.identical_sets, 300u);
  EXPECT_GE(compared.same_pixels_sets, 40u);
  EXPECT_GE(compared.name_clashes, 200u);
  EXPECT_GE(compared.status_identical, 80u);
  EXPECT_GE(compared.status_names, 100u);
  EXPECT_GE(compared.status_same_pixels, 30u);
}

}  // namespace
}  // namespace twinex::testing
