// Writes the page of the hand-made HTML report (and the same report with
// plain names) into a directory, with what the browser tests expect of it:
//   write_fixture_page DIR  ->  DIR/page.html, DIR/plain.html, DIR/expect.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "catalogue/palette.h"
#include "platform/report_file.h"
#include "report/html_report.h"
#include "support/html_fixture.h"

namespace {

using twinex::HtmlTexture;
using twinex::HtmlTextureSet;
using twinex::testing::shown_name;

// Gives one expected pixel: its place, its palette index and the colour a canvas should read back
// there. The bytes of `pixels` lie row by row, so in a texture 16 wide (1, 1) is byte 17. The
// caller must keep x and y inside the texture and pass the pixels of that same texture, since the
// width and the name come from one argument and the index from the other.
nlohmann::json pixel(const HtmlTexture& texture, const std::vector<uint8_t>& pixels, uint32_t x,
                     uint32_t y) {
  const uint8_t index = pixels[std::size_t{y} * texture.width + x];
  const twinex::Palette& palette = twinex::standard_palette();
  // Index 255 is transparent only under a name that begins with "{"; elsewhere it is drawn in its
  // palette colour. The test for an empty name has to come before `front()`, which is undefined on
  // an empty string.
  const bool clear = index == 255 && !texture.name.empty() && texture.name.front() == '{';
  // A canvas gives a fully transparent pixel as four zeros.
  const nlohmann::json rgba = clear ? nlohmann::json{0, 0, 0, 0}
                                    : nlohmann::json{palette.red(index), palette.green(index),
                                                     palette.blue(index), 255};
  return {{"archive", texture.archive}, {"entry", texture.entry}, {"x", x}, {"y", y},
          {"index", index}, {"rgba", rgba}};
}

// Name clashes are of another type, so `main` adds up their members itself.
uint64_t members_of(const std::vector<HtmlTextureSet>& sets) {
  uint64_t members = 0;
  for (const HtmlTextureSet& set : sets) members += set.members.size();
  return members;
}

uint64_t wasted_of(const std::vector<HtmlTextureSet>& sets) {
  uint64_t wasted = 0;
  for (const HtmlTextureSet& set : sets) wasted += set.wasted_bytes;
  return wasted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_fixture_page DIR\n";
    return 2;
  }
  const std::string directory = argv[1];
  // The expectations are taken from the hostile fixture alone; of the plain one only the page is
  // written.
  twinex::testing::HtmlFixture hostile = twinex::testing::make_html_fixture(true);
  twinex::testing::HtmlFixture plain = twinex::testing::make_html_fixture(false);
  const std::string page = twinex::write_html_page(hostile.report, hostile.source());
  const std::string plain_page = twinex::write_html_page(plain.report, plain.source());

  const twinex::HtmlReport& report = hostile.report;
  uint64_t clash_members = 0;
  // The fixture must fill `name_clashes`, `same_pixels` and `status`: they are dereferenced here
  // and below without a test.
  for (const auto& clash : *report.name_clashes) clash_members += clash.members.size();
  nlohmann::json expect;
  // A braced list of plain strings becomes a JSON array, which keeps this order.
  expect["sections"] = {"summary", "archives", "identical", "same-pixels",
                        "name-clashes", "status", "warnings"};
  // Here each element is a pair that begins with a string, so the JSON library makes an object of
  // the list, not an array.
  expect["sets"] = {{"identical", report.identical.size()},
                    {"same-pixels", report.same_pixels->size()},
                    {"name-clashes", report.name_clashes->size()},
                    {"status", report.status->size()}};
  // A status row counts as one set and as one member, hence the same number in both places.
  expect["members"] = {{"identical", members_of(report.identical)},
                       {"same-pixels", members_of(*report.same_pixels)},
                       {"name-clashes", clash_members},
                       {"status", report.status->size()}};
  expect["wasted"] = {{"identical", wasted_of(report.identical)},
                      {"same-pixels", wasted_of(*report.same_pixels)}};
  expect["placeholders"] = 2;

  // Pixel (0, 0) of wall1 is index 37; of {grate 255, and (1, 1) too.
  const HtmlTexture& wall1 = report.identical[0].members[0];
  // These positions depend on the order in which the fixture lists its sets; a set added before
  // them there shifts the textures compared here.
  const HtmlTexture& grate = report.identical[2].members[0];
  const HtmlTexture& sky = (*report.same_pixels)[1].members[0];
  expect["pixels"] = {pixel(wall1, hostile.pixels[{1, 1}], 0, 0),
                      pixel(wall1, hostile.pixels[{1, 1}], 5, 9),
                      pixel(grate, hostile.pixels[{1, 4}], 0, 0),
                      pixel(grate, hostile.pixels[{1, 4}], 1, 1),
                      pixel(grate, hostile.pixels[{1, 4}], 2, 1),
                      pixel(sky, hostile.pixels[{1, 5}], 15, 7)};

  // Starting from `array()` keeps this a list even with no names. `dump` throws on a string that
  // is not valid UTF-8, so the shown form of each name has to be valid.
  nlohmann::json texts = nlohmann::json::array();
  for (const std::string& name : twinex::testing::hostile_fixture_names()) {
    texts.push_back(shown_name(name));
  }
  expect["texts"] = texts;
  expect["plain_page"] = "plain.html";
  // floor3: its identical set, its name clash and its status row.
  expect["filter"] = {{"query", "FLOOR3"}, {"sets", 3}};

  // All three writes are tried before any result is looked at, so one failure does not keep the
  // others from being attempted. Zero means success.
  const int page_error = twinex::write_report_file(directory + "/page.html", page);
  const int plain_error = twinex::write_report_file(directory + "/plain.html", plain_page);
  const int expect_error = twinex::write_report_file(directory + "/expect.json", expect.dump(2) + "\n");
  if (page_error != 0 || plain_error != 0 || expect_error != 0) {
    std::cerr << "write_fixture_page: cannot write into " << directory << "\n";
    return 1;
  }
  return 0;
}
