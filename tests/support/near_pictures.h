// Pictures for the look-alike tests: a structured square picture, its
// smaller level as the writer derives it, and a texture that holds it.
#ifndef TWINEX_TESTS_SUPPORT_NEAR_PICTURES_H_
#define TWINEX_TESTS_SUPPORT_NEAR_PICTURES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wad_writer.h"

namespace twinex::testing {

inline constexpr int kPictureSide = 64;

// A dark-to-light ramp of the palette's first colours, in broad diagonal
// bands with a bright square off the centre, so that it has structure at
// every scale and no symmetry; `seed` gives another one.
inline std::vector<uint8_t> structured_picture(int seed) {
  constexpr int side = kPictureSide;
  std::vector<uint8_t> pixels(side * side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      int value = ((x * (2 + seed) + y * (3 + 2 * seed)) / 9) % 14;
      if (x >= 8 + 4 * seed && x < 28 + 4 * seed && y >= 12 && y < 30) value = 15;
      if ((x / 16 + y / 8 + seed) % 5 == 0) value = value / 3;
      pixels[static_cast<std::size_t>(y * side + x)] = static_cast<uint8_t>(value);
    }
  }
  return pixels;
}

// The next smaller level of a square picture of `side` as the writer
// derives it: every second pixel of every second row.
inline std::vector<uint8_t> half_size(const std::vector<uint8_t>& pixels, int side) {
  std::vector<uint8_t> out;
  for (int y = 0; y < side; y += 2) {
    for (int x = 0; x < side; x += 2) out.push_back(pixels[static_cast<std::size_t>(y * side + x)]);
  }
  return out;
}

// A square texture of `side` whose level 0 is `pixels`.
inline TextureSpec picture_texture(const std::string& name, const std::vector<uint8_t>& pixels,
                                   int side = kPictureSide) {
  TextureSpec made = make_texture(name, side, side);
  made.mip0 = pixels;
  return made;
}

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_NEAR_PICTURES_H_
