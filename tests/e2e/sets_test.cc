// The findings as sets in the text report (--sets): the blocks in place of
// the pair and name lines, the marks of the textures a merge keeps, the
// summary's line, and the same sets and members as the JSON report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/json_support.h"
#include "support/terminal.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using json_report::json;

// Copies inside a.wad and across (wall1, wall1b, WALL1), a name used in
// both archives on other data (crate), and a texture upside down in b.wad
// for -p (sky, flipped).
void write_demo(const TempDir& dir) {
  const TextureSpec sky = make_texture("sky", 16, 16, 5);
  TextureSpec flipped = make_texture("flipped", 16, 16);
  const std::vector<uint8_t> pixels = pattern_pixels(16, 16, 5);
  for (std::size_t row = 16; row-- > 0;) {
    flipped.mip0.insert(flipped.mip0.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * 16),
                        pixels.begin() + static_cast<std::ptrdiff_t>(row * 16 + 16));
  }
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1),
                                       make_texture("wall1b", 16, 16, 1),
                                       make_texture("crate", 32, 16, 3), sky}));
  dir.write_wad("b.wad", make_archive({make_texture("WALL1", 16, 16, 1),
                                       make_texture("crate", 32, 16, 4), flipped}));
}

std::string listing_and_header(const std::string& compares) {
  return banner() +
         crlf_lines({"a.wad        -> File size:     2000  Entries:      4   Table size:     128",
                     "b.wad        -> File size:     1588  Entries:      3   Table size:      96",
                     "Checking for duplicate textures/names:Total compares:" + compares});
}

// The whole report of the demo, with and without -a and -p, and in the -n
// layout, which --sets makes no different.
TEST(SetsReport, BlocksInPlaceOfThePairLines) {
  TempDir dir;
  write_demo(dir);
  const std::string identical_block = crlf_lines({
      "Identical set 1: 3 textures of 16x16, 760 bytes wasted",
      "  a.wad #1 wall1",
      "  a.wad #2 wall1b  (kept by a merge)",
      "  b.wad #1 WALL1  (kept by a merge)",
      "",
  });
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  };
  const Case cases[] = {
      {{"--sets"},
       listing_and_header("28") +
           crlf_lines({"Checking for duplicate textures (2nd step):",
                       "Number of similar textures to be checked:3"}) +
           identical_block +
           crlf_lines({" ----------- TWINEX Summary ------------",
                       " Number of identical textures:           3",
                       " Wasted bytes (estimately)       :     960",
                       " Identical sets (textures)       :       1 (3)"})},
      {{"--sets", "-n"},
       listing_and_header("28") +
           crlf_lines({"Checking for duplicate textures (2nd step):",
                       "Number of similar textures to be checked:3"}) +
           identical_block +
           crlf_lines({" ----------- TWINEX Summary ------------",
                       " Number of identical textures:           3",
                       " Wasted bytes (estimately)       :     960",
                       " Identical sets (textures)       :       1 (3)"})},
      // The name lines go, their count stays; the clash of crate has other
      // data, the one of wall1 the same. The sky of a.wad is kept: no
      // later archive holds its name.
      {{"--sets", "-a", "-p"},
       listing_and_header("28") +
           crlf_lines({"Number of identical texture names: 2",
                       "Checking for duplicate textures (2nd step):",
                       "Number of similar textures to be checked:4"}) +
           identical_block +
           crlf_lines({
               "Same-pixels set 1: 2 textures of 16x16",
               "  a.wad #4 sky  (kept by a merge)",
               "  b.wad #3 flipped  (kept by a merge)",
               "",
               "Name clash wall1: 2 textures, same data",
               "  a.wad #1 wall1",
               "  b.wad #1 WALL1  (kept by a merge)",
               "",
               "Name clash crate: 2 textures, different data",
               "  a.wad #3 crate",
               "  b.wad #2 crate  (kept by a merge)",
               "",
               " ----------- TWINEX Summary ------------",
               " Number of pixel-similar textures:       1",
               " Number of identical textures:           3",
               " Wasted bytes (estimately)       :     960",
               " Identical sets (textures)       :       1 (3)",
           })},
      // The first of each name is kept; -s keeps its candidate lines.
      {{"--sets", "--first-wins", "-s", "-x"},
       listing_and_header("28") +
           crlf_lines({"Similar:wall1 / a.wad = WALL1 / b.wad",
                       "Similar:wall1b / a.wad = WALL1 / b.wad",
                       "Checking for duplicate textures (2nd step):",
                       "Number of similar textures to be checked:2",
                       "Identical set 1: 3 textures of 16x16, 760 bytes wasted",
                       "  a.wad #1 wall1  (kept by a merge)",
                       "  a.wad #2 wall1b  (kept by a merge)",
                       "  b.wad #1 WALL1",
                       "",
                       " ----------- TWINEX Summary ------------",
                       " Number of identical textures:           2",
                       " Wasted bytes (estimately)       :     640",
                       " Identical sets (textures)       :       1 (3)"})},
  };
  const std::string tail = crlf_lines({
      " ---------------------------------------",
      "  Files processed :         2",
      "  Total File size :      3588",
      "  Total Entries   :         7",
  });
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"a.wad", "b.wad"});
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const RunResult result = run_in_process(arguments, dir.path());
    EXPECT_EQ(result.status, 0);
    const std::string output = mask_elapsed(result.output);
    EXPECT_EQ(output.substr(0, output.find("Total Memory allocated:")), c.expected + tail);
  }
}

