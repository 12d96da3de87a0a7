// The second step of the duplicate search: the pixel-data comparison of
// every candidate, its two line layouts, pixel-similar textures (-p), the
// name rules of -e, chunked reads, and pairs without usable data. The last
// group runs the search in this process to change archives between loading
// and the second step.
#include "search/verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/loader.h"
#include "run/options.h"
#include "support/report_lines.h"
#include "search/candidates.h"
#include "search/status_report.h"
#include "support/reference_search.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using report::compare_header;
using report::search_summary;
using report::second_step;

TextureSpec texture_with(const std::string& name, int32_t width, int32_t height,
                         std::vector<uint8_t> pixels) {
  TextureSpec texture = make_texture(name, width, height);
  texture.mip0 = std::move(pixels);
  return texture;
}

TEST(SecondStep, SamePixelsInAnotherArrangement) {
  TempDir dir;
  const std::vector<uint8_t> pixels = pattern_pixels(16, 16, 21);
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({texture_with("orig", 16, 16, pixels),
                              texture_with("revd", 16, 16, rows_reversed(pixels, 16))})},
      {"b.wad", make_archive({texture_with("copy", 16, 16, pixels)})}};
  write_archives(dir, archives);
  struct Case {
    std::vector<std::string> options;
    uint64_t candidates;
    std::string lines;
    uint64_t pixel_similar;
  };
  const Case cases[] = {
      // Without -p the reversed rows differ in the head sample: no candidate.
      {{}, 1, identical("orig", "a.wad", "copy", "b.wad"), 0},
      {{"-p"},
       3,
       same_pixels("orig", "a.wad", "revd", "a.wad") + identical("orig", "a.wad", "copy", "b.wad") +
           same_pixels("revd", "a.wad", "copy", "b.wad"),
       2},
      {{"-p", "-n"},
       3,
       "Same pixels in a.wad : orig = revd\r\n" + identical("orig", "a.wad", "copy", "b.wad") +
           same_pixels("revd", "a.wad", "copy", "b.wad"),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const report::Totals totals = catalogued_totals(archives, has_option(c.options, "-p"));
    const RunResult result = run_program(with_files(c.options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output), banner() + listing_lines(archives) + compare_header(3) +
                                               second_step(c.candidates) + c.lines +
                                               search_summary(totals, 1, 320, c.pixel_similar));
  }
}

// Two textures with the same pixels, by their names: with -e the rules
// reject some of them (and with -p reject them again after the histogram
// pass, so no "Same pixels" line replaces the identical one); without -e
// every pair is identical.
TEST(SecondStep, IntelligentNameRules) {
  struct Case {
    const char* first;
    const char* second;
    bool across;    // the second texture in b.wad, else both in a.wad
    bool rejected;  // by the rules of -e
  };
  const Case cases[] = {
      {"+0lava", "+1lava", true, true},   // a plus sign on both, only the 2nd character differs
      {"+0lava", "+0lava", true, false},  // the same name in two archives
      {"*water", "water", false, true},   // an asterisk on one only
      {"water", "*water", false, true},
      {"*water", "*water", false, false},  // an asterisk on both
      {"+0lava", "lava", false, true},     // a plus sign on one only
      {"+0lava", "+0lamp", false, false},  // the rest differs
      {"+0lava", "+1LAVA", false, false},  // the rest differs in letter case
      {"+a", "+b", false, true},           // two characters each: the rests are both empty
      {"+", "+", true, false},             // no second character on both
      {"+", "+a", false, true},            // a missing second character differs from "a"
  };
  const std::vector<std::string> option_sets[] = {{}, {"-e"}, {"-p"}, {"-e", "-p"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    TempDir dir;
    const TextureSpec first = make_texture(c.first, 16, 16, 5);
    const TextureSpec second = make_texture(c.second, 16, 16, 5);
    std::vector<NamedArchive> archives;
    if (c.across) {
      archives = {{"a.wad", make_archive({first})}, {"b.wad", make_archive({second})}};
    } else {
      archives = {{"a.wad", make_archive({first, second})}};
    }
    write_archives(dir, archives);
    const std::string second_wad = c.across ? "b.wad" : "a.wad";
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(::testing::PrintToString(options));
      const bool reported = !c.rejected || !has_option(options, "-e");
      const report::Totals totals = catalogued_totals(archives, has_option(options, "-p"));
      const RunResult result = run_program(with_files(options, archives), dir.path());
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + listing_lines(archives) + compare_header(2) + second_step(1) +
                    (reported ? identical(c.first, "a.wad", c.second, second_wad) : "") +
                    search_summary(totals, reported ? 1 : 0, reported ? 320 : 0));
    }
  }
}

