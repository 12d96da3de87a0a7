#include "report/png_image.h"

#include <algorithm>
#include <csetjmp>
#include <png.h>
#include <vector>

namespace twinex {
namespace {

// The encoded bytes go into a buffer allocated beforehand, large enough for
// the worst case of the format (stored, uncompressed blocks), so that
// nothing inside libpng's calls allocates on the C++ side or can throw
// through its C frames.
struct PngSink {
  uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
};

void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (length > sink->capacity - sink->size) png_error(png, "buffer full");
  std::copy(data, data + length, sink->data + sink->size);
  sink->size += length;
}

void on_png_flush(png_structp) {}

// The libpng calls alone. Everything here is a plain value or pointer, and
// no object with a destructor lives in this frame, so the jump back from an
// error skips nothing that would need to run.
// `rows` hold one image index per byte; below 8 bits libpng packs them.
bool write_png(PngSink* sink, png_bytep* rows, uint32_t width, uint32_t height, int bit_depth,
               const png_color* colours, int colour_count, const png_byte* alpha,
               int alpha_count) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, colour_count);
  if (alpha_count > 0) png_set_tRNS(png, info, alpha, alpha_count, nullptr);
  // Row filters do not help indexed pictures.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // The fastest deflate: the pictures are small, a page holds thousands,
  // and the stronger levels save a few per cent of the page at twice the
  // time.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  if (bit_depth < 8) png_set_packing(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool has_transparent_index(std::string_view name) { return !name.empty() && name.front() == '{'; }

bool encode_indexed_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                        const Palette& palette, bool index_255_transparent, std::string& png) {
  if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide) return false;
  const std::size_t count = std::size_t{width} * height;
  if (pixels.size() < count) return false;

  // The image's palette holds only the colours used, the transparent one
  // first so that tRNS needs a single entry; few colours take fewer bits.
  bool used[kPaletteColours] = {};
  for (std::size_t k = 0; k < count; ++k) used[pixels[k]] = true;
  const bool clear = index_255_transparent && used[255];
  uint8_t image_index[kPaletteColours] = {};
  png_color colours[kPaletteColours];
  int colour_count = 0;
  auto take = [&](int index) {
    const auto texture_index = static_cast<uint8_t>(index);
    image_index[index] = static_cast<uint8_t>(colour_count);
    colours[colour_count++] = {palette.red(texture_index), palette.green(texture_index),
                               palette.blue(texture_index)};
  };
  if (clear) take(255);
  for (int index = 0; index < static_cast<int>(kPaletteColours); ++index) {
    if (used[index] && !(clear && index == 255)) take(index);
  }
  const png_byte alpha[1] = {0};
  const int bit_depth = colour_count <= 2 ? 1 : colour_count <= 4 ? 2 : colour_count <= 16 ? 4 : 8;

  std::vector<uint8_t> indices(count);
  for (std::size_t k = 0; k < count; ++k) indices[k] = image_index[pixels[k]];
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = indices.data() + std::size_t{y} * width;
  // Stored deflate blocks add 5 bytes per 65535, the stream 6, and each
  // IDAT chunk 12; the signature and the other chunks stay below 1200.
  const std::size_t raw = (std::size_t{width} + 1) * height;
  std::string encoded(raw + raw / 64 + 4096, '\0');
  PngSink sink{reinterpret_cast<uint8_t*>(encoded.data()), encoded.size(), 0};
  if (!write_png(&sink, rows.data(), width, height, bit_depth, colours, colour_count, alpha,
                 clear ? 1 : 0)) {
    return false;
  }
  encoded.resize(sink.size);
  png = std::move(encoded);
  return true;
}

}  // namespace twinex
