// What loading writes and counts: listing lines, -t lines, the -r size
// check, the summary of listing-only and complete runs, the memory total,
// and the pixel sums of -p across a chunk boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using report::texture_message;

// Expected text is spelled out literally here, not built with the report helpers, so the check
// does not depend on those helpers being right. The summary has no duplicate search section, since
// -l stops after the listing, and its memory total is the 32768 bytes of transfer buffers alone.
TEST(ListingRun, ListingLinesAndListingOnlySummary) {
  TempDir dir;
  // A 16 x 16 texture takes 380 bytes: a 40-byte header and levels of 256, 64, 16 and 4 bytes.
  // With the 12-byte file header and 32 bytes per directory entry, one texture gives 12 + 380 + 32
  // = 424 and two give 12 + 760 + 64 = 836.
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1)}));
  dir.write_wad("LongArchiveName.WAD",
                make_archive({make_texture("x1", 16, 16, 2), make_texture("x2", 16, 16, 3)}));
  // The lower-case pattern has to match the upper-case ".WAD" extension as well, or the summary
  // would count one file.
  const RunResult result = run_program({"-l", "*.wad"}, dir.path());
  // Byte order puts "L" before "a"; a name of 12 or more characters shows
  // its first 12.
  EXPECT_EQ(mask_elapsed(result.output),
            banner() +
                "longarchiven -> File size:      836  Entries:      2   Table size:      64\r\n"
                "a.wad        -> File size:      424  Entries:      1   Table size:      32\r\n"
                " ----------- TWINEX Summary ------------\r\n"
                "  Files processed :         2\r\n"
                "  Total File size :      1260\r\n"
                "  Total Entries   :         3\r\n"
                "Total Memory allocated:32768\r\n"
                "Finished in #.# seconds.");
  EXPECT_EQ(result.status, 0);
  // A listing without complaints leaves standard error empty.
  EXPECT_EQ(result.errors, "");
}

// The same archive without -l goes on to the duplicate search, so the compare lines and the
// duplicate counts appear. One texture gives (1 x 1 + 1) / 2 = 1 compare, and the memory total is
// 32768 + 76440 + 64 = 109272.
TEST(ListingRun, CompleteRunSummary) {
  TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1)}));
  const RunResult result = run_program({"a.wad"}, dir.path());
  // The elapsed time varies from run to run, so its digits are masked as "#.#" before the exact
  // comparison.
  EXPECT_EQ(mask_elapsed(result.output),
            banner() +
                "a.wad        -> File size:      424  Entries:      1   Table size:      32\r\n"
                "Checking for duplicate textures/names:Total compares:1\r\n"
                "Checking for duplicate textures (2nd step):\r\n"
                "Number of similar textures to be checked:0\r\n"
                " ----------- TWINEX Summary ------------\r\n"
                " Number of identical textures:           0\r\n"
                " Wasted bytes (estimately)       :       0\r\n"
                " ---------------------------------------\r\n"
                "  Files processed :         1\r\n"
                "  Total File size :       424\r\n"
                "  Total Entries   :         1\r\n"
                "Total Memory allocated:109272\r\n"
                "Finished in #.# seconds.");
  EXPECT_EQ(result.status, 0);
}

// Both files still count as processed and their bytes enter the total: 11 + 12 = 23. Each adds one
// error and no entries. With -w the complaints do not end the run, so the status stays 0.
TEST(ListingRun, ListingOnlyRunCountsErrorsAndRejectedFiles) {
  TempDir dir;
  // Eleven bytes are one short of the 12-byte header. The file is turned away before its listing
  // line, so only the complaint and the "ignored" line appear for it.
  dir.write_bytes("small.wad", {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0});
  // An archive without textures is just its 12-byte header. It passes the size test, gets a
  // listing line and only then draws the complaint about having no entries.
  ArchiveSpec empty = make_archive({});
  dir.write_wad("vacant.wad", empty);
  const RunResult result = run_program({"-l", "-w", "small.wad", "vacant.wad"}, dir.path());
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + "small.wad: File too small (not a WAD2)\r\nFile small.wad ignored.\r\n" +
                report::listing_line("vacant.wad", 12, 0, 0) +
                "Error in file vacant.wad: No entries. WAD2 file is empty.\r\n" +
                report::listing_summary({2, 23, 0, 2, 32768}));
  EXPECT_EQ(result.status, 0);
}