// Level 0 is compared in full, however it is read: 128 x 128 fills one
// chunk of 16384 bytes, 16385 x 1 needs a second chunk of one byte, 17 x 17
// ends in a byte after its last whole 32-bit word, and 1025 x 1025 (over a
// megabyte) takes 65 chunks, the last of 1049 bytes. Each comes as an
// original, a copy and a copy whose very last byte differs, which is no
// duplicate (the samples of the quick test do not reach that byte). With -p
// the last byte of an odd pixel count is not in the pixel sum, so those
// pairs are still candidates, and the histograms, which count it, differ.
TEST(SecondStep, ChunksAndTheLastBytes) {
  TempDir dir;
  struct Size {
    const char* name;
    int32_t width;
    int32_t height;
    uint64_t seed;
  };
  const Size sizes[] = {
      {"big", 128, 128, 11}, {"odd", 16385, 1, 12}, {"sq", 17, 17, 13}, {"huge", 1025, 1025, 14}};
  ArchiveSpec archive;
  for (const Size& size : sizes) {
    const std::vector<uint8_t> pixels = pattern_pixels(size.width, size.height, size.seed);
    std::vector<uint8_t> last_changed = pixels;
    last_changed.back() ^= 0xFF;
    const std::string name = size.name;
    archive.textures.push_back(texture_with(name, size.width, size.height, pixels));
    archive.textures.push_back(texture_with(name + "_copy", size.width, size.height, pixels));
    archive.textures.push_back(texture_with(name + "_last", size.width, size.height, last_changed));
  }
  const std::vector<NamedArchive> archives = {{"a.wad", archive}};
  write_archives(dir, archives);
  // Only 128 x 128 has a side that is a multiple of 16.
  std::string complaints;
  for (const char* name : {"odd", "odd_copy", "odd_last", "sq", "sq_copy", "sq_last", "huge",
                           "huge_copy", "huge_last"}) {
    complaints += report::texture_message("Error: invalid mipmap texture size.", "a.wad", name);
  }
  const std::string found = identical("big", "a.wad", "big_copy", "a.wad") +
                            identical("odd", "a.wad", "odd_copy", "a.wad") +
                            identical("sq", "a.wad", "sq_copy", "a.wad") +
                            identical("huge", "a.wad", "huge_copy", "a.wad");
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "without -p");
    report::Totals totals = catalogued_totals(archives, pixel_compare);
    totals.errors = 9;
    // big_last differs in a byte of the pixel sum: with -p it pairs with nothing.
    const uint64_t candidates = pixel_compare ? 10 : 12;
    std::vector<std::string> options = {"-w"};
    if (pixel_compare) options.push_back("-p");
    const RunResult result = run_program(with_files(options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    // 16384 + 16385 + 289 + 1050625 = 1083683 duplicate bytes, estimated
    // as 270920 x 5
    EXPECT_EQ(mask_elapsed(result.output), banner() + listing_lines(archives) + complaints +
                                               compare_header(12) + second_step(candidates) +
                                               found + search_summary(totals, 4, 1354600));
  }
}

// With -p the pixel sums alone make candidates, whatever the sizes: all six
// pairs below are candidates. Only pairs of equal pixel counts are compared:
// small with small2, and wide (32 x 16) with tall (16 x 32), which hold the
// same bytes. The pairs of 256 with 512 pixels (wide starts with the bytes
// of small, followed by zeros) are neither identical nor pixel-similar.
TEST(SecondStep, PixelSumCandidatesOfDifferentPixelCounts) {
  TempDir dir;
  const std::vector<uint8_t> small_pixels = pattern_pixels(16, 16, 30);
  std::vector<uint8_t> wide_pixels = small_pixels;
  wide_pixels.resize(512, 0);
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({texture_with("small", 16, 16, small_pixels),
                              texture_with("wide", 32, 16, wide_pixels)})},
      {"b.wad", make_archive({texture_with("tall", 16, 32, wide_pixels),
                              texture_with("small2", 16, 16, small_pixels)})}};
  write_archives(dir, archives);
  const std::string similar = pair_line("Similar:", "small", "a.wad", "wide", "a.wad") +
                              pair_line("Similar:", "small", "a.wad", "tall", "b.wad") +
                              pair_line("Similar:", "small", "a.wad", "small2", "b.wad") +
                              pair_line("Similar:", "wide", "a.wad", "tall", "b.wad") +
                              pair_line("Similar:", "wide", "a.wad", "small2", "b.wad") +
                              pair_line("Similar:", "tall", "b.wad", "small2", "b.wad");
  const RunResult result = run_program(with_files({"-p", "-s"}, archives), dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + listing_lines(archives) + compare_header(4) + similar + second_step(6) +
                identical("small", "a.wad", "small2", "b.wad") +
                identical("wide", "a.wad", "tall", "b.wad") +
                search_summary(catalogued_totals(archives, true), 2, 960));
}

