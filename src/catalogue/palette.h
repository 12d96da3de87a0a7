// The palette textures are drawn with: 256 colours of three bytes (red,
// green, blue), indexed by the texture's pixel values.
//
// The standard palette of the archives' games is built in. Another one can
// be read from a 768-byte palette file, or from a WAD2 archive that holds a
// 768-byte lump named "palette".
#ifndef TWINEX_CATALOGUE_PALETTE_H_
#define TWINEX_CATALOGUE_PALETTE_H_

#include <array>
#include <cstdint>
#include <string>

namespace twinex {

inline constexpr std::size_t kPaletteColours = 256;
inline constexpr std::size_t kPaletteBytes = 3 * kPaletteColours;

struct Palette {
  std::array<uint8_t, kPaletteBytes> rgb{};
  uint8_t red(uint8_t index) const { return rgb[3 * std::size_t{index}]; }
  uint8_t green(uint8_t index) const { return rgb[3 * std::size_t{index} + 1]; }
  uint8_t blue(uint8_t index) const { return rgb[3 * std::size_t{index} + 2]; }
};

// The built-in standard palette.
const Palette& standard_palette();

// Reads the palette at `path`: a file of exactly 768 bytes, or a WAD2
// archive with a lump named "palette" (A-Z in any case) of 768 bytes.
// Returns false with a reason for people in `reason` when `path` is
// neither; nothing is written then.
bool load_palette(const std::string& path, Palette& palette, std::string& reason);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_PALETTE_H_