// The archive name is shown in lower case while texture names keep their case, which "Tex.WAD" and
// "Mixed_Case" tell apart. Numbering in the -t lines starts at 1.
TEST(ListingRun, TextureInfoLines) {
  TempDir dir;
  // The name passed here is empty because the raw field set below supplies all 16 bytes of the
  // stored name.
  TextureSpec cut = make_texture("", 16, 16, 2);
  // "abcde", a zero byte, then bytes that are not part of the name.
  cut.raw_name_field = std::array<uint8_t, 16>{'a', 'b', 'c', 'd', 'e', 0, 'x', 'y', 'z'};
  // Smaller levels take a quarter, a sixteenth and a sixty-fourth of the pixel count, rounded
  // down. For 32 x 17 that is 544 + 136 + 34 + 8, and with the 40-byte header 762. The 15-letter
  // name is the longest that leaves room for the closing zero byte.
  dir.write_wad("Tex.WAD", make_archive({
                               make_texture("abcdefghijklmno", 16, 16, 1),
                               cut,
                               make_texture("tall", 32, 17, 3),  // one side a multiple of 16
                               make_texture("wide", 1024, 16, 4),
                               make_texture("Mixed_Case", 16, 16, 5),
                           }));
  // The file size is 12 + 3 x 380 + 762 + 21800 + 5 x 32 = 23874.
  const std::string listing =
      "tex.wad      -> File size:    23874  Entries:      5   Table size:     160\r\n";
  {
    // There is no -w here, so a complaint about any of the five textures would end the run before
    // the summary. Reaching it shows that 32 x 17 and 1024 x 16 are accepted.
    SCOPED_TRACE("complete run");
    const RunResult result = run_program({"-t", "Tex.WAD"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing +
                  "   1 / tex.wad      = abcdefghijklmno  size= 16x 16  filesize=  380\r\n"
                  "   2 / tex.wad      = abcde            size= 16x 16  filesize=  380\r\n"
                  "   3 / tex.wad      = tall             size= 32x 17  filesize=  762\r\n"
                  "   4 / tex.wad      = wide             size=1024x 16  filesize=21800\r\n"
                  "   5 / tex.wad      = Mixed_Case       size= 16x 16  filesize=  380\r\n" +
                  report::compare_header(5) + report::second_step(0) +
                  report::search_summary({1, 23874, 5, 0, 109528}));
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("listing only: no texture is read");
    const RunResult result = run_program({"-t", "-l", "Tex.WAD"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing + report::listing_summary({1, 23874, 5, 0, 32768}));
  }
}

// Each case writes its own r.wad and the same s.wad behind it. The lines for s.wad show that the
// run carries on after whatever was said about r.wad. The size line is a remark only: it adds
// nothing to the error count and does not end a run without -w.
TEST(ListingRun, SizeCheckOfSuspiciousThings) {
  // One row of the table: the archive is written as r.wad, and the arguments name the files in the
  // order in which their output is expected.
  struct Case {
    const char* what;
    ArchiveSpec archive;
    std::vector<std::string> arguments;
    std::string expected;  // after the banner
  };
  // The blocks below copy this texture and change only the fields under test, so a difference in
  // the output comes from those fields.
  const TextureSpec wall = make_texture("wall1", 16, 16, 1);
  const std::string next = report::listing_line("s.wad", 424, 1, 32);
  // What follows s.wad's listing (and its -t line) in a run with 2 textures.
  auto rest = [](uint64_t r_size, uint64_t errors) {
    // The defaults cover one texture in each archive. Cases where r.wad holds another number of
    // textures build this part themselves, because the compare count, entry total and memory
    // figure all depend on it.
    return report::compare_header(2) + report::second_step(0) +
           report::search_summary({2, r_size + 424, 2, errors, report::search_memory(2, false)});
  };
  std::vector<Case> cases;
  cases.push_back({"header, directory and entries fill the file", make_archive({wall}),
                   {"-r", "r.wad", "s.wad"},
                   report::listing_line("r.wad", 424, 1, 32) + next + rest(424, 0)});
  {
    // The four bytes belong to no texture: the file has 12 + 380 + 4 + 32 = 428 bytes, while
    // header, stored texture size and directory add up to 424.
    ArchiveSpec slack = make_archive({wall});
    slack.slack_before_directory = 4;
    cases.push_back({"4 bytes of slack before the directory", slack, {"-r", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 428, 1, 32) +
                         "Strange wad file size (wasted bytes?) Now is: 428 should be: 424\r\n" +
                         next + rest(428, 0)});
    // The same damaged archive is used again, so the missing remark can only come from the missing
    // -r.
    cases.push_back({"no check without -r", slack, {"r.wad", "s.wad"},
                     report::listing_line("r.wad", 428, 1, 32) + next + rest(428, 0)});
    // With -l no directory entry is read, so there are no stored sizes to add up, and -r has no
    // effect.
    cases.push_back({"no check in a listing-only run", slack, {"-r", "-l", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 428, 1, 32) + next +
                         report::listing_summary({2, 852, 2, 0, 32768})});
  }
  {
    // Space between two textures counts like slack before the directory: 12 + 380 + 10 + 380 + 64
    // = 846 against an expected 836.
    TextureSpec gap = wall;
    gap.gap_after = 10;
    cases.push_back({"bytes between textures", make_archive({gap, make_texture("b", 16, 16, 2)}),
                     {"-r", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 846, 2, 64) +
                         "Strange wad file size (wasted bytes?) Now is: 846 should be: 836\r\n" + next +
                         report::compare_header(3) + report::second_step(0) +
                         report::search_summary({2, 846 + 424, 3, 0, report::search_memory(3, false)})});
  }
  {
    // The file itself keeps its 424 bytes; only the stored size grows, and the expected size
    // becomes 12 + 400 + 32 = 444. Both size fields change together, since a mismatch between them
    // would draw a second complaint. The one for the mipmap size remains, hence -w and an error
    // count of 1.
    TextureSpec large = wall;
    large.disk_size = 400;
    large.data_size = 400;
    cases.push_back({"the expected size follows the stored disk sizes", make_archive({large}),
                     {"-r", "-w", "-t", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 424, 1, 32) +
                         texture_message("Error: strange mipmap size.", "r.wad", "wall1") +
                         report::texture_line(1, "r.wad", "wall1", 16, 16, 400) +
                         "Strange wad file size (wasted bytes?) Now is: 424 should be: 444\r\n" +
                         next + report::texture_line(1, "s.wad", "s1", 16, 16, 380) +
                         rest(424, 1)});
  }
  {
    // The stored size enters the sum with its sign: 12 - 100 + 32 = -56. The -t line shows the
    // same 32 bits as 2^32 - 100 = 4294967196.
    TextureSpec negative = wall;
    negative.disk_size = -100;
    negative.data_size = -100;
    // The sizes in the -t line are unsigned, those of the size line signed.
    cases.push_back({"a negative disk size", make_archive({negative}),
                     {"-r", "-w", "-t", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 424, 1, 32) +
                         texture_message("Error: strange mipmap size.", "r.wad", "wall1") +
                         report::texture_line(1, "r.wad", "wall1", 16, 16, 4294967196u) +
                         "Strange wad file size (wasted bytes?) Now is: 424 should be: -56\r\n" +
                         next + report::texture_line(1, "s.wad", "s1", 16, 16, 380) +
                         rest(424, 1)});
  }
  {
    // Here the header and an empty directory account for 12 bytes of a 16-byte file, a difference
    // that would draw the remark if the check were made. Only the complaint about missing entries
    // is expected.
    ArchiveSpec empty = make_archive({});
    empty.slack_before_directory = 4;  // directory offset 16 = file size
    cases.push_back({"no check for an empty archive", empty, {"-r", "-w", "r.wad", "s.wad"},
                     report::listing_line("r.wad", 16, 0, 0) +
                         "Error in file r.wad: No entries. WAD2 file is empty.\r\n" + next +
                         report::compare_header(1) + report::second_step(0) +
                         report::search_summary({2, 440, 1, 1, report::search_memory(1, false)})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case keeps files of an earlier case out of the run.
    TempDir dir;
    dir.write_wad("r.wad", c.archive);
    // The last argument differs from those used for r.wad, because the expected output has no
    // similar textures to check.
    dir.write_wad("s.wad", make_archive({make_texture("s1", 16, 16, 9)}));
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.expected);
    EXPECT_EQ(result.status, 0);
  }
}

// The figures grow with the textures of all archives together: 109208 + 5 x 64 = 109528, and
// 109208 + 5 x 48 = 109448 with -p. Under -l nothing is catalogued, so -p makes no difference
// there.
TEST(ListingRun, MemoryTotals) {
  TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("a1", 16, 16, 1), make_texture("a2", 16, 16, 2),
                                       make_texture("a3", 16, 16, 3)}));
  dir.write_wad("b.wad",
                make_archive({make_texture("b1", 16, 16, 4), make_texture("b2", 16, 16, 5)}));
  const std::string listings =
      report::listing_line("a.wad", 1248, 3, 96) + report::listing_line("b.wad", 836, 2, 64);
  struct Case {
    std::vector<std::string> arguments;
    std::string after_listings;
  };
  // 32768 for the transfer buffers, 76440 for the candidate list and the
  // status bytes, 64 bytes per texture (48 with -p); listing only: buffers.
  const Case cases[] = {
      {{"a.wad", "b.wad"},
       report::compare_header(5) + report::second_step(0) +
           report::search_summary({2, 2084, 5, 0, 109528})},
      {{"-p", "a.wad", "b.wad"},
       report::compare_header(5) + report::second_step(0) +
           report::search_summary({2, 2084, 5, 0, 109448})},
      {{"-l", "a.wad", "b.wad"}, report::listing_summary({2, 2084, 5, 0, 32768})},
      {{"-l", "-p", "a.wad", "b.wad"}, report::listing_summary({2, 2084, 5, 0, 32768})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + listings + c.after_listings);
    EXPECT_EQ(result.status, 0);
  }
}

