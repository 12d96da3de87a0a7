// The status report of -u, end to end: one line per texture of the status
// archive with its status 0 to 7, the name rules of -e in it, the totals it
// feeds, and the runs that end before it.
#include <gtest/gtest.h>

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

// A 16 x 16 texture with the pixels of `seed`, or those rows reversed
// (other data, the same pixel values and pixel sum).
TextureSpec texture(const std::string& name, uint64_t seed, bool reversed = false) {
  TextureSpec fixture = make_texture(name, 16, 16, seed);
  if (reversed) fixture.mip0 = rows_reversed(pattern_pixels(16, 16, seed), 16);
  return fixture;
}

// The line of one texture: its name in 15 columns and the status text.
std::string status_line(const std::string& name, const std::string& text) {
  std::string line = name;
  line.resize(15, ' ');
  return line + ": " + text + "\r\n";
}

// The options, -u with the first archive, and the names of the others.
std::vector<std::string> status_run(std::vector<std::string> options,
                                    const std::vector<NamedArchive>& archives) {
  options.push_back("-u" + archives.front().name);
  for (std::size_t k = 1; k < archives.size(); ++k) options.push_back(archives[k].name);
  return options;
}

// s.wad is the status archive; o1.wad and o2.wad are compared with it.
// Every texture of s.wad has its own pixels; copies, rows-reversed copies
// and names elsewhere give it its status:
//   uniq     nothing elsewhere (uniq2 in o2.wad is longer)         0
//   dup      copies in o1.wad and o2.wad                           1
//   named    NAMED, other pixels, in o1.wad                        2 (0 with -c)
//   both     a copy in o1.wad and the name in o2.wad               3
//   sim      reversed in o1.wad                                    4 (0 without -p)
//   err5     a copy in o1.wad, reversed in o2.wad                  5 (1 without -p)
//   sim6     reversed in o1.wad as SIM6                            6
//   all7     a copy in o1.wad, reversed in o2.wad by its name      7
//   inside   a copy inside s.wad only (inside2)                    0
//   fifteen_chars_x  a name of 15 characters                       0
//   narrow   its pixels then zeros as the 32 x 16 broad in o2.wad:
//            the same pixel sum, but another pixel count           0
std::vector<NamedArchive> status_archives() {
  TextureSpec broad = make_texture("broad", 32, 16);
  broad.mip0 = pattern_pixels(16, 16, 110);
  broad.mip0.resize(512, 0);
  return {
      {"s.wad", make_archive({texture("uniq", 100), texture("dup", 101), texture("named", 102),
                              texture("both", 103), texture("sim", 104), texture("err5", 105),
                              texture("sim6", 106), texture("all7", 107), texture("inside", 108),
                              texture("inside2", 108), texture("fifteen_chars_x", 109),
                              texture("narrow", 110)})},
      {"o1.wad",
       make_archive({texture("dup_o1", 101), texture("NAMED", 202), texture("both_o1", 103),
                     texture("sim_o1", 104, true), texture("err5_o1", 105),
                     texture("SIM6", 106, true), texture("all7_o1", 107)})},
      {"o2.wad", make_archive({texture("uniq2", 200), texture("dup_o2", 101), texture("both", 203),
                               texture("err5_o2", 105, true), texture("all7", 107, true), broad})}};
}

const std::string kStatus0 = "(0) Unique texture, unique name.";
const std::string kStatus1 = "(1) Duplicate texture, unique name.";
const std::string kStatus2 = "(2) Unique texture, name used elsewhere.";
const std::string kStatus3 = "(3) Duplicate texture, duplicate name.";
const std::string kStatus4 = "(4) Pixel-similar texture, unique name.";
const std::string kStatus5 = "(5) - ERROR -";
const std::string kStatus6 = "(6) Pixel-similar texture, name used elsewhere.";
const std::string kStatus7 = "(7) - ERROR -";

