// The page's record made from a run's records: textures named by the
// numbers their archives give them (not their places in the tables, which
// the picture source reads by), with the colours they are drawn with, and
// each archive's kind for a run of every format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "console/diagnostics.h"
#include "console/standard_error.h"
#include "report/html_input.h"

namespace twinex {
namespace {

// Two archives of four textures: a WAD2 archive numbered as its tables,
// and a map whose textures are slots 2, 3, 5 and 9, the last two with
// palettes of their own (the catalogue's colours 1 and 2).
WadCatalogue make_catalogue() {
  WadCatalogue catalogue;
  for (uint32_t a = 0; a < 2; ++a) {
    ArchiveRecord& record = catalogue.add_archive(4);
    record.file_name = a == 0 ? "base.wad" : "e1m1.bsp";
    record.open_path = record.file_name;
    record.kind = a == 0 ? ArchiveKind::kWad2 : ArchiveKind::kBsp30;
    record.entry_count = a == 0 ? 4 : 9;
    record.texture_name = std::make_unique<TextureName[]>(4);
    record.location = std::make_unique<TextureLocation[]>(4);
    for (uint32_t k = 0; k < 4; ++k) {
      record.texture_name[k].assign("t" + std::to_string(4 * a + k));
      record.location[k] = {0, 380, 16, 16};
    }
  }
  ArchiveRecord& map = catalogue.archive(2);
  map.entry_number = std::make_unique<uint32_t[]>(4);
  map.colours = std::make_unique<uint32_t[]>(4);
  const uint32_t slots[] = {2, 3, 5, 9};
  const uint32_t colours[] = {0, 0, 1, 2};
  for (uint32_t k = 0; k < 4; ++k) {
    map.entry_number[k] = slots[k];
    map.colours[k] = colours[k];
  }
  return catalogue;
}

TEST(HtmlInput, TexturesCarryTheirNumbersPlacesAndColours) {
  const WadCatalogue catalogue = make_catalogue();
  FindingSets findings;
  findings.identical.push_back({{1, 4, 7}});
  findings.same_pixels.push_back({{2, 6}});
  findings.formed = true;
  StatusReport status;
  std::string capture;
  StandardError errors(ErrorTarget{-1, &capture});
  Console console(OutputTarget{-1, &capture});
  Diagnostics diagnostics(console, errors);
  for (const bool all_formats : {false, true}) {
    SCOPED_TRACE(all_formats);
    HtmlRunRecords records{catalogue, findings, status, diagnostics, {}, {}, nullptr, {}, {}, {}};
    records.sections.same_pixels = true;
    records.sections.archive_kinds = all_formats;
    const HtmlReport report = html_report_of(records);

    ASSERT_EQ(report.identical.size(), 1u);
    const std::vector<HtmlTexture>& members = report.identical[0].members;
    ASSERT_EQ(members.size(), 3u);
    struct Expected {
      uint32_t archive, entry, place, colours;
      std::string name;
    };
    const Expected expected[] = {{1, 2, 1, 0, "t1"}, {2, 2, 0, 0, "t4"}, {2, 9, 3, 2, "t7"}};
    for (std::size_t m = 0; m < members.size(); ++m) {
      SCOPED_TRACE(m);
      EXPECT_EQ(members[m].archive, expected[m].archive);
      EXPECT_EQ(members[m].entry, expected[m].entry);
      EXPECT_EQ(members[m].place, expected[m].place);
      EXPECT_EQ(members[m].colours, expected[m].colours);
      EXPECT_EQ(members[m].name, expected[m].name);
    }
    const std::vector<HtmlTexture>& same = (*report.same_pixels)[0].members;
    EXPECT_EQ(same[1].entry, 5u);
    EXPECT_EQ(same[1].colours, 1u);

    if (all_formats) {
      EXPECT_EQ(report.archive_kinds, (std::vector<std::string>{"wad2", "bsp30"}));
    } else {
      EXPECT_TRUE(report.archive_kinds.empty());
    }
  }
}

}  // namespace
}  // namespace twinex