// With -p the fingerprint is the sum of mip level 0 as 32-bit words, taken
// in chunks of 16384 bytes: of 16386 pixels the last 2 are in no word.
TEST(ListingRun, PixelSumLeavesOutTheBytesAfterTheLastWord) {
  // This is one full chunk plus two bytes, and two bytes do not fill a 4-byte word.
  constexpr int32_t kPixels = 16386;
  std::vector<uint8_t> base = pattern_pixels(kPixels, 1, 7);
  // Fixed values at both ends make the variants below differ from the base in a known way,
  // whatever the pattern put there.
  base[0] = 10;
  base[kPixels - 2] = 1;
  base[kPixels - 1] = 2;
  std::vector<uint8_t> tail = base;  // the last two pixels swapped
  // If the last two bytes were summed as a little-endian word, they would give 1 + 2 x 256 = 513
  // in the base and 2 + 1 x 256 = 258 here. Equal sums therefore show that they were left out.
  tail[kPixels - 2] = 2;
  tail[kPixels - 1] = 1;
  std::vector<uint8_t> head = base;  // the first pixel one higher
  // The first byte lies inside the first word, so this change must reach the sum and keep this
  // texture out of the matches.
  head[0] = 11;
  const std::pair<const char*, const std::vector<uint8_t>*> sources[] = {
      {"base", &base}, {"tail", &tail}, {"head", &head}};
  std::vector<TextureSpec> textures;
  for (const auto& [name, pixels] : sources) {
    TextureSpec t = make_texture(name, kPixels, 1);
    t.mip0 = *pixels;
    textures.push_back(t);
  }
  TempDir dir;
  dir.write_wad("p.wad", make_archive(textures));
  const RunResult result = run_program({"-p", "-s", "-w", "p.wad"}, dir.path());
  // Each texture: 40 + 16386 + 4096 + 1024 + 256 bytes. Neither 16386 nor
  // 1 is a multiple of 16, hence a size complaint for each.
  std::string expected = report::listing_line("p.wad", 12 + 3 * 21802 + 96, 3, 96);
  for (const char* name : {"base", "tail", "head"}) {
    expected += texture_message("Error: invalid mipmap texture size.", "p.wad", name);
  }
  // base and tail have equal sums, head's differs. The two last bytes do
  // differ, so base and tail are not identical, only the same pixels.
  expected += report::compare_header(3) + "Similar:base / p.wad = tail / p.wad\r\n" +
              report::second_step(1) + "Same pixels: base / p.wad = tail / p.wad\r\n" +
              report::search_summary({1, 65514, 3, 3, report::search_memory(3, true)}, 0, 0, 1);
  EXPECT_EQ(mask_elapsed(result.output), banner() + expected);
  EXPECT_EQ(result.status, 0);
}

