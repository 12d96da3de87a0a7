// The first step of the duplicate search, run end to end: which pairs
// become candidates (inside and across archives, -x, -i), the "Similar:"
// lines of -s, the name check of -a with and without -c, archive numbers
// beyond 255, and the limit of the candidate list.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/reference_search.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using report::compare_header;
using report::search_summary;
using report::second_step;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

// The report with the figure of its memory line taken out.
std::string without_memory_figure(const std::string& report) {
  static const std::regex memory("Total Memory allocated:[0-9]+");
  return std::regex_replace(report, memory, "Total Memory allocated:#");
}

// wall1, wall2 and wallb hold the same pixels (two inside a.wad, one in
// b.wad); other and other2 are a pair inside b.wad; sky is unique.
std::vector<NamedArchive> copies_inside_and_across() {
  return {
      {"a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("wall2", 16, 16, 1),
                              make_texture("sky", 16, 16, 2)})},
      {"b.wad", make_archive({make_texture("wallb", 16, 16, 1), make_texture("other", 16, 16, 3),
                              make_texture("other2", 16, 16, 3)})}};
}

TEST(FirstStep, IdenticalPairsInsideAndAcrossArchives) {
  TempDir dir;
  const std::vector<NamedArchive> archives = copies_inside_and_across();
  write_archives(dir, archives);
  const std::string inside_a = identical("wall1", "a.wad", "wall2", "a.wad");
  const std::string inside_a_n = "Identical in a.wad : wall1 = wall2\r\n";
  const std::string across_1 = identical("wall1", "a.wad", "wallb", "b.wad");
  const std::string across_2 = identical("wall2", "a.wad", "wallb", "b.wad");
  const std::string inside_b = identical("other", "b.wad", "other2", "b.wad");
  const std::string inside_b_n = "Identical in b.wad : other = other2\r\n";
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> found;  // the second step's lines, in list order
  };
  const Case cases[] = {
      {{}, {inside_a, across_1, across_2, inside_b}},
      {{"-n"}, {inside_a_n, across_1, across_2, inside_b_n}},
      {{"-x"}, {across_1, across_2}},
      {{"-x", "-n"}, {across_1, across_2}},
      {{"-i"}, {inside_a, inside_b}},
      {{"-i", "-n"}, {inside_a_n, inside_b_n}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const uint64_t found = c.found.size();
    const RunResult result = run_program(with_files(c.options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    // 256 bytes wasted per pair, 320 as estimated
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing_lines(archives) + compare_header(6) + second_step(found) +
                  joined(c.found) +
                  search_summary(catalogued_totals(archives, false), found, 320 * found));
  }
}

// A pair that passes the quick test and has equal names writes its
// "Similar:" line before its "Identical names: " line; pairs with only one
// of the two write only that line. The layout is the same with -p.
TEST(FirstStep, SimilarLinesAndNameLinesInVisitOrder) {
  TempDir dir;
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("WALL1", 16, 16, 1),
                              make_texture("floor", 16, 16, 2)})},
      {"b.wad",
       make_archive({make_texture("floor", 16, 16, 4), make_texture("brick", 16, 16, 1)})}};
  write_archives(dir, archives);
  const std::string first_step =
      similar("wall1", "a.wad", "WALL1", "a.wad") +
      pair_line("Identical names: ", "wall1", "a.wad", "WALL1", "a.wad") +
      similar("wall1", "a.wad", "brick", "b.wad") + similar("WALL1", "a.wad", "brick", "b.wad") +
      pair_line("Identical names: ", "floor", "a.wad", "floor", "b.wad") +
      "Number of identical texture names: 2\r\n";
  const std::string second_step_lines =
      second_step(3) + identical("wall1", "a.wad", "WALL1", "a.wad") +
      identical("wall1", "a.wad", "brick", "b.wad") + identical("WALL1", "a.wad", "brick", "b.wad");
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "without -p");
    std::vector<std::string> options = {"-s", "-a"};
    if (pixel_compare) options.push_back("-p");
    const RunResult result = run_program(with_files(options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing_lines(archives) + compare_header(5) + first_step +
                  second_step_lines +
                  search_summary(catalogued_totals(archives, pixel_compare), 3, 960));
  }
}

