/*
 * Builds a made-up HTML report together with the pixels of its textures. make_html_fixture
 * declares the textures first, then stores pixels under their archive and entry numbers, then
 * fills the sets, clashes and status rows that refer to them. source() serves those pixels and
 * counts the requests, and shown_name gives the UTF-8 text for a raw name.
 */
#include "support/html_fixture.h"

namespace twinex::testing {
namespace {

uint64_t stored_size(uint32_t width, uint32_t height) {
  // Header, then levels 0-3 of P, P/4, P/16 and P/64 bytes.
  const uint64_t pixels = uint64_t{width} * height;
  // For 16 x 16 this is 40 + 256 + 64 + 16 + 4 = 380 bytes; a 0 x 0 texture still takes the 40 of
  // its header.
  return 40 + pixels + pixels / 4 + pixels / 16 + pixels / 64;
}

// Rows of a seeded pattern, with pixel (0, 0) set to `first`.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, uint8_t seed, uint8_t first) {
  std::vector<uint8_t> pixels(std::size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Blocks of 4 x 4 equal pixels: one block to the right adds 16, one block down adds 1. With
      // seed 10, pixel (5, 9) is 10 + 16 + 2 = 28.
      pixels[std::size_t{y} * width + x] = static_cast<uint8_t>(seed + x / 4 * 16 + y / 4);
    }
  }
  if (!pixels.empty()) pixels[0] = first;
  return pixels;
}

}  // namespace

TexturePixelSource HtmlFixture::source() {
  // The function holds a pointer to this fixture, which must stay in place for as long as the
  // function is used.
  return [this](const HtmlTexture& texture, std::vector<uint8_t>& out) {
    const auto key = std::make_pair(texture.archive, texture.entry);
    // Counted before the lookup, so requests for textures without pixels count too.
    ++asked[key];
    const auto found = pixels.find(key);
    if (found == pixels.end()) return false;
    out = found->second;
    return true;
  };
}

