// The page writer on a small fixture: its sections and machine-readable
// marks, the order and cap of the sets, pictures encoded once and
// placeholders, the policy hashes, and hostile names kept as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/html_report.h"
#include "report/html_text.h"
#include "report/png_image.h"
#include "support/html_fixture.h"

namespace twinex {
namespace {

using testing::HtmlFixture;
using testing::make_html_fixture;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++found;
  }
  return found;
}

// The text of the section marked `name`, or "" when the page has none.
std::string section(const std::string& page, const std::string& name) {
  const std::size_t start = page.find("data-section=\"" + name + "\"");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</section>", start) - start);
}

// The values of every `attribute` in `text`, in order.
std::vector<std::string> values(const std::string& text, const std::string& attribute) {
  std::vector<std::string> found;
  const std::string open = " " + attribute + "=\"";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find('"', at);
    found.push_back(text.substr(at, end - at));
  }
  return found;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return "";
  const std::size_t from = start + open.size();
  return text.substr(from, text.find(close, from) - from);
}

std::string page_of(HtmlFixture& fixture, std::size_t sets = kDefaultHtmlSets) {
  HtmlPageOptions options;
  options.sets_per_kind = sets;
  return write_html_page(fixture.report, fixture.source(), options);
}

TEST(HtmlPage, SectionsAndMarks) {
  HtmlFixture fixture = make_html_fixture();
  const std::string page = page_of(fixture);
  ASSERT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  const char* order[] = {"summary", "archives", "identical", "same-pixels",
                         "name-clashes", "status", "warnings"};
  std::size_t last = 0;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    const std::size_t at = page.find(std::string("data-section=\"") + name + "\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_EQ(count(page, "data-section="), 7u);

  // Archives by wasted bytes: base.wad 1825, extra.wad 1940, the other 125.
  EXPECT_EQ(values(section(page, "archives"), "data-archive"),
            (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_EQ(values(section(page, "summary"), "data-figure"),
            (std::vector<std::string>{"files_processed", "total_entries", "identical_count"}));

  // Identical sets largest waste first, numbered in that order; every
  // member marked with its numbers, the last one kept by a merge.
  const std::string identical = section(page, "identical");
  EXPECT_EQ(values(identical, "data-wasted"),
            (std::vector<std::string>{"1400", "1140", "125", "40"}));
  EXPECT_EQ(values(identical, "data-set"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(count(identical, "<tr class=\"member\" data-archive="), 10u);
  EXPECT_EQ(count(identical, "class=\"pic\"") + count(identical, "class=\"pic none\""), 4u);
  EXPECT_NE(identical.find("<tr class=\"member\" data-archive=\"3\" data-entry=\"6\" data-kept=\"1\">"),
            std::string::npos);
  EXPECT_EQ(count(identical, "data-kept="), 4u);

  const std::string same_pixels = section(page, "same-pixels");
  EXPECT_EQ(values(same_pixels, "data-wasted"), (std::vector<std::string>{"210", "61"}));
  EXPECT_EQ(count(same_pixels, "<img class=\"pic\""), 4u);  // one per member

  // wall1 has two data (the unreadable member apart), floor3 one.
  const std::string clashes = section(page, "name-clashes");
  EXPECT_EQ(count(clashes, "data-set="), 3u);
  EXPECT_EQ(count(clashes, "different data"), 2u);
  EXPECT_EQ(count(clashes, "same data"), 1u);
  EXPECT_EQ(count(clashes, "data-winner="), 3u);
  EXPECT_NE(clashes.find("data-archive=\"3\" data-entry=\"6\" data-winner=\"1\""), std::string::npos);
  EXPECT_EQ(count(clashes, "class=\"pic\"") + count(clashes, "class=\"pic none\""), 2u + 1u + 2u);

  const std::string status = section(page, "status");
  EXPECT_EQ(values(status, "data-status"), (std::vector<std::string>{"3", "1", "3", "1", "4"}));
  EXPECT_EQ(count(status, "class=\"place\""), 10u);
  EXPECT_EQ(count(section(page, "warnings"), "<li>"), 2u);
}

TEST(HtmlPage, OptionalSectionsLeftOut) {
  HtmlFixture fixture = make_html_fixture();
  fixture.report.same_pixels.reset();
  fixture.report.name_clashes.reset();
  fixture.report.status.reset();
  fixture.report.identical.clear();
  const std::string page = page_of(fixture);
  EXPECT_EQ(values(page, "data-section"),
            (std::vector<std::string>{"summary", "archives", "identical", "warnings"}));
  EXPECT_NE(section(page, "identical").find("<p>None.</p>"), std::string::npos);
}

TEST(HtmlPage, SetsPerKindCap) {
  struct Case {
    std::size_t cap;
    std::size_t identical_shown;
    const char* identical_left_out;  // "" when none
    std::size_t clashes_shown;
  };
  const Case cases[] = {{1, 1, "3", 1}, {2, 2, "2", 2}, {4, 4, "", 3}, {0, 4, "", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    HtmlFixture fixture = make_html_fixture();
    const std::string page = page_of(fixture, c.cap);
    const std::string identical = section(page, "identical");
    EXPECT_EQ(count(identical, "data-set="), c.identical_shown);
    EXPECT_EQ(between(identical, "data-left-out=\"", "\""), c.identical_left_out);
    EXPECT_EQ(values(identical, "data-sets"), std::vector<std::string>{"4"});
    // The most wasteful sets are the ones kept.
    EXPECT_EQ(values(identical, "data-wasted").front(), "1400");
    EXPECT_EQ(count(section(page, "name-clashes"), "data-set="), c.clashes_shown);
    // Status rows are never cut.
    EXPECT_EQ(count(section(page, "status"), "data-set="), 5u);
  }
}

// Where the run says which members of a clash hold equal data, only the
// first member of each data is read and drawn.
TEST(HtmlPage, ClashDataGroupsOfTheRunSpareTheOtherMembers) {
  HtmlFixture fixture = make_html_fixture();
  fixture.report.identical.clear();
  fixture.report.same_pixels.reset();
  fixture.report.status.reset();
  auto& clashes = *fixture.report.name_clashes;
  clashes[0].data_group = {4, 9, 4};  // wall1, the unreadable WALL1, Wall1
  clashes[2].data_group = {7, 7};     // two members said to hold one data
  const std::string page = page_of(fixture);
  const std::string section_text = section(page, "name-clashes");
  EXPECT_EQ(count(section_text, "class=\"pic\"") + count(section_text, "class=\"pic none\""),
            2u + 1u + 1u);
  EXPECT_EQ(fixture.asked.count({3, 6}), 0u);  // Wall1, a copy of wall1's data
  EXPECT_EQ(fixture.asked.count({3, 7}), 0u);
  EXPECT_EQ(fixture.asked.count({3, 5}), 1u);
  EXPECT_EQ(count(section_text, ", data 2</td>"), 1u);
}

// Pictures are read in batches and encoded on several threads: on a page
// of more pixel bytes than one batch holds, each picture is still its own
// texture's, and each texture is asked for once.
TEST(HtmlPage, PicturesOfManyBatchesEachShowTheirOwnTexture) {
  constexpr uint32_t kSide = 256;
  constexpr uint32_t kSets = 150;  // 150 x 64 KiB: two batches
  HtmlReport report;
  std::vector<std::vector<uint8_t>> pixels(kSets, std::vector<uint8_t>(kSide * kSide));
  for (uint32_t k = 0; k < kSets; ++k) {
    for (std::size_t p = 0; p < pixels[k].size(); ++p) {
      pixels[k][p] = static_cast<uint8_t>((p * (k + 3) + k * 7 + (p >> 8) * k) & 0xFF);
    }
    HtmlTexture first{1, k + 1, "t" + std::to_string(k), kSide, kSide, 1000};
    HtmlTexture copy{2, k + 1, "c" + std::to_string(k), kSide, kSide, 1000};
    report.identical.push_back({{first, copy}, 1000 + uint64_t{k}, 1});
  }
  std::vector<int> asked(kSets, 0);
  const TexturePixelSource source = [&](const HtmlTexture& texture, std::vector<uint8_t>& out) {
    if (texture.archive != 1) return false;
    ++asked[texture.entry - 1];
    out = pixels[texture.entry - 1];
    return true;
  };
  const std::string page = write_html_page(report, source);
  for (uint32_t k = 0; k < kSets; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(asked[k], 1);
    std::string png;
    ASSERT_TRUE(encode_indexed_png(pixels[k], kSide, kSide, standard_palette(), false, png));
    const std::string picture = "src=\"data:image/png;base64," + base64(png) +
                                "\" width=\"128\" height=\"128\" alt=\"t" + std::to_string(k) +
                                "\" data-archive=\"1\" data-entry=\"" + std::to_string(k + 1) + "\"";
    EXPECT_EQ(count(page, picture), 1u);
  }
}

// wall1 is shown three times (identical set, clash, status row) and read and
// encoded once; what cannot be drawn is a marked placeholder, and a 0 x 0
// texture is never read.
TEST(HtmlPage, PicturesEncodedOnceAndPlaceholders) {
  HtmlFixture fixture = make_html_fixture();
  const std::string page = page_of(fixture);
  for (const auto& [texture, times] : fixture.asked) {
    SCOPED_TRACE(std::to_string(texture.first) + "/" + std::to_string(texture.second));
    EXPECT_EQ(times, 1);
  }
  EXPECT_EQ(fixture.asked.count({3, 1}), 0u);
  EXPECT_EQ(fixture.asked.count({3, 2}), 0u);

  const std::string wall1 =
      "\" width=\"128\" height=\"128\" alt=\"wall1\" data-archive=\"1\" data-entry=\"1\" "
      "data-width=\"16\" data-height=\"16\">";
  EXPECT_EQ(count(page, wall1), 3u);
  const std::size_t end = page.find(wall1);
  ASSERT_NE(end, std::string::npos);
  const std::string open = "<img class=\"pic\" tabindex=\"0\" src=\"data:image/png;base64,";
  const std::size_t start = page.rfind(open, end);
  ASSERT_NE(start, std::string::npos);
  const std::string uri = page.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(uri.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // brick2 holds the same bytes: the same picture, shown in its own places.
  EXPECT_EQ(count(page, uri), 4u);

  EXPECT_EQ(count(page, "class=\"pic none\""), 2u);
  EXPECT_NE(page.find("<span class=\"pic none\" role=\"img\" data-archive=\"3\" data-entry=\"1\" "
                      "data-width=\"0\" data-height=\"0\">no picture: 0 x 0</span>"),
            std::string::npos);
  EXPECT_NE(page.find("data-archive=\"3\" data-entry=\"5\" data-width=\"16\" data-height=\"16\">"
                      "no picture: data could not be read</span>"),
            std::string::npos);
  // A 32 x 32 texture is scaled up by 4, a 16 x 8 one by 8.
  EXPECT_NE(page.find("width=\"128\" height=\"128\" alt=\"floor3\""), std::string::npos);
  EXPECT_NE(page.find("width=\"128\" height=\"64\" alt=\"sky\""), std::string::npos);
}

// Each texture is drawn with its own colours: the run's palette for colours
// 0 (and for a number the page has no palette of), otherwise its own. One
// level 0 in four palettes is four pictures.
TEST(HtmlPage, TexturesDrawnWithTheirOwnColours) {
  Palette run_palette;
  Palette own_a;
  Palette own_b;
  for (std::size_t k = 0; k < kPaletteBytes; ++k) {
    run_palette.rgb[k] = static_cast<uint8_t>(k);
    own_a.rgb[k] = static_cast<uint8_t>(255 - k % 256);
    own_b.rgb[k] = static_cast<uint8_t>(k * 7);
  }
  const std::vector<Palette> palettes = {standard_palette(), own_a, own_b};
  std::vector<uint8_t> pixels(16 * 16);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 3);

  HtmlReport report;
  HtmlTextureSet set;
  struct Member {
    uint32_t entry;
    uint32_t colours;
    const Palette* drawn_with;
  };
  const Member members[] = {{1, 0, &run_palette}, {2, 1, &own_a}, {3, 2, &own_b},
                            {4, 7, &run_palette}};
  for (const Member& member : members) {
    HtmlTexture texture{1, member.entry, "t" + std::to_string(member.entry), 16, 16, 380};
    texture.colours = member.colours;
    set.members.push_back(texture);
  }
  report.same_pixels.emplace().push_back(set);
  const TexturePixelSource source = [&](const HtmlTexture&, std::vector<uint8_t>& out) {
    out = pixels;
    return true;
  };
  HtmlPageOptions options;
  options.palette = &run_palette;
  options.palettes = &palettes;
  const std::string page = write_html_page(report, source, options);
  for (const Member& member : members) {
    SCOPED_TRACE(member.entry);
    std::string png;
    ASSERT_TRUE(encode_indexed_png(pixels, 16, 16, *member.drawn_with, false, png));
    EXPECT_NE(page.find("src=\"data:image/png;base64," + base64(png) +
                        "\" width=\"128\" height=\"128\" alt=\"t" + std::to_string(member.entry) +
                        "\" data-archive=\"1\" data-entry=\"" + std::to_string(member.entry) + "\""),
              std::string::npos);
  }
}

// The archives table shows each archive's kind where the report lists
// kinds, in the row of its own archive, and no kind column otherwise.
TEST(HtmlPage, ArchiveKindsOnlyWhereListed) {
  for (const bool kinds : {false, true}) {
    SCOPED_TRACE(kinds);
    HtmlFixture fixture = make_html_fixture();
    if (kinds) fixture.report.archive_kinds = {"wad2", "bsp30", "wad3"};
    const std::string archives = section(page_of(fixture), "archives");
    EXPECT_EQ(count(archives, "<th>kind</th>"), kinds ? 1u : 0u);
    for (std::size_t k = 0; k < fixture.report.archives.size(); ++k) {
      const HtmlArchive& archive = fixture.report.archives[k];
      const std::string row = between(archives, "<tr data-archive=\"" +
                                                    std::to_string(archive.number) + "\">", "</tr>");
      ASSERT_FALSE(row.empty());
      EXPECT_EQ(row.find("<td>" + html_escaped(archive.shown_name) + "</td>") != std::string::npos,
                true);
      if (kinds) {
        EXPECT_NE(row.find("</td><td>" + fixture.report.archive_kinds[k] + "</td><td class=\"n\">"),
                  std::string::npos);
      } else {
        EXPECT_EQ(row.find("wad2"), std::string::npos);
      }
    }
  }
}

// The policy allows the page's own style and script by their hashes, and
// nothing from the network.
TEST(HtmlPage, PolicyHashesOwnStyleAndScript) {
  HtmlFixture fixture = make_html_fixture();
  const std::string page = page_of(fixture);
  const std::string policy =
      between(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  const std::string style = between(page, "<style>", "</style>");
  const std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(policy, "default-src 'none'; img-src data:; style-src " + csp_hash_source(style) +
                        "; script-src " + csp_hash_source(script) +
                        "; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "<style"), 1u);
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find("http"), page.find("http-equiv"));
}

// The hostile names change no element: the page has exactly the markup of
// the same report with plain names, no control byte, and the names show
// escaped.
TEST(HtmlPage, HostileNamesStayText) {
  HtmlFixture hostile = make_html_fixture(true);
  HtmlFixture plain = make_html_fixture(false);
  const std::string page = page_of(hostile);
  const std::string plain_page = page_of(plain);
  EXPECT_EQ(count(page, "<"), count(plain_page, "<"));
  EXPECT_EQ(count(page, "=\""), count(plain_page, "=\""));
  for (const std::string& name : testing::hostile_fixture_names()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(page.find(name), std::string::npos);
  }
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || byte == '\n') << int{byte};
    EXPECT_NE(byte, 0x7F);
  }
  EXPECT_NE(page.find("alt=\"&lt;img src=x&gt;\""), std::string::npos);
  EXPECT_NE(page.find("&quot; onerror=&quot;x()"), std::string::npos);
  EXPECT_NE(page.find("??[31m?\xc3\xa9\xc3\xbf&amp;amp;"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;b&gt;x&lt;/b&gt;.wad</td>"), std::string::npos);
  EXPECT_NE(page.find("<code>-a -p -ubase.wad --html &lt;out&gt;.html</code>"), std::string::npos);
}

}  // namespace
}  // namespace twinex

namespace twinex {
namespace {

// Budget of a page: at most 1.4 x the base64 bytes of its pictures plus 300
// bytes per listed member, for small flat textures (little picture, many
// members) and for larger patterned ones.
TEST(HtmlPage, PageStaysLean) {
  struct Case {
    const char* what;
    uint32_t side;
    std::size_t sets;
    std::size_t members;
  };
  const Case cases[] = {{"flat 16 x 16, sets of 6", 16, 400, 6},
                        {"patterned 64 x 64, pairs", 64, 300, 2},
                        {"patterned 128 x 128, sets of 3", 128, 50, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlReport report;
    std::vector<std::string> names;
    for (uint32_t a = 1; a <= 8; ++a) {
      report.archives.push_back({a, "collection" + std::to_string(a) + ".wad", 4095, 1 << 24, 0, 0});
    }
    for (std::size_t s = 0; s < c.sets; ++s) {
      HtmlTextureSet set;
      for (std::size_t m = 0; m < c.members; ++m) {
        set.members.push_back({static_cast<uint32_t>(1 + m % 8), static_cast<uint32_t>(1 + s),
                               "tex" + std::to_string(s) + "_" + std::to_string(m), c.side, c.side,
                               40 + uint64_t{c.side} * c.side * 85 / 64});
      }
      set.wasted_bytes = (c.members - 1) * set.members[0].disk_size;
      set.kept = c.members - 1;
      report.identical.push_back(std::move(set));
    }
    const uint32_t side = c.side;
    const TexturePixelSource source = [side](const HtmlTexture& texture, std::vector<uint8_t>& out) {
      out.resize(std::size_t{side} * side);
      uint32_t noise = texture.entry * 2654435761u;
      for (std::size_t k = 0; k < out.size(); ++k) {
        noise = noise * 1664525u + 1013904223u;
        const std::size_t x = k % side;
        const std::size_t y = k / side;
        out[k] = side == 16 ? static_cast<uint8_t>(texture.entry)
                            : static_cast<uint8_t>(16 * ((x / 8 + y / 4) % 4) + (noise >> 29));
      }
      return true;
    };
    const std::string page = write_html_page(report, source);
    std::size_t base64_bytes = 0;
    const std::string prefix = "data:image/png;base64,";
    for (std::size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at)) {
      at += prefix.size();
      const std::size_t end = page.find('"', at);
      base64_bytes += end - at;
    }
    const double budget = 1.4 * static_cast<double>(base64_bytes) +
                          300.0 * static_cast<double>(c.sets * c.members);
    EXPECT_LE(static_cast<double>(page.size()), budget)
        << "page " << page.size() << ", pictures " << base64_bytes;
  }
}

}  // namespace
}  // namespace twinex