// The lines a --sets run writes besides its blocks and its summary line.
std::string without_set_lines(const std::string& output) {
  std::istringstream lines(output);
  std::string kept;
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    const bool header = line.rfind("Identical set ", 0) == 0 ||
                        line.rfind("Same-pixels set ", 0) == 0 || line.rfind("Name clash ", 0) == 0;
    if (header) in_block = true;
    if (!in_block && line.rfind(" Identical sets (textures)", 0) != 0) kept += line + "\n";
    if (in_block && line == "\r") in_block = false;
  }
  return kept;
}

// The lines of a run without --sets but its pair and name lines.
std::string without_pair_lines(const std::string& output) {
  std::istringstream lines(output);
  std::string kept;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Identical: ", 0) == 0 || line.rfind("Identical in ", 0) == 0 ||
        line.rfind("Same pixels: ", 0) == 0 || line.rfind("Same pixels in ", 0) == 0 ||
        line.rfind("Identical names: ", 0) == 0) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// With -l or -u there are no pair lines to replace: --sets changes nothing.
// Otherwise every line but the pair and name lines stays as it is.
TEST(SetsReport, EveryOtherLineStays) {
  TempDir dir;
  write_demo(dir);
  const std::vector<std::vector<std::string>> option_sets = {
      {"-l", "-t"}, {"-ua.wad", "-a", "-p"}, {"-ua.wad"}, {"-a", "-c", "-e"},
      {"-i", "-n", "-p"}, {"-s", "-r", "-t"}, {"--no-limits", "-a"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> plain = options;
    plain.insert(plain.end(), {"a.wad", "b.wad"});
    std::vector<std::string> sets = plain;
    sets.push_back("--sets");
    const RunResult without = run_in_process(plain, dir.path());
    const RunResult with = run_in_process(sets, dir.path());
    EXPECT_EQ(with.status, without.status);
    const bool nothing_to_replace = options[0] == "-l" || options[0].rfind("-u", 0) == 0;
    if (nothing_to_replace) {
      EXPECT_EQ(mask_elapsed(with.output), mask_elapsed(without.output));
    } else {
      EXPECT_EQ(without_set_lines(mask_elapsed(with.output)),
                without_pair_lines(mask_elapsed(without.output)));
    }
  }
}

// Names reach a terminal as every other name does: control bytes as "?".
TEST(SetsReport, ControlBytesOfNamesOnATerminal) {
  TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("w\x1b" "1", 16, 16, 1)}));
  dir.write_wad("b.wad", make_archive({make_texture("w\x1b" "1", 16, 16, 1)}));
  const RunResult shown = run_on_terminal({"--sets", "a.wad", "b.wad"}, dir.path());
  if (shown.status == kNoTerminal) GTEST_SKIP() << "no pseudo-terminal available";
  EXPECT_NE(shown.output.find("  a.wad #1 w?1\r\n  b.wad #1 w?1  (kept by a merge)\r\n"),
            std::string::npos)
      << shown.output;
  const RunResult piped = run_in_process({"--sets", "a.wad", "b.wad"}, dir.path());
  EXPECT_NE(piped.output.find("  b.wad #1 w\x1b" "1  (kept by a merge)\r\n"), std::string::npos);
}