TEST(StatusReport, EveryStatus) {
  TempDir dir;
  const std::vector<NamedArchive> archives = status_archives();
  write_archives(dir, archives);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> statuses;  // of uniq to narrow
    uint64_t identical;                 // pairs found identical
    uint64_t pixel_similar;
    std::string after;  // what follows the status lines before the second step
  };
  const std::vector<std::string> without_p = {kStatus0, kStatus1, kStatus2, kStatus3,
                                              kStatus0, kStatus1, kStatus2, kStatus3,
                                              kStatus0, kStatus0, kStatus0, kStatus0};
  const std::vector<std::string> with_p = {kStatus0, kStatus1, kStatus2, kStatus3,
                                           kStatus4, kStatus5, kStatus6, kStatus7,
                                           kStatus0, kStatus0, kStatus0, kStatus0};
  const Case cases[] = {
      {{}, without_p, 5, 0, ""},
      {{"-p"}, with_p, 5, 4, ""},
      {{"-p", "-c"},
       {kStatus0, kStatus1, kStatus0, kStatus3, kStatus4, kStatus5, kStatus4, kStatus7, kStatus0,
        kStatus0, kStatus0, kStatus0},
       5,
       4,
       ""},
      // The options of the first step change nothing; -a still writes its count.
      {{"-s", "-x", "-n", "-a"}, without_p, 5, 0, "Number of identical texture names: 0\r\n"},
      {{"-p", "-s", "-i", "-a"}, with_p, 5, 4, "Number of identical texture names: 0\r\n"},
  };
  const std::vector<TextureSpec>& textures = archives[0].fixture.textures;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const bool pixel_compare = has_option(c.options, "-p");
    std::string lines;
    for (std::size_t k = 0; k < textures.size(); ++k) {
      lines += status_line(textures[k].name, c.statuses[k]);
    }
    const report::Totals totals = catalogued_totals(archives, pixel_compare);
    const RunResult result = run_program(status_run(c.options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + "Getting status for wad:s.wad\r\n" + listing_lines(archives) +
                  compare_header(25) + lines + c.after + second_step(0) +
                  search_summary(totals, c.identical, 320 * c.identical, c.pixel_similar));
  }
}

// With -e the rules of the names apply to the status report's comparisons
// as to the second step's: +0lava against +1lava with the same pixels is
// rejected (and rejected again after the histogram pass with -p), +0sky
// against +0sky is a duplicate with a name used elsewhere.
TEST(StatusReport, IntelligentNameRules) {
  TempDir dir;
  const std::vector<NamedArchive> archives = {
      {"s.wad", make_archive({texture("+0lava", 300), texture("+0sky", 301)})},
      {"o.wad", make_archive({texture("+1lava", 300), texture("+0sky", 301)})}};
  write_archives(dir, archives);
  struct Case {
    std::vector<std::string> options;
    std::string lava;
    uint64_t identical;
  };
  const Case cases[] = {
      {{}, kStatus1, 2},
      {{"-e"}, kStatus0, 1},
      {{"-e", "-p"}, kStatus0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    const report::Totals totals = catalogued_totals(archives, has_option(c.options, "-p"));
    const RunResult result = run_program(status_run(c.options, archives), dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + "Getting status for wad:s.wad\r\n" + listing_lines(archives) +
                  compare_header(4) + status_line("+0lava", c.lava) +
                  status_line("+0sky", kStatus3) + second_step(0) +
                  search_summary(totals, c.identical, 320 * c.identical));
  }
}

// A status archive that loading rejects under -w ends the run before the
// compare header; in a listing-only run nothing is checked.
TEST(StatusReport, StatusArchiveNotCatalogued) {
  const ArchiveSpec other = make_archive({texture("wall", 1)});
  const ArchiveSpec empty = make_archive({});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string load_lines;  // after "Getting status for wad:"
  };
  const Case cases[] = {
      {"too small", std::vector<uint8_t>(5, 'W'),
       "tiny.wad: File too small (not a WAD2)\r\nFile tiny.wad ignored.\r\n"},
      {"no entries", build_wad2(empty),
       report::listing_line("tiny.wad", 12, 0, 0) +
           "Error in file tiny.wad: No entries. WAD2 file is empty.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_bytes("Tiny.WAD", c.bytes);
    dir.write_wad("o.wad", other);
    const std::string loaded =
        "Getting status for wad:Tiny.WAD\r\n" + c.load_lines + listing_lines({{"o.wad", other}});
    const RunResult result = run_program({"-w", "-uTiny.WAD", "o.wad"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              banner() + loaded + "Error: status wad \"tiny.wad\" could not be loaded.\r\n");

    const RunResult listing = run_program({"-w", "-l", "-uTiny.WAD", "o.wad"}, dir.path());
    EXPECT_EQ(listing.status, 0);
    report::Totals totals;
    totals.files = 2;
    totals.file_size = c.bytes.size() + layout_wad2(other).file_size;
    totals.entries = 1;
    totals.errors = 1;
    totals.memory = 32768;
    EXPECT_EQ(mask_elapsed(listing.output), banner() + loaded + report::listing_summary(totals));
  }
}

// The status archive named again as a file argument is loaded once: there
// is nothing to compare it with.
TEST(StatusReport, NoOtherArchive) {
  TempDir dir;
  const ArchiveSpec status = make_archive({texture("wall", 1), texture("wall2", 1)});
  dir.write_wad("s.wad", status);
  const RunResult result = run_program({"-us.wad", "s.wad"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, banner() + "Getting status for wad:s.wad\r\n" +
                               listing_lines({{"s.wad", status}}) + compare_header(2) +
                               "No wadfile to compare with!");
}

}  // namespace
}  // namespace twinex::testing
