// Picture-like textures for the sample archives: seeded bricks, planks,
// tiles, gradients, flat colours and noise, drawn in the colour ramps of the
// standard palette, with mip levels 1-3 box-filtered from level 0.
//
// The standard palette holds 14 ramps of 16 shades in its colours 0-223 (the
// last 32 colours are the engine's full-bright ones and are never drawn);
// some ramps run from dark to light and some the other way, so a shade here
// is always counted from the darkest colour of its ramp. Everything is drawn
// with integer and plain floating-point arithmetic only, so a seed gives the
// same pixels with any compiler.
#ifndef TWINEX_TOOLS_TEXTURE_ART_H
#define TWINEX_TOOLS_TEXTURE_ART_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wad_writer.h"

namespace twinex::samples {

inline constexpr int kRamps = 14;
inline constexpr int kShades = 16;

std::uint64_t mix64(std::uint64_t z);

// splitmix64; small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(mix64(seed)) {}
  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix64(state_);
  }
  // Uniform in [0, n), n > 0; the modulo bias is far below anything seen.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  int between(int low, int high) {  // uniform in [low, high]
    return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1)));
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// The standard palette as the generator draws with it.
class SamplePalette {
 public:
  static const SamplePalette& standard();

  Rgb colour(std::uint8_t index) const;
  // The palette index of shade 0 (darkest) to 15 (lightest) of a ramp.
  std::uint8_t shade(int ramp, int level) const;
  // The ramp and shade of a drawing colour (0-223).
  int ramp_of(std::uint8_t index) const { return index / kShades; }
  int shade_of(std::uint8_t index) const { return shade_of_[index]; }
  // The nearest drawing colour (0-223) by squared RGB distance, the lowest
  // index on a tie.
  std::uint8_t nearest(Rgb colour) const;

 private:
  SamplePalette();
  std::array<Rgb, 256> rgb_{};
  std::array<std::array<std::uint8_t, kShades>, kRamps> ramp_{};
  std::array<int, 256> shade_of_{};
  mutable std::vector<std::uint8_t> nearest_cache_;  // by 24-bit colour
};

enum class Kind { kBricks, kPlanks, kTiles, kGradient, kFlat, kNoise };
inline constexpr int kKinds = 6;
const char* kind_name(Kind kind);

// What to draw. The same Art at the same size always gives the same pixels.
struct Art {
  Kind kind = Kind::kNoise;
  int ramp = 0;         // main colour ramp, 0..13
  int second_ramp = 0;  // mortar, seams, checker or blend ramp
  // Per-pixel shade jitter: 0 none, 1 about one shade. A flat colour with no
  // grain is one colour throughout.
  int grain = 1;
  std::uint64_t seed = 0;
};

// A random Art: kind among `kinds` (a bit set of 1 << Kind), ramps chosen
// to suit it.
Art random_art(Rng& rng, unsigned kinds, int grain);

// Level 0: width * height palette indices, row by row.
std::vector<std::uint8_t> draw(const Art& art, int width, int height);

// Levels 1..3 of a texture whose sides are multiples of 8: every pixel of
// level k the average colour of its 2^k x 2^k block of level 0, as the
// nearest palette colour.
std::array<std::vector<std::uint8_t>, twinex::testing::kSmallerMips> box_filtered_mips(
    const std::vector<std::uint8_t>& level0, int width, int height);

// A texture description holding the drawn level 0 and its box-filtered levels.
twinex::testing::TextureSpec textured(std::string name, int width, int height,
                                      const std::vector<std::uint8_t>& level0);
twinex::testing::TextureSpec textured(std::string name, int width, int height, const Art& art);

// A few pixels of level 0 moved one shade lighter or darker within their
// ramp, as a retouched version of a texture: at least one pixel changes.
void retouch(std::vector<std::uint8_t>& level0, Rng& rng, int pixels);

}  // namespace twinex::samples

#endif  // TWINEX_TOOLS_TEXTURE_ART_H