// Without -p the quick test compares the 16 bytes behind the header and the
// 8 bytes in the middle of mip level 0: one byte changed in either keeps a
// copy from becoming a candidate. A byte changed elsewhere in level 0 leaves
// a candidate whose data then differ, which the second step reports with no
// line. Mip level 1 plays no part: a texture whose level 0 is the same
// bytes is identical, whatever its smaller levels hold.
TEST(FirstStep, OneDifferentSampleByteMeansNoCandidate) {
  TempDir dir;
  const std::vector<uint8_t> pixels = pattern_pixels(16, 16, 7);
  auto variant = [&](const std::string& name, std::size_t changed_byte) {
    TextureSpec texture = make_texture(name);
    texture.mip0 = pixels;
    texture.mip0[changed_byte] ^= 0xFF;
    return texture;
  };
  TextureSpec base = make_texture("base");
  base.mip0 = pixels;
  // Byte 5 is in the head sample; level 0 at (mip_offset 2 div 2) = 148 holds
  // the mip0 sample (byte 150 lies in row 9, which level 1 does not sample);
  // byte 100 (row 6, column 4) is sampled by level 1 at its byte 26 only.
  TextureSpec mip1_changed = make_texture("mip1");
  mip1_changed.mip0 = pixels;
  std::vector<uint8_t> level1;
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 8; ++x) level1.push_back(pixels[2 * y * 16 + 2 * x]);
  }
  level1[35] ^= 0xFF;  // bytes 32 to 39 of level 1 are the mip1 sample
  mip1_changed.smaller_mips[0] = level1;
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({base, variant("head", 5), variant("mip0", 150), mip1_changed,
                              variant("inner", 100)})}};
  write_archives(dir, archives);
  const RunResult result = run_program({"-s", "a.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + listing_lines(archives) + compare_header(5) +
                similar("base", "a.wad", "mip1", "a.wad") + similar("base", "a.wad", "inner", "a.wad") +
                similar("mip1", "a.wad", "inner", "a.wad") + second_step(3) +
                identical("base", "a.wad", "mip1", "a.wad") +
                search_summary(catalogued_totals(archives, false), 1, 16 * 16 / 4 * 5));
}

// The name check of -a: names of equal length folded to lower case, or
// exactly equal with -c (and then written with "@" and "="). Only pairs
// that -x and -i let through are checked; without -a nothing is written.
TEST(FirstStep, NameCheck) {
  TempDir dir;
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("WALL1", 16, 16, 2),
                              make_texture("wall10", 16, 16, 3)})},
      {"b.wad", make_archive({make_texture("wall1", 16, 16, 4)})}};
  write_archives(dir, archives);
  const std::string inside = pair_line("Identical names: ", "wall1", "a.wad", "WALL1", "a.wad");
  const std::string across_1 = pair_line("Identical names: ", "wall1", "a.wad", "wall1", "b.wad");
  const std::string across_2 = pair_line("Identical names: ", "WALL1", "a.wad", "wall1", "b.wad");
  const std::string exact = "Identical names: wall1@a.wad=wall1@b.wad\r\n";
  struct Case {
    std::vector<std::string> options;
    std::string lines;  // name lines and count line
  };
  const Case cases[] = {
      {{"-a"}, inside + across_1 + across_2 + "Number of identical texture names: 3\r\n"},
      {{"-a", "-c"}, exact + "Number of identical texture names: 1\r\n"},
      {{"-c"}, ""},
      {{"-a", "-i"}, inside + "Number of identical texture names: 1\r\n"},
      {{"-a", "-x"}, across_1 + across_2 + "Number of identical texture names: 2\r\n"},
      {{"-a", "-x", "-c"}, exact + "Number of identical texture names: 1\r\n"},
      {{"-a", "-i", "-c"}, "Number of identical texture names: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const RunResult result = run_program(with_files(c.options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output), banner() + listing_lines(archives) + compare_header(4) +
                                               c.lines + second_step(0) +
                                               search_summary(catalogued_totals(archives, false)));
  }
}

