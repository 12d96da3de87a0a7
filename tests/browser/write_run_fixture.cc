// Writes the archives the browser tests run the program on, and what the
// pages must show of them:
//   write_run_fixture DIR  ->  DIR/hostile/{a,b,c}.wad, DIR/plain/{a,b,c}.wad,
//                              DIR/expect.json
// The hostile archives carry texture names built to attack the page
// (markup, quotes, event attributes, control and high bytes); the plain
// ones the same textures under names of letters, as long, so that both
// pages must have the same elements. Copies inside and across archives, a
// "{" texture with a copy, a name on two different data and an upside-down
// copy give every kind of set.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/palette.h"
#include "support/html_fixture.h"
#include "tools/wad_writer.h"

namespace {

using twinex::testing::ArchiveSpec;
using twinex::testing::TextureSpec;
using twinex::testing::make_archive;
using twinex::testing::make_texture;
using twinex::testing::pattern_pixels;
using twinex::testing::shown_name;

const std::string kFence = "{<svg onload=1>";
const std::string kBold = "<b>x</b>";
const std::string kBreakOut = "\"><i>q";
const std::string kAttribute = "x\" onerror=\"y";
const std::string kCells = "</td><td>z";
const std::string kControls = "\x1b[31mred\x07";
const std::string kLatin1 = "caf\xe9";
const std::string kScript = "<script>";
const std::string kQuotes = "a'b\"c<d>e&f";

TextureSpec with_pixels(const std::string& name, int32_t width, int32_t height,
                        std::vector<uint8_t> pixels) {
  TextureSpec texture = make_texture(name, width, height);
  texture.mip0 = std::move(pixels);
  return texture;
}

std::vector<uint8_t> upside_down(const std::vector<uint8_t>& pixels, std::size_t width) {
  std::vector<uint8_t> flipped;
  for (std::size_t row = pixels.size() / width; row-- > 0;) {
    flipped.insert(flipped.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                   pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
  }
  return flipped;
}

struct Fixture {
  std::vector<ArchiveSpec> archives;  // a.wad, b.wad, c.wad
};

// `rename` gives the name each texture is written under.
template <typename Rename>
Fixture make_fixture(const std::vector<uint8_t>& fence, const std::vector<uint8_t>& bold,
                     const std::vector<uint8_t>& cells, Rename rename) {
  Fixture fixture;
  fixture.archives.push_back(make_archive({
      with_pixels(rename(kFence), 16, 16, fence),
      with_pixels(rename(kBold), 16, 16, bold),
      with_pixels(rename(kAttribute), 32, 16, pattern_pixels(32, 16, 2)),
      with_pixels(rename(kCells), 16, 16, cells),
      with_pixels(rename(kControls), 16, 16, pattern_pixels(16, 16, 5)),
      with_pixels(rename(kLatin1), 16, 16, pattern_pixels(16, 16, 5)),
  }));
  fixture.archives.push_back(make_archive({
      with_pixels(rename(kFence), 16, 16, fence),
      with_pixels(rename(kAttribute), 32, 16, pattern_pixels(32, 16, 3)),
      with_pixels(rename(kScript), 16, 16, pattern_pixels(16, 16, 6)),
  }));
  fixture.archives.push_back(make_archive({
      with_pixels(rename(kBreakOut), 16, 16, bold),
      with_pixels(rename(kQuotes), 16, 16, upside_down(cells, 16)),
  }));
  return fixture;
}

nlohmann::json pixel(uint32_t archive, uint32_t entry, const std::string& name,
                     const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t index = pixels[std::size_t{y} * width + x];
  const twinex::Palette& palette = twinex::standard_palette();
  const bool clear = index == 255 && name.front() == '{';
  // A canvas gives a fully transparent pixel as four zeros.
  const nlohmann::json rgba = clear ? nlohmann::json{0, 0, 0, 0}
                                    : nlohmann::json{palette.red(index), palette.green(index),
                                                     palette.blue(index), 255};
  return {{"archive", archive}, {"entry", entry}, {"x", x}, {"y", y}, {"index", index},
          {"rgba", rgba}};
}

bool write_fixture(const Fixture& fixture, const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const char* names[] = {"a.wad", "b.wad", "c.wad"};
  for (std::size_t k = 0; k < fixture.archives.size(); ++k) {
    twinex::testing::write_file((directory / names[k]).string(),
                                twinex::testing::build_wad2(fixture.archives[k]));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_run_fixture DIR\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  // The "{" texture: index 255 on its diagonal, drawn transparent.
  std::vector<uint8_t> fence = pattern_pixels(16, 16, 1);
  for (std::size_t k = 0; k < 16; ++k) fence[k * 16 + k] = 255;
  fence[2] = 37;
  const std::vector<uint8_t> bold = pattern_pixels(16, 16, 7);
  const std::vector<uint8_t> cells = pattern_pixels(16, 16, 4);

  std::map<std::string, std::string> plain_names;
  auto plain = [&plain_names](const std::string& name) {
    const auto found = plain_names.find(name);
    if (found != plain_names.end()) return found->second;
    std::string letters(name.size(), static_cast<char>('a' + plain_names.size()));
    if (name.front() == '{') letters.front() = '{';
    plain_names.emplace(name, letters);
    return letters;
  };
  try {
    write_fixture(make_fixture(fence, bold, cells, [](const std::string& name) { return name; }),
                  directory / "hostile");
    write_fixture(make_fixture(fence, bold, cells, plain), directory / "plain");
  } catch (const std::exception& error) {
    std::cerr << "write_run_fixture: " << error.what() << "\n";
    return 1;
  }

  nlohmann::json expect;
  // The shown pictures: the first member of an identical set, each member
  // of a same-pixels set.
  expect["pixels"] = {pixel(1, 1, kFence, fence, 16, 0, 0), pixel(1, 1, kFence, fence, 16, 5, 5),
                      pixel(1, 1, kFence, fence, 16, 2, 0), pixel(1, 1, kFence, fence, 16, 3, 9),
                      pixel(1, 2, kBold, bold, 16, 7, 11),
                      pixel(3, 2, kQuotes, upside_down(cells, 16), 16, 15, 0)};
  nlohmann::json texts = nlohmann::json::array();
  for (const std::string& name : {kFence, kBold, kBreakOut, kAttribute, kCells, kControls, kLatin1,
                                  kQuotes}) {
    texts.push_back(shown_name(name));
  }
  expect["texts"] = texts;
  expect["plain_page"] = "plain.html";
  expect["json"] = "report.json";
  // Only the sets that name it: the clash and, with -u, a status row.
  expect["filter"] = {{"query", "ONERROR"}};
  std::ofstream out(directory / "expect.json");
  out << expect.dump(2) << "\n";
  if (!out) {
    std::cerr << "write_run_fixture: cannot write into " << directory << "\n";
    return 1;
  }
  return 0;
}