// Pairs without data to compare are never reported. zero1 and zero2 are
// genuine 0 x 0 textures (followed by zeros, so that their samples are
// zeros) and stay identical. past1 and past2 point beyond the end of the
// file: their headers read as zeros, which makes them 0 x 0 with zero
// samples and pixel sums too, so they pass the quick test with every other
// texture, but no pair of theirs is reported. Their zero mip offsets draw
// two complaints each.
TEST(SecondStep, NoFindingWithoutData) {
  TempDir dir;
  auto empty = [](const std::string& name) {
    TextureSpec texture = make_texture(name, 0, 0);
    texture.gap_after = 64;
    return texture;
  };
  auto past_end = [&](const std::string& name) {
    TextureSpec texture = empty(name);
    texture.file_offset = 100000;
    texture.disk_size = 0;
    texture.data_size = 0;
    return texture;
  };
  const std::vector<NamedArchive> archives = {
      {"a.wad",
       make_archive({empty("zero1"), empty("zero2"), past_end("past1"), past_end("past2")})}};
  write_archives(dir, archives);
  std::string complaints;
  for (const char* name : {"past1", "past2"}) {
    for (const char* check :
         {"Error: strange mipmap offset 1.", "Error: strange mipmap offset 2."}) {
      complaints += std::string(check) + "\r\nWAD:a.wad\r\ntexture:" + name + "\r\n";
    }
  }
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "without -p");
    report::Totals totals = catalogued_totals(archives, pixel_compare);
    totals.errors = 4;
    std::vector<std::string> options = {"-w"};
    if (pixel_compare) options.push_back("-p");
    const RunResult result = run_program(with_files(options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing_lines(archives) + complaints + compare_header(4) + second_step(6) +
                  identical("zero1", "a.wad", "zero2", "a.wad") + search_summary(totals, 1, 0));
  }
}