std::string shown_name(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text.push_back('?');
    } else if (byte >= 0x80) {
      // Two bytes of UTF-8 for the code point equal to the byte: 0xE9 becomes 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// make_html_fixture picks these by position: 0 names an archive, 1 to 4 name textures, and 4 is
// also part of a warning.
std::vector<std::string> hostile_fixture_names() {
  return {"<b>x</b>.wad", "<img src=x>", "\" onerror=\"x()", "'><svg onload=a",
          "\x01\x1b[31m\x7f\xe9\xff&amp;"};
}

HtmlFixture make_html_fixture(bool hostile) {
  const std::vector<std::string> attack = hostile_fixture_names();
  // Plain names keep the length and a leading brace: "wall1" becomes "nnnnn" and "{grate" becomes
  // "{nnnnn". Different names of one length can thus become equal.
  auto name = [&](std::string text) {
    if (hostile) return text;
    std::string plain(text.size(), 'n');
    if (!text.empty() && text.front() == '{') plain.front() = '{';
    return plain;
  };
  HtmlFixture fixture;
  HtmlReport& report = fixture.report;

  auto texture = [&](uint32_t archive, uint32_t entry, const std::string& texture_name,
                     uint32_t width, uint32_t height) {
    return HtmlTexture{archive, entry, name(texture_name), width, height,
                       stored_size(width, height)};
  };
  // Archive 1 base.wad, 2 the hostile one, 3 extra.wad.
  const HtmlTexture wall1 = texture(1, 1, "wall1", 16, 16);
  const HtmlTexture brick2 = texture(1, 2, "brick2", 16, 16);
  const HtmlTexture floor3 = texture(1, 3, "floor3", 32, 32);
  const HtmlTexture grate = texture(1, 4, "{grate", 8, 8);
  const HtmlTexture sky = texture(1, 5, "sky", 16, 8);
  const HtmlTexture grate_copy = texture(2, 1, "{grate", 8, 8);
  const HtmlTexture sky_flipped = texture(2, 2, attack[1], 16, 8);
  const HtmlTexture quoted = texture(2, 3, attack[2], 4, 4);
  const HtmlTexture controls = texture(2, 4, attack[4], 4, 4);
  const HtmlTexture empty = texture(3, 1, "empty", 0, 0);
  const HtmlTexture empty2 = texture(3, 2, attack[3], 0, 0);
  const HtmlTexture crate = texture(3, 3, "crate", 16, 16);
  const HtmlTexture floor3_copy = texture(3, 4, "floor3", 32, 32);
  const HtmlTexture broken = texture(3, 5, "WALL1", 16, 16);
  const HtmlTexture wall1_copy = texture(3, 6, "Wall1", 16, 16);
  const HtmlTexture quoted_copy = texture(3, 7, attack[2], 4, 4);

  const std::vector<uint8_t> bricks = pattern(16, 16, 10, 37);
  std::vector<uint8_t> grate_pixels = pattern(8, 8, 100, 255);
  grate_pixels[9] = 255;
  const std::vector<uint8_t> sky_pixels = pattern(16, 8, 200, 5);
  // The same bytes from last to first: each value occurs as often, in another order.
  const std::vector<uint8_t> sky_reversed(sky_pixels.rbegin(), sky_pixels.rend());
  auto& pixels = fixture.pixels;
  pixels[{1, 1}] = bricks;
  pixels[{1, 2}] = bricks;
  pixels[{1, 3}] = pattern(32, 32, 40, 250);
  pixels[{1, 4}] = grate_pixels;
  pixels[{1, 5}] = sky_pixels;
  pixels[{2, 1}] = grate_pixels;
  pixels[{2, 2}] = sky_reversed;
  pixels[{2, 3}] = pattern(4, 4, 1, 1);
  pixels[{2, 4}] = pattern(4, 4, 2, 2);
  pixels[{3, 3}] = bricks;
  // Read back from the map, so {1, 3} must be filled first.
  pixels[{3, 4}] = pixels[{1, 3}];
  pixels[{3, 6}] = bricks;
  pixels[{3, 7}] = pattern(4, 4, 3, 3);
  // (3, 5) cannot be read; the 0 x 0 textures have no pixels to read.

  report.figures = {{"files_processed", "Files processed", 3},
                    {"total_entries", "Total entries", 16},
                    {"identical_count", "Number of identical textures", 9}};
  report.options = hostile ? "-a -p -ubase.wad --html <out>.html" : "-a -p -ubase.wad";
  report.archives = {
      {1, "base.wad", 5, 4000, 380, 1445},
      {2, name(attack[0]), 4, 1200, 0, 125},
      {3, "extra.wad", 7, 6000, 800, 1140},
  };
  // The byte figure leaves out one texture of each set: four of 380 bytes give 3 * 380 = 1140.
  report.identical = {
      {{wall1, brick2, crate, wall1_copy}, 3 * wall1.disk_size, 3},
      {{floor3, floor3_copy}, floor3.disk_size, 1},
      {{grate, grate_copy}, grate.disk_size, 1},
      {{empty, empty2}, empty.disk_size, 1},
  };
  report.same_pixels = std::vector<HtmlTextureSet>{
      {{quoted, controls}, controls.disk_size, 0},
      {{sky, sky_flipped}, sky.disk_size, 0},
  };
  report.name_clashes = std::vector<HtmlNameClash>{
      {name("wall1"), false, {wall1, broken, wall1_copy}, 2, {}},
      {name("floor3"), true, {floor3, floor3_copy}, 1, {}},
      {name(attack[2]), false, {quoted, quoted_copy}, 1, {}},
  };
  report.status_archive = "base.wad";
  // One row for each texture of base.wad, in entry order. The lists name textures of other
  // archives only: wall1's leaves out brick2, which has the same pixels but lies in base.wad.
  report.status = std::vector<HtmlStatusRow>{
      {wall1, 3, "Duplicate texture, duplicate name.", {crate, wall1_copy}, {broken, wall1_copy}, {}},
      {brick2, 1, "Duplicate texture, unique name.", {crate, wall1_copy}, {}, {}},
      {floor3, 3, "Duplicate texture, duplicate name.", {floor3_copy}, {floor3_copy}, {}},
      {grate, 1, "Duplicate texture, unique name.", {grate_copy}, {}, {}},
      {sky, 4, "Pixel-similar texture, unique name.", {}, {}, {sky_flipped}},
  };
  report.warnings = {"Unknown option :-z", name("<i>" + attack[4])};
  return fixture;
}

}  // namespace twinex::testing