// The count of compares is (T x T + T) / 2 for T textures up to 46339; from
// 46340 on the line gives up on the number.
TEST(ListingRun, TotalComparesLine) {
  // 16 x 0 textures: 40 bytes each, their head samples (the next texture's
  // name) all differ; -i keeps the last textures of the archives apart.
  auto archive = [](int count) {
    std::vector<TextureSpec> textures;
    for (int k = 0; k < count; ++k) textures.push_back(make_texture("t" + std::to_string(k), 16, 0));
    return make_archive(textures);
  };
  // An archive may hold at most 4095 entries without --no-limits, so passing 46339 textures takes
  // twelve archives.
  const ArchiveSpec full = archive(4095);
  // The size of the last archive alone decides the side of the limit: 11 x 4095 = 45045, plus 1294
  // is 46339 and plus 1295 is 46340. For the first, 46339 x 46340 / 2 = 1073674630.
  struct Case {
    int last_archive;
    std::string line;
  };
  const Case cases[] = {
      {1294, "Checking for duplicate textures/names:Total compares:1073674630\r\n"},
      {1295, "Checking for duplicate textures/names:Total compares: more than 1 073 720 969\r\n"},
  };
  TempDir dir;
  std::string full_listings;
  for (int k = 0; k < 11; ++k) {
    // Starting at 10 gives every name two digits, so byte order equals the order of this loop.
    // With plain numbers "n10.wad" would sort before "n2.wad" and the listings would come out in
    // another order.
    const std::string name = "n" + std::to_string(k + 10) + ".wad";
    dir.write_wad(name, full);
    // A texture without pixels costs 40 bytes of header and 32 of directory entry, hence 72 each.
    full_listings += report::listing_line(name, 12 + 4095 * 72, 4095, 4095 * 32);
  }
  for (const Case& c : cases) {
    const uint64_t total = 11 * 4095 + static_cast<uint64_t>(c.last_archive);
    SCOPED_TRACE(total);
    // Only this archive is written anew for each case; the eleven full ones stay. Its name sorts
    // behind theirs, so its listing line comes last.
    dir.write_wad("z.wad", archive(c.last_archive));
    std::string listings = full_listings;
    const uint64_t last_size = 12 + 72 * static_cast<uint64_t>(c.last_archive);
    listings += report::listing_line("z.wad", last_size, static_cast<uint64_t>(c.last_archive),
                                     32 * static_cast<uint64_t>(c.last_archive));
    const RunResult result = run_program({"-i", "*.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listings + c.line + report::second_step(0) +
                  report::search_summary({12, 11 * (12 + 4095 * 72) + last_size, total, 0,
                                          report::search_memory(static_cast<int64_t>(total), false)}));
    EXPECT_EQ(result.status, 0);
  }
}

// The archive named with -u is loaded ahead of the others and counts in the summary like them: two
// files, 424 + 424 = 848 bytes, two entries. The status line repeats the name as typed, while the
// listing line shows it in lower case.
TEST(ListingRun, StatusArchiveInAListingOnlyRun) {
  TempDir dir;
  dir.write_wad("Base.WAD", make_archive({make_texture("b1", 16, 16, 1)}));
  dir.write_wad("other.wad", make_archive({make_texture("o1", 16, 16, 2)}));
  const RunResult result = run_program({"-l", "-uBase.WAD", "other.wad"}, dir.path());
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + "Getting status for wad:Base.WAD\r\n" +
                report::listing_line("base.wad", 424, 1, 32) +
                report::listing_line("other.wad", 424, 1, 32) +
                report::listing_summary({2, 848, 2, 0, 32768}));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace twinex::testing