// A header of -16 x 16 with its offsets and size as that layout implies
// draws no complaint; its pixel count is negative, so nothing is read and
// the pair (a candidate with -p, both sums being 0) is not reported.
TEST(SecondStep, NegativePixelCountIsNoFinding) {
  TempDir dir;
  auto negative = [](const std::string& name) {
    TextureSpec texture = make_texture(name, 0, 0);
    texture.header_width = -16;
    texture.header_height = 16;
    texture.mip_offset = {40, -216, -280, -296};
    texture.disk_size = -300;
    texture.data_size = -300;
    texture.gap_after = 64;
    return texture;
  };
  const std::vector<NamedArchive> archives = {
      {"n.wad", make_archive({negative("neg1"), negative("neg2")})}};
  write_archives(dir, archives);
  const RunResult result = run_program({"-p", "n.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mask_elapsed(result.output), banner() + listing_lines(archives) + compare_header(2) +
                                             second_step(1) +
                                             search_summary(catalogued_totals(archives, true)));
}

// --- Archives changed between loading and the second step ---

enum class Change { kOneByte, kTruncated, kDeleted };

const std::pair<Change, const char*> kChanges[] = {{Change::kOneByte, "one byte changed"},
                                                   {Change::kTruncated, "truncated"},
                                                   {Change::kDeleted, "deleted"}};

// A texture whose level 0 repeats the same 16384 bytes: whatever an earlier
// chunk left in a buffer equals what a later chunk should hold there.
TextureSpec repeating_texture(const std::string& name, int32_t width, int32_t height) {
  const std::vector<uint8_t> period = pattern_pixels(128, 128, 40);
  TextureSpec texture = make_texture(name, width, height);
  for (int32_t k = 0; k < width * height; ++k) {
    texture.mip0.push_back(period[static_cast<std::size_t>(k) % period.size()]);
  }
  return texture;
}

// Replaces the archive of one texture by one whose texture differs in a
// byte, cuts it within the last byte of the texture's level 0, or deletes it.
void change_archive(const std::string& path, const TextureSpec& texture, Change change) {
  switch (change) {
    case Change::kOneByte: {
      TextureSpec changed = texture;
      changed.mip0[200] ^= 0xFF;
      write_file(path, build_wad2(make_archive({changed})));
      break;
    }
    case Change::kTruncated:
      std::filesystem::resize_file(path, 12 + 40 +
                                             static_cast<std::size_t>(texture.width) *
                                                 static_cast<std::size_t>(texture.height) -
                                             1);
      break;
    case Change::kDeleted:
      std::filesystem::remove(path);
      break;
  }
}

// a.wad holds t and its copy t_copy, b.wad a third copy t_b, all loaded
// before b.wad changes. The pair inside a.wad stays identical. The pairs
// with t_b compare what b.wad holds now: the buffers still hold the same
// pixels (from the pair inside a.wad, or from the chunk before, for a
// texture of over a megabyte), so a short read must count as a difference
// of its own.
void expect_second_step_after_change(int32_t width, int32_t height, Change change,
                                     bool pixel_compare) {
  const TextureSpec t_b = repeating_texture("t_b", width, height);
  TempDir dir;
  const ArchiveSpec a = make_archive(
      {repeating_texture("t", width, height), repeating_texture("t_copy", width, height)});
  const ArchiveSpec b = make_archive({t_b});
  const std::string path_a = dir.write_wad("a.wad", a);
  const std::string path_b = dir.write_wad("b.wad", b);
  CapturedRun run;
  RunOptions options;
  options.pixel_compare = pixel_compare;
  run.configure(options);
  run.load(path_a);
  run.load(path_b);
  change_archive(path_b, t_b, change);
  run.find_candidates();
  ASSERT_EQ(run.candidates.pairs.size(), 3u);

  const std::string lower_a = lowercased(path_a);
  const std::string before = listing_lines({{"a.wad", a}, {"b.wad", b}}) + second_step(3) +
                             identical("t", lower_a, "t_copy", lower_a);
  if (change == Change::kDeleted) {
    try {
      run.verify_candidates();
      ADD_FAILURE() << "the run went on without b.wad";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(run.written(),
              before + "Error opening file \"" + lowercased(path_b) + "\"!\r\n");
  } else {
    run.verify_candidates();
    EXPECT_EQ(run.written(), before);
    EXPECT_EQ(run.totals.pixel_similar_count, 0u);
  }
  EXPECT_EQ(run.totals.identical_count, 1u);
  EXPECT_EQ(run.totals.duplicate_bytes, static_cast<uint64_t>(width * height));
}

TEST(ChangedArchive, SecondStepComparesOnlyDataReallyRead) {
  const std::pair<int32_t, int32_t> sizes[] = {{16, 16}, {1024, 1040}};
  for (const auto& [width, height] : sizes) {
    for (const auto& [change, what] : kChanges) {
      for (const bool pixel_compare : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << width << " x " << height << ", " << what << (pixel_compare ? ", -p" : ""));
        expect_second_step_after_change(width, height, change, pixel_compare);
      }
    }
  }
}

// The same for the status report: s.wad's texture against the changed o.wad.
// Its last byte is 0, as buffer B holds before any read.
TEST(ChangedArchive, StatusReportComparesOnlyDataReallyRead) {
  TextureSpec copy = repeating_texture("t", 16, 16);
  copy.mip0.back() = 0;
  for (const auto& [change, what] : kChanges) {
    for (const bool pixel_compare : {false, true}) {
      SCOPED_TRACE(::testing::Message() << what << (pixel_compare ? ", -p" : ""));
      TempDir dir;
      const ArchiveSpec s = make_archive({copy});
      const ArchiveSpec o = make_archive({copy});
      const std::string path_s = dir.write_wad("s.wad", s);
      const std::string path_o = dir.write_wad("o.wad", o);
      CapturedRun run;
      RunOptions options;
      options.pixel_compare = pixel_compare;
      options.status_wad = path_s;
      run.configure(options);
      run.load(path_s);
      run.load(path_o);
      change_archive(path_o, copy, change);
      const std::string before = listing_lines({{"s.wad", s}, {"o.wad", o}});
      if (change == Change::kDeleted) {
        try {
          run.run_status_report();
          ADD_FAILURE() << "the report went on without o.wad";
        } catch (const RunEnd& end) {
          EXPECT_EQ(end.status, 1);
        }
        EXPECT_EQ(run.written(),
                  before + "Error opening file \"" + lowercased(path_o) + "\"!\r\n");
      } else {
        run.run_status_report();
        // The name t is used in o.wad all the same.
        EXPECT_EQ(run.written(),
                  before + "t              : (2) Unique texture, name used elsewhere.\r\n");
      }
      EXPECT_EQ(run.totals.identical_count, 0u);
      EXPECT_EQ(run.totals.pixel_similar_count, 0u);
    }
  }
}

}  // namespace
}  // namespace twinex::testing