// Archive numbers beyond 255 are kept whole: 257 archives of one texture
// each, where the first and the last hold the same texture under one name.
TEST(FirstStep, ArchiveNumbersBeyond255) {
  TempDir dir;
  std::vector<NamedArchive> archives;
  for (uint64_t k = 0; k < 257; ++k) {
    std::string number = std::to_string(k);
    number.insert(0, 3 - number.size(), '0');
    const bool copy = k == 0 || k == 256;
    archives.push_back({"w" + number + ".wad",
                        make_archive({copy ? make_texture("dup", 16, 16, 5)
                                           : make_texture("t" + number, 16, 16, 1000 + k)})});
  }
  write_archives(dir, archives);
  const std::string loaded = banner() + listing_lines(archives) + compare_header(257);
  const report::Totals totals = catalogued_totals(archives, false);

  const RunResult search = run_program({"-a", "*.wad"}, dir.path());
  EXPECT_EQ(search.status, 0);
  EXPECT_EQ(mask_elapsed(search.output),
            loaded + pair_line("Identical names: ", "dup", "w000.wad", "dup", "w256.wad") +
                "Number of identical texture names: 1\r\n" + second_step(1) +
                identical("dup", "w000.wad", "dup", "w256.wad") + search_summary(totals, 1, 320));

  const RunResult status = run_program({"-uw000.wad", "*.wad"}, dir.path());
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(mask_elapsed(status.output),
            banner() + "Getting status for wad:w000.wad\r\n" + listing_lines(archives) +
                compare_header(257) +
                "dup            : (3) Duplicate texture, duplicate name.\r\n" + second_step(0) +
                search_summary(totals, 1, 320));
}

// With -x, 104 copies in a.wad and 105 in b.wad make exactly 10920
// candidates; a further pair (u, the last texture of both) is one too many.
TEST(FirstStep, CandidateListLimit) {
  TempDir dir;
  auto copies = [](const std::string& prefix, int count, bool with_extra) {
    ArchiveSpec archive;
    for (int k = 0; k < count; ++k) {
      archive.textures.push_back(make_texture(prefix + std::to_string(k), 16, 16, 9));
    }
    if (with_extra) archive.textures.push_back(make_texture("u", 16, 16, 10));
    return archive;
  };
  const std::vector<NamedArchive> exact = {{"a.wad", copies("a", 104, false)},
                                           {"b.wad", copies("b", 105, false)}};
  const std::vector<NamedArchive> over = {{"c.wad", copies("a", 104, true)},
                                          {"d.wad", copies("b", 105, true)}};
  write_archives(dir, exact);
  write_archives(dir, over);

  auto pairs_of = [](const std::vector<NamedArchive>& archives, std::string_view lead) {
    const std::string& wad_a = archives[0].name;
    const std::string& wad_b = archives[1].name;
    std::string lines;
    for (const TextureSpec& first : archives[0].fixture.textures) {
      for (const TextureSpec& second : archives[1].fixture.textures) {
        if (first.fill_seed == second.fill_seed) {
          lines += pair_line(lead, first.name, wad_a, second.name, wad_b);
        }
      }
    }
    return lines;
  };
  const std::string too_many = "Too many similar textures (max. 10920).";

  {
    SCOPED_TRACE("exactly 10920");
    const RunResult result = run_program({"-x", "a.wad", "b.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // 10920 x 256 bytes, estimated as 10920 x 320
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing_lines(exact) + compare_header(209) + second_step(10920) +
                  pairs_of(exact, "Identical: ") +
                  search_summary(catalogued_totals(exact, false), 10920, 3494400));
  }
  {
    SCOPED_TRACE("10921");
    const RunResult result = run_program({"-x", "c.wad", "d.wad"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner() + listing_lines(over) + compare_header(211) + too_many);
  }
  {
    SCOPED_TRACE("10921 with -s: the Similar line of the last one comes first");
    const RunResult result = run_program({"-x", "-s", "c.wad", "d.wad"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner() + listing_lines(over) + compare_header(211) +
                                 pairs_of(over, "Similar:") + too_many);
  }
  {
    SCOPED_TRACE("10921 with --no-limits");
    const RunResult result = run_program({"--no-limits", "-x", "c.wad", "d.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // Without the limits the memory total counts the lists as they grew.
    EXPECT_EQ(
        without_memory_figure(mask_elapsed(result.output)),
        without_memory_figure(banner() + listing_lines(over) + compare_header(211) +
                              second_step(10921) + pairs_of(over, "Identical: ") +
                              search_summary(catalogued_totals(over, false), 10921, 3494720)));
  }
}

}  // namespace
}  // namespace twinex::testing
