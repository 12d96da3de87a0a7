// Pictures of textures for the HTML report: mip level 0 (one palette index
// per pixel, row by row) as a palette-indexed PNG image in memory.
//
// The image's palette holds only the colours the texture uses (and its
// pixels fewer bits when they are few), so a texture drawn in a handful of
// colours does not carry all 256. When asked, index 255 is made fully
// transparent (a tRNS chunk), as the engines draw textures whose names begin
// with "{".
#ifndef TWINEX_REPORT_PNG_IMAGE_H_
#define TWINEX_REPORT_PNG_IMAGE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/palette.h"

namespace twinex {

// The longest side a picture may have; a texture beyond it is not drawn.
inline constexpr uint32_t kPngMaxSide = 8192;

// True when index 255 of the texture named `name` is drawn transparent.
bool has_transparent_index(std::string_view name);

// Encodes the `width` x `height` indices of `pixels` (at least width x
// height of them; later bytes are ignored) with `palette` into `png`.
// Returns false, leaving `png` untouched, for 0 x 0 or any side of 0, a
// side above kPngMaxSide, too few pixels, or a failure inside libpng
// (reported through the return value only: nothing reaches standard error).
bool encode_indexed_png(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                        const Palette& palette, bool index_255_transparent, std::string& png);

}  // namespace twinex

#endif  // TWINEX_REPORT_PNG_IMAGE_H_
