// The WAD3 archive format as it is read here.
//
// A WAD3 archive is laid out as a WAD2 archive (the same header, directory
// and 40-byte mipmap header, see wad2_format.h) with another magic and
// another entry type for textures. Each texture carries its own palette
// after its last mip level: a 16-bit little-endian colour count, which is
// 256, then 256 colours of three bytes; padding may follow.
#ifndef TWINEX_CATALOGUE_WAD3_FORMAT_H_
#define TWINEX_CATALOGUE_WAD3_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/palette.h"
#include "catalogue/wad2_format.h"

namespace twinex {

inline constexpr std::string_view kWad3Magic = "WAD3";
inline constexpr uint8_t kWad3TextureEntryType = 0x43;

// The colour count in front of a texture's own palette, and what it must say.
inline constexpr std::size_t kOwnPaletteCountSize = 2;
inline constexpr uint16_t kOwnPaletteColours = 256;
// The count and the colours that follow it.
inline constexpr std::size_t kOwnPaletteSize = kOwnPaletteCountSize + kPaletteBytes;

inline uint16_t decode_fixed16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Where a texture's own palette count lies from the texture's start: right
// behind level 3, which starts at `mip3_offset`.
inline int64_t own_palette_position(int32_t mip3_offset, int32_t pixels) {
  return static_cast<int64_t>(mip3_offset) +
         static_cast<int64_t>(div_toward_zero(pixels, kMipLevelDivisor[3]));
}

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_WAD3_FORMAT_H_
