// Pictures of textures: the PNG is read back with libpng and must give the
// size, the indices, the palette's colours and the transparency asked for.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <png.h>
#include <random>
#include <string>
#include <vector>

#include "catalogue/palette.h"
#include "report/png_image.h"

namespace twinex {
namespace {

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = -1;
  int bit_depth = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> alpha;  // tRNS entries, empty without the chunk
  std::vector<uint8_t> indices;
};

struct ReadCursor {
  const std::string* bytes;
  std::size_t position;
};

void read_from_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  if (length > cursor->bytes->size() - cursor->position) png_error(png, "short");
  std::memcpy(data, cursor->bytes->data() + cursor->position, length);
  cursor->position += length;
}

// Decodes into `decoded`, which the caller owns, so that no object is made
// inside the region a libpng error jumps out of.
bool decode(const std::string& bytes, DecodedPng& decoded) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadCursor cursor{&bytes, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &cursor, read_from_memory);
  png_read_info(png, info);
  png_set_packing(png);  // one index per byte below 8 bits
  decoded.width = png_get_image_width(png, info);
  decoded.height = png_get_image_height(png, info);
  decoded.colour_type = png_get_color_type(png, info);
  decoded.bit_depth = png_get_bit_depth(png, info);
  png_colorp colours = nullptr;
  int colour_count = 0;
  if (png_get_PLTE(png, info, &colours, &colour_count) != 0) {
    decoded.palette.assign(colours, colours + colour_count);
  }
  png_bytep alpha = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) != 0) {
    decoded.alpha.assign(alpha, alpha + alpha_count);
  }
  decoded.indices.resize(std::size_t{decoded.width} * decoded.height);
  for (uint32_t y = 0; y < decoded.height; ++y) {
    png_read_row(png, decoded.indices.data() + std::size_t{y} * decoded.width, nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Palette test_palette() {
  Palette palette;
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    palette.rgb[3 * k] = static_cast<uint8_t>(k);
    palette.rgb[3 * k + 1] = static_cast<uint8_t>(255 - k);
    palette.rgb[3 * k + 2] = static_cast<uint8_t>(k * 7);
  }
  return palette;
}

// Every pixel must come back with its palette colour, and as transparent
// exactly when it is index 255 of a texture drawn with transparency.
void expect_same_picture(const DecodedPng& decoded, const std::vector<uint8_t>& pixels,
                         const Palette& palette, bool transparent) {
  ASSERT_EQ(decoded.indices.size(), pixels.size());
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const uint8_t image_index = decoded.indices[k];
    ASSERT_LT(image_index, decoded.palette.size()) << k;
    const png_color colour = decoded.palette[image_index];
    EXPECT_EQ(colour.red, palette.red(pixels[k])) << k;
    EXPECT_EQ(colour.green, palette.green(pixels[k])) << k;
    EXPECT_EQ(colour.blue, palette.blue(pixels[k])) << k;
    const uint8_t alpha = image_index < decoded.alpha.size() ? decoded.alpha[image_index] : 255;
    EXPECT_EQ(alpha, transparent && pixels[k] == 255 ? 0 : 255) << k;
  }
}

TEST(PngImage, RoundTripsColoursAndTransparency) {
  struct Case {
    const char* what;
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> pixels;
    bool transparent;
    std::size_t colours;  // palette entries written: the colours used
    int bit_depth;
    std::size_t alpha;    // tRNS entries
  };
  std::vector<uint8_t> all(256);
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<uint8_t>(255 - k);
  const Case cases[] = {
      {"all 256 indices", 16, 16, all, false, 256, 8, 0},
      {"all 256, index 255 clear", 16, 16, all, true, 256, 8, 1},
      {"255 opaque without the name rule", 2, 2, {255, 3, 255, 0}, false, 3, 2, 0},
      {"index 255 clear", 3, 2, {255, 3, 255, 0, 17, 255}, true, 4, 2, 1},
      {"transparency asked, 255 unused", 2, 1, {12, 40}, true, 2, 1, 0},
      {"one colour", 1, 1, {0}, false, 1, 1, 0},
      {"sixteen colours, odd width", 17, 1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 200, 200}, false, 16, 4, 0},
      {"seventeen colours", 17, 1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false, 17, 8, 0},
      {"wide and flat", 300, 1, std::vector<uint8_t>(300, 9), false, 1, 1, 0},
  };
  const Palette palette = test_palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string png;
    ASSERT_TRUE(encode_indexed_png(c.pixels, c.width, c.height, palette, c.transparent, png));
    DecodedPng decoded;
    ASSERT_TRUE(decode(png, decoded));
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(decoded.bit_depth, c.bit_depth);
    EXPECT_EQ(decoded.palette.size(), c.colours);
    EXPECT_EQ(decoded.alpha.size(), c.alpha);
    expect_same_picture(decoded, c.pixels, palette, c.transparent);
  }
}

// Noise does not compress: the PNG is then larger than the pixels, and
// must still come out whole.
TEST(PngImage, IncompressibleTextureAndLongestSide) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(512 * 512);
  for (uint8_t& pixel : noise) pixel = static_cast<uint8_t>(random());
  std::string png;
  ASSERT_TRUE(encode_indexed_png(noise, 512, 512, standard_palette(), false, png));
  EXPECT_GT(png.size(), noise.size());
  DecodedPng decoded;
  ASSERT_TRUE(decode(png, decoded));
  expect_same_picture(decoded, noise, standard_palette(), false);

  const std::vector<uint8_t> row(kPngMaxSide, 1);
  ASSERT_TRUE(encode_indexed_png(row, kPngMaxSide, 1, standard_palette(), false, png));
  DecodedPng long_row;
  ASSERT_TRUE(decode(png, long_row));
  EXPECT_EQ(long_row.width, kPngMaxSide);
}

TEST(PngImage, RefusesWhatCannotBeDrawn) {
  struct Case {
    const char* what;
    uint32_t width;
    uint32_t height;
    std::size_t pixels;
  };
  const Case cases[] = {
      {"0 x 0", 0, 0, 16},
      {"no width", 0, 4, 16},
      {"no height", 4, 0, 16},
      {"too wide", kPngMaxSide + 1, 1, kPngMaxSide + 1},
      {"too high", 1, kPngMaxSide + 1, kPngMaxSide + 1},
      {"absurd", 0xFFFFFFFFu, 0xFFFFFFFFu, 16},
      {"too few pixels", 4, 4, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> pixels(c.pixels, 3);
    std::string png = "untouched";
    EXPECT_FALSE(encode_indexed_png(pixels, c.width, c.height, standard_palette(), false, png));
    EXPECT_EQ(png, "untouched");
  }
}

TEST(PngImage, TransparentIndexByName) {
  EXPECT_TRUE(has_transparent_index("{grate"));
  EXPECT_TRUE(has_transparent_index("{"));
  EXPECT_FALSE(has_transparent_index("grate{"));
  EXPECT_FALSE(has_transparent_index("+0{lava"));
  EXPECT_FALSE(has_transparent_index(""));
}

}  // namespace
}  // namespace twinex