// One block of the text report: its header and its members as (archive's
// shown name, texture number, name, kept).
struct Member {
  std::string archive;
  int number = 0;
  std::string name;
  bool kept = false;
  bool operator==(const Member&) const = default;
};
struct Block {
  std::string header;
  std::vector<Member> members;
};

std::vector<Block> blocks_of(const std::string& output) {
  std::vector<Block> blocks;
  std::istringstream lines(output);
  std::string line;
  Block* open = nullptr;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Identical set ", 0) == 0 || line.rfind("Same-pixels set ", 0) == 0 ||
        line.rfind("Name clash ", 0) == 0) {
      open = &blocks.emplace_back();
      open->header = line;
    } else if (open != nullptr && line.empty()) {
      open = nullptr;
    } else if (open != nullptr) {
      EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
      Member member;
      const std::string mark = "  (kept by a merge)";
      member.kept = line.size() > mark.size() &&
                    line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
      if (member.kept) line.resize(line.size() - mark.size());
      const std::size_t hash = line.find(" #");
      const std::size_t space = line.find(' ', hash + 2);
      member.archive = line.substr(2, hash - 2);
      member.number = std::stoi(line.substr(hash + 2, space - hash - 2));
      member.name = line.substr(space + 1);
      open->members.push_back(member);
    }
  }
  return blocks;
}

struct Corpus {
  // Per archive: each texture's name and pixel seed (equal seeds, equal data).
  std::vector<std::string> files;
  std::vector<std::vector<std::pair<std::string, uint64_t>>> textures;
};

const char* const kNames[] = {"wall1", "WALL1", "Wall1", "floor", "FLOOR", "+0lava",
                              "+1lava", "*water", "water", "sky",  "x"};

Corpus generate(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  Corpus corpus;
  const std::size_t archives = 2 + below(3);
  for (std::size_t a = 0; a < archives; ++a) {
    corpus.files.push_back("r" + std::to_string(a) + ".wad");
    auto& textures = corpus.textures.emplace_back();
    const std::size_t count = 1 + below(8);
    for (std::size_t t = 0; t < count; ++t) textures.emplace_back(kNames[below(std::size(kNames))], 1 + below(5));
  }
  return corpus;
}

// A corpus of thousands of sets, with more members in them than the set
// writer gathers before it writes: three archives of 4000 textures whose
// names and pixels repeat.
Corpus generate_large() {
  std::mt19937_64 rng(99);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  Corpus corpus;
  for (std::size_t a = 0; a < 3; ++a) {
    corpus.files.push_back("big" + std::to_string(a) + ".wad");
    auto& textures = corpus.textures.emplace_back();
    for (std::size_t t = 0; t < 4000; ++t) {
      textures.emplace_back("n" + std::to_string(below(3000)), 1 + below(2500));
    }
  }
  return corpus;
}

// The texture a merge keeps for each name (A-Z folded): the first entry of
// the name in the last archive holding it, or the first in load order.
std::set<std::pair<std::string, int>> kept_by_rule(const Corpus& corpus, bool first_wins) {
  std::map<std::string, std::pair<std::size_t, int>> kept;
  for (std::size_t a = 0; a < corpus.files.size(); ++a) {
    for (std::size_t t = 0; t < corpus.textures[a].size(); ++t) {
      std::string folded = corpus.textures[a][t].first;
      for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      const auto found = kept.find(folded);
      if (found == kept.end() || (!first_wins && found->second.first != a)) {
        kept[folded] = {a, static_cast<int>(t + 1)};
      }
    }
  }
  std::set<std::pair<std::string, int>> refs;
  for (const auto& [name, where] : kept) refs.insert({corpus.files[where.first], where.second});
  return refs;
}

// Runs --sets and --json with each of `option_sets` on `corpus` and checks
// that the blocks hold the JSON report's sets, in its order, with the same
// members, counts and wasted bytes, and mark exactly the textures the merge
// rule keeps. Returns the blocks compared.
std::size_t compare_with_json(const Corpus& corpus,
                              const std::vector<std::vector<std::string>>& option_sets) {
  std::size_t blocks_compared = 0;
  TempDir dir;
  for (std::size_t a = 0; a < corpus.files.size(); ++a) {
    std::vector<TextureSpec> textures;
    for (const auto& [name, pixels] : corpus.textures[a]) {
      textures.push_back(make_texture(name, 16, 16, pixels));
    }
    dir.write_wad(corpus.files[a], make_archive(textures));
  }
  for (const std::vector<std::string>& options : option_sets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), corpus.files.begin(), corpus.files.end());
    std::vector<std::string> sets_arguments = arguments;
    sets_arguments.push_back("--sets");
    std::vector<std::string> json_arguments = arguments;
    json_arguments.push_back("--json");
    const RunResult text = run_in_process(sets_arguments, dir.path());
    const json document = json_report::parse_document(run_in_process(json_arguments, dir.path()).output);
    // A long report is not repeated in every failure it shows.
    const std::string shown = text.output.size() < 4096 ? text.output : std::string("(long report)");
    EXPECT_EQ(text.status, 0) << shown;

    const bool first_wins =
        std::find(options.begin(), options.end(), "--first-wins") != options.end();
    const std::set<std::pair<std::string, int>> kept = kept_by_rule(corpus, first_wins);
    std::vector<std::string> shown_name;
    for (const json& archive : document.at("archives")) {
      shown_name.push_back(archive.at("shown_name").get<std::string>());
    }
    std::vector<std::pair<std::string, const json*>> sets;
    for (const json& set : document.at("identical")) sets.emplace_back("Identical set", &set);
    if (document.contains("same_pixels")) {
      for (const json& set : document.at("same_pixels")) sets.emplace_back("Same-pixels set", &set);
    }
    if (document.contains("name_clashes")) {
      for (const json& set : document.at("name_clashes")) sets.emplace_back("Name clash", &set);
    }
    const std::vector<Block> blocks = blocks_of(text.output);
    EXPECT_EQ(blocks.size(), sets.size()) << shown;
    if (blocks.size() != sets.size()) continue;
    std::map<std::string, int> numbers;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const auto& [kind, set] = sets[k];
      const json& members = set->at("members");
      std::string header = kind + " ";
      if (kind == "Name clash") {
        header += json_report::latin1(set->at("name").get<std::string>()) + ": " +
                  std::to_string(members.size()) + " textures, " +
                  (set->at("same").get<bool>() ? "same data" : "different data");
      } else {
        header += std::to_string(++numbers[kind]) + ": " + std::to_string(members.size()) +
                  " textures of " + std::to_string(members[0].at("width").get<int>()) + "x" +
                  std::to_string(members[0].at("height").get<int>());
        if (kind == "Identical set") {
          header += ", " + std::to_string(set->at("wasted_bytes").get<uint64_t>()) + " bytes wasted";
        }
      }
      EXPECT_EQ(blocks[k].header, header);
      std::vector<Member> expected;
      for (const json& member : members) {
        Member m;
        m.archive = shown_name.at(member.at("archive").get<std::size_t>() - 1);
        m.number = member.at("entry").get<int>();
        m.name = json_report::latin1(member.at("name").get<std::string>());
        m.kept = kept.count({m.archive, m.number}) == 1;
        expected.push_back(m);
      }
      EXPECT_EQ(blocks[k].members, expected) << shown;
      ++blocks_compared;
    }
    const std::string line = " Identical sets (textures)       :" +
                             std::string(8 - std::to_string(numbers["Identical set"]).size(), ' ') +
                             std::to_string(numbers["Identical set"]);
    EXPECT_NE(text.output.find(line + " ("), std::string::npos) << shown;
  }
  return blocks_compared;
}

// On random corpora, small ones with every option and one of thousands of
// sets.
TEST(SetsReport, SameSetsAsTheJsonReport) {
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-a"}, {"-p", "-a", "-c"}, {"-x", "-a", "--first-wins"}, {"-i", "-p"}, {"-e", "-a", "-p"},
  };
  std::size_t blocks_compared = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("corpus seed " + std::to_string(seed));
    blocks_compared += compare_with_json(generate(seed), option_sets);
  }
  // A generator that made no sets would make the comparison hold of nothing.
  EXPECT_GE(blocks_compared, 150u);

  SCOPED_TRACE("thousands of sets");
  EXPECT_GE(compare_with_json(generate_large(), {{"--no-limits"}, {"--no-limits", "-a", "--first-wins"}}),
            5000u);
}

}  // namespace
}  // namespace twinex::testing
