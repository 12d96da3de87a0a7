/*
 * Draws the sample textures and derives their smaller levels. random_art() turns random numbers
 * into a short recipe; draw() expands it into a canvas of ramps and fractional shades, adds grain
 * and converts the result to palette indices. textured() joins such a picture with its
 * box-filtered levels, and retouch() alters a few pixels of a finished picture. They share one
 * palette object, which also caches nearest-colour searches. The random numbers come from the
 * caller's generator or from the recipe's seed, so the order in which they are drawn is part of
 * the result: moving, adding or removing a draw changes the pictures.
 */
#include "tools/texture_art.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace twinex {
// The bytes of data/palette/palette.lmp, compiled in by the build.
extern const std::uint8_t kStandardPaletteBytes[768];
}  // namespace twinex

namespace twinex::samples {
namespace {

constexpr int kDrawingColours = kRamps * kShades;
constexpr std::uint8_t kUnknown = 0xff;  // never a drawing colour

// Brightness in thousandths, with the usual weights for red, green and blue. Whole numbers keep
// comparisons exact, and only comparisons use the result.
int luminance(const Rgb& c) { return 299 * c.red + 587 * c.green + 114 * c.blue; }

// Hash of a lattice point, in [0, 1).
double lattice(std::uint64_t seed, int x, int y) {
  // x fills the upper 32 bits and y the lower, so different points have different keys under one
  // seed. Going through 32-bit unsigned keeps a negative coordinate from spilling into the other
  // half.
  const std::uint64_t key = seed ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) ^
                            static_cast<std::uint32_t>(y);
  // The shift keeps the top 53 bits, which a double holds exactly, so the scaled result cannot
  // round up to 1.
  return static_cast<double>(mix64(key * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL) >> 11) *
         0x1p-53;
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with a slope of zero at both ends, so that no creases show
// where two noise cells meet. At 0.25 it gives 0.15625.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Value noise in [0, 1) with lattice cells of `cell` pixels, wrapping at
// the texture's sides so that the texture tiles.
double value_noise(std::uint64_t seed, int x, int y, int cell, int width, int height) {
  // At least one cell, also when the cell is larger than the side; the remainders below need a
  // divisor above zero.
  const int cells_x = std::max(1, width / cell);
  const int cells_y = std::max(1, height / cell);
  const int cx = x / cell;
  const int cy = y / cell;
  const double fx = smooth(static_cast<double>(x % cell) / cell);
  const double fy = smooth(static_cast<double>(y % cell) / cell);
  // The modulo makes the last cell blend into the first. With width 64 and cells of 16, x = 60
  // lies in cell 3 and blends towards column 0. The sides join without a seam when the cell
  // divides them.
  const int x0 = cx % cells_x, x1 = (cx + 1) % cells_x;
  const int y0 = cy % cells_y, y1 = (cy + 1) % cells_y;
  const double top = lattice(seed, x0, y0) * (1 - fx) + lattice(seed, x1, y0) * fx;
  const double bottom = lattice(seed, x0, y1) * (1 - fx) + lattice(seed, x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Octaves of value noise from cells of `cell` pixels down to 2, in [0, 1).
double fractal_noise(std::uint64_t seed, int x, int y, int cell, int width, int height) {
  double sum = 0, weight = 0, amplitude = 1;
  // From a cell of 16 the octaves are 16, 8, 4 and 2 with weights 1, 0.5, 0.25 and 0.125. Their
  // sum of 1.875 is divided out at the end, which keeps the result in range.
  for (int c = cell; c >= 2; c /= 2, amplitude *= 0.5) {
    // The cell size added to the seed gives each octave a lattice of its own, so the same values
    // do not repeat at several scales.
    sum += amplitude * value_noise(seed + static_cast<std::uint64_t>(c), x, y, c, width, height);
    weight += amplitude;
  }
  // A cell below 2 has no octave at all and gives 0.
  return weight > 0 ? sum / weight : 0;
}

// A picture in shades before it becomes palette indices: per pixel a ramp
// and a shade that may fall outside 0..15 until it is clamped.
struct Canvas {
  int width;
  int height;
  std::vector<int> ramp;
  // Must stay declared after `ramp`: members are initialised in the order of declaration, and the
  // constructor takes this one's size from ramp.
  std::vector<double> shade;
  Canvas(int w, int h, int r)
      : width(w),
        height(h),
        ramp(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), r),
        shade(ramp.size(), 0.0) {}
  std::size_t at(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
};

// The largest of `options` that divides `side` at least `min_count` times.
int pick_division(Rng& rng, int side, std::initializer_list<int> options, int min_count) {
  // The choice among the fitting sizes is random, not by size. Side 64 with a minimum of 2 keeps
  // 4, 8, 16 and 32, while side 16 keeps only 4 and 8.
  std::vector<int> fit;
  for (int o : options) {
    if (o <= side / min_count && side % o == 0) fit.push_back(o);
  }
  // When nothing fits, the side is cut into min_count parts, and no random number is used up.
  if (fit.empty()) return std::max(1, side / min_count);
  return fit[rng.below(fit.size())];
}

void draw_bricks(Canvas& c, const Art& art, Rng& rng) {
  const int brick_h = pick_division(rng, c.height, {4, 8, 16, 32}, 2);
  // Bricks are two or four times as wide as high, but no wider than the texture: a height of 8
  // gives 16 or 32.
  const int brick_w = std::min(c.width, brick_h * rng.between(1, 2) * 2);
  const int rows = c.height / brick_h;
  const double base = rng.between(6, 10);
  const double mortar = rng.between(1, 4);
  std::vector<double> row_shift(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    // Odd rows move by half a brick, and each row by another 0 or 1 pixel, which makes the joints
    // slightly uneven.
    row_shift[static_cast<std::size_t>(r)] =
        (r % 2) * (brick_w / 2) + static_cast<int>(rng.below(2));
  }
  // One base shade per brick, looked up by its row and column.
  const int columns = c.width / std::max(1, brick_w) + 2;
  std::vector<double> brick_shade(static_cast<std::size_t>(rows * columns));
  for (double& s : brick_shade) s = base + rng.between(-2, 2);
  const std::uint64_t stain = rng.next();
  for (int y = 0; y < c.height; ++y) {
    const int r = y / brick_h;
    const int in_y = y % brick_h;
    for (int x = 0; x < c.width; ++x) {
      // The shift wraps around, so a brick cut off at the right side goes on at the left. With
      // width 64 and a shift of 8, x = 60 becomes 4.
      const int sx = (x + static_cast<int>(row_shift[static_cast<std::size_t>(r)])) % c.width;
      const int col = sx / brick_w;
      const int in_x = sx % brick_w;
      const std::size_t i = c.at(x, y);
      // Only the top row and left column of a brick are mortar; the neighbour's mortar closes the
      // other two sides, so joints are one pixel wide.
      if (in_y == 0 || in_x == 0) {
        c.ramp[i] = art.second_ramp;
        c.shade[i] = mortar;
        continue;
      }
      double s = brick_shade[static_cast<std::size_t>(r * columns + col)];
      // Lighter at the top and left, darker at the bottom and right, as if lit from the top left.
      if (in_y == 1) s += 1.5;
      if (in_y == brick_h - 1) s -= 1.5;
      if (in_x == 1) s += 0.7;
      if (in_x == brick_w - 1) s -= 0.7;
      // Centred on zero, the stain shifts a shade by at most 1.5 either way. It follows the
      // texture and not the bricks, so it runs across the joints.
      s += 3.0 * (value_noise(stain, x, y, 8, c.width, c.height) - 0.5);
      c.shade[i] = s;
    }
  }
}

void draw_planks(Canvas& c, const Art& art, Rng& rng) {
  const bool across = rng.chance(0.5);  // boards running left to right
  const int length = across ? c.width : c.height;
  // The boards lie side by side along `breadth` and run along `length`; swapping the two turns the
  // whole pattern.
  const int breadth = across ? c.height : c.width;
  const int board = pick_division(rng, breadth, {4, 8, 16, 32}, 2);
  const int boards = breadth / board;
  std::vector<double> board_shade(static_cast<std::size_t>(boards));
  std::vector<int> joint(static_cast<std::size_t>(boards));
  for (int b = 0; b < boards; ++b) {
    board_shade[static_cast<std::size_t>(b)] = rng.between(5, 10);
    // One joint per board at a random place, drawn below as a dark line across that board alone.
    joint[static_cast<std::size_t>(b)] = static_cast<int>(rng.below(static_cast<std::uint64_t>(length)));
  }
  const std::uint64_t grain_seed = rng.next();
  const double rings = 2.0 + static_cast<double>(rng.below(4));
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int along = across ? x : y;
      const int side = across ? y : x;
      const int b = side / board;
      const std::size_t i = c.at(x, y);
      if (side % board == 0 || along == joint[static_cast<std::size_t>(b)]) {
        c.ramp[i] = art.second_ramp;
        c.shade[i] = 1;
        continue;
      }
      // Grain: stretched noise along the board, folded into rings.
      const int gx = across ? x / 4 : x;
      const int gy = across ? y : y / 4;
      // The coordinate along the board and the matching side are both divided by 4, which
      // stretches the grain and still lets it wrap at the texture's side. Adding b to the seed
      // gives each board its own grain.
      double g = value_noise(grain_seed + static_cast<std::uint64_t>(b), gx, gy, 4,
                             std::max(1, c.width / (across ? 4 : 1)),
                             std::max(1, c.height / (across ? 1 : 4))) *
                 rings;
      // Only the fraction is kept, so slowly rising noise passes through 0 to 1 several times,
      // once for each ring.
      g -= static_cast<int>(g);
      // Folding at 0.5 makes the rings rise and fall without a jump: the fraction 0.8 becomes 0.2.
      // The grain adds between -0.7 and 0.8 to the board's shade.
      c.shade[i] = board_shade[static_cast<std::size_t>(b)] + 3.0 * (g < 0.5 ? g : 1.0 - g) - 0.7;
      if (side % board == board - 1) c.shade[i] -= 1.5;
    }
  }
}

void draw_tiles(Canvas& c, const Art& art, Rng& rng) {
  // Tiles are square, so their size is chosen to fit the shorter side.
  const int tile = pick_division(rng, std::min(c.width, c.height), {4, 8, 16, 32, 64}, 2);
  const double light = rng.between(8, 12);
  const double dark = light - rng.between(2, 5);
  const bool two_ramps = rng.chance(0.5);
  const std::uint64_t wear = rng.next();
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int tx = x / tile, ty = y / tile;
      const int ix = x % tile, iy = y % tile;
      const std::size_t i = c.at(x, y);
      if (ix == 0 || iy == 0) {
        c.ramp[i] = art.second_ramp;
        c.shade[i] = 2;
        continue;
      }
      // Neighbouring tiles differ in parity, which gives a chequerboard of light and dark; in
      // about half of the textures the dark tiles also take the second ramp.
      const bool odd = (tx + ty) % 2 == 1;
      if (odd && two_ramps) c.ramp[i] = art.second_ramp;
      double s = odd ? dark : light;
      // A pixel on both a light and a dark edge, as at the lower left corner, gets both changes
      // and keeps the tile's own shade.
      if (ix == 1 || iy == 1) s += 1.5;
      if (ix == tile - 1 || iy == tile - 1) s -= 1.5;
      s += 2.0 * (value_noise(wear, x, y, 4, c.width, c.height) - 0.5);
      c.shade[i] = s;
    }
  }
}

void draw_gradient(Canvas& c, const Art&, Rng& rng) {
  // A direction in whole steps, so that no trigonometry is needed.
  const int dx = rng.between(-3, 3);
  // When dx is 0, dy is drawn from 1 to 3 with a random sign, so the direction is not (0, 0),
  // which would have no gradient.
  const int dy = dx == 0 ? rng.between(1, 3) * (rng.chance(0.5) ? 1 : -1) : rng.between(-3, 3);
  const double low = rng.between(1, 5);
  const double high = rng.between(10, 15);
  double min_p = 0, max_p = 0;
  for (int corner = 0; corner < 4; ++corner) {
    // The projection is linear, so its extremes lie at corners. For (2, -1) on 64x32 the corners
    // give 0, 126, -31 and 95, hence a span of 157 and t = 31 / 157 at the top left pixel.
    const double p = dx * ((corner & 1) ? c.width - 1 : 0) + dy * ((corner & 2) ? c.height - 1 : 0);
    min_p = std::min(min_p, p);
    max_p = std::max(max_p, p);
  }
  // For a single pixel all corners coincide, and the lower limit of 1 avoids a division by zero.
  const double span = std::max(1.0, max_p - min_p);
  const std::uint64_t cloud = rng.next();
  const double cloudiness = rng.between(1, 4);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const double t = (dx * x + dy * y - min_p) / span;
      c.shade[c.at(x, y)] =
          low + (high - low) * t +
          cloudiness * (fractal_noise(cloud, x, y, 16, c.width, c.height) - 0.5);
    }
  }
}

void draw_flat(Canvas& c, const Art&, Rng& rng) {
  // One shade everywhere; any variation comes from the grain that draw() adds, and with a grain of
  // 0 the texture has a single colour.
  const double s = rng.between(3, 12);
  std::fill(c.shade.begin(), c.shade.end(), s);
}

void draw_noise(Canvas& c, const Art& art, Rng& rng) {
  const int cell = pick_division(rng, std::min(c.width, c.height), {4, 8, 16, 32}, 2);
  const std::uint64_t seed = rng.next();
  const bool blend = art.second_ramp != art.ramp;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Octaves average towards the middle: stretched back to the ramp.
      const double n =
          std::clamp((fractal_noise(seed, x, y, cell, c.width, c.height) - 0.5) * 2.2 + 0.5, 0.0, 1.0);
      const std::size_t i = c.at(x, y);
      c.shade[i] = 1.0 + 14.0 * n;
      // Only the brighter patches change ramp; n above 0.6 corresponds to raw noise above about
      // 0.545.
      if (blend && n > 0.6) c.ramp[i] = art.second_ramp;
    }
  }
}

}  // namespace

// Both multipliers are odd and each shift-xor can be undone, so different inputs give different
// outputs. Zero maps to zero, which the constant added in lattice() avoids for a zero key.
// Changing a constant here changes the noise in the pictures.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The cache has one byte for each 24-bit colour, 16 MiB in all, and starts out with each entry
// unknown.
SamplePalette::SamplePalette() : nearest_cache_(std::size_t{1} << 24, kUnknown) {
  for (std::size_t i = 0; i < rgb_.size(); ++i) {
    rgb_[i] = Rgb{kStandardPaletteBytes[3 * i], kStandardPaletteBytes[3 * i + 1],
                  kStandardPaletteBytes[3 * i + 2]};
  }
  for (int r = 0; r < kRamps; ++r) {
    const int first = r * kShades;
    // The palette may store a ramp from dark to light or the other way round. Comparing its two
    // ends decides the direction, so that a higher shade means a lighter colour for the callers.
    const bool rising = luminance(rgb_[static_cast<std::size_t>(first)]) <=
                        luminance(rgb_[static_cast<std::size_t>(first + kShades - 1)]);
    for (int s = 0; s < kShades; ++s) {
      const int index = rising ? first + s : first + kShades - 1 - s;
      ramp_[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)] =
          static_cast<std::uint8_t>(index);
      // The inverse of ramp_, which lets retouch() step from a palette index to the neighbouring
      // shade.
      shade_of_[static_cast<std::size_t>(index)] = s;
    }
  }
}

const SamplePalette& SamplePalette::standard() {
  // Built on first use and then shared, so its table and cache are paid for once and results of
  // nearest() carry over between textures.
  static const SamplePalette palette;
  return palette;
}

Rgb SamplePalette::colour(std::uint8_t index) const { return rgb_[index]; }

std::uint8_t SamplePalette::shade(int ramp, int level) const {
  // Shades beyond either end become the darkest or lightest colour, so the drawing functions need
  // not limit theirs. The ramp is not clamped and must be below kRamps.
  return ramp_[static_cast<std::size_t>(ramp)][static_cast<std::size_t>(std::clamp(level, 0, kShades - 1))];
}

std::uint8_t SamplePalette::nearest(Rgb c) const {
  // Packs the colour into 24 bits, so the components must be 0 to 255: (1, 2, 3) gives 0x010203.
  const std::size_t key = (static_cast<std::size_t>(c.red) << 16) |
                          (static_cast<std::size_t>(c.green) << 8) |
                          static_cast<std::size_t>(c.blue);
  // A reference into the cache, so the assignment at the end stores the result for later calls.
  // The unknown mark cannot be mistaken for a result, as the search ends below kDrawingColours.
  std::uint8_t& cached = nearest_cache_[key];
  if (cached != kUnknown) return cached;
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < kDrawingColours; ++i) {
    const Rgb& p = rgb_[static_cast<std::size_t>(i)];
    const long d = long{p.red - c.red} * (p.red - c.red) + long{p.green - c.green} * (p.green - c.green) +
                   long{p.blue - c.blue} * (p.blue - c.blue);
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  cached = static_cast<std::uint8_t>(best);
  return cached;
}

const char* kind_name(Kind kind) {
  // There is no default case, so compilers can warn when a new kind is not listed; a value outside
  // the enumeration gets the name after the switch.
  switch (kind) {
    case Kind::kBricks: return "brick";
    case Kind::kPlanks: return "plank";
    case Kind::kTiles: return "tile";
    case Kind::kGradient: return "grad";
    case Kind::kFlat: return "flat";
    case Kind::kNoise: return "noise";
  }
  return "art";
}

Art random_art(Rng& rng, unsigned kinds, int grain) {
  std::vector<Kind> allowed;
  for (int k = 0; k < kKinds; ++k) {
    // Bit k allows the kind numbered k: a mask of 5 allows kinds 0 and 2.
    if (kinds & (1u << k)) allowed.push_back(static_cast<Kind>(k));
  }
  if (allowed.empty()) throw std::invalid_argument("random_art: no kind allowed");
  Art art;
  art.kind = allowed[rng.below(allowed.size())];
  art.ramp = rng.between(0, kRamps - 1);
  // Mortar and seams mostly grey or brown; other pairs anywhere.
  switch (art.kind) {
    case Kind::kBricks:
    case Kind::kPlanks:
      art.second_ramp = rng.chance(0.7) ? static_cast<int>(rng.below(2)) : rng.between(0, kRamps - 1);
      break;
    default:
      art.second_ramp = rng.between(0, kRamps - 1);
      break;
  }
  art.grain = grain;
  // The recipe carries its own seed, so draw() gives the same picture for the same Art, however
  // far the caller's generator has moved on.
  art.seed = rng.next();
  return art;
}

std::vector<std::uint8_t> draw(const Art& art, int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("draw: empty texture");
  // The canvas starts out wholly in the first ramp, so the drawing functions set a ramp only where
  // the second one belongs.
  Canvas c(width, height, art.ramp);
  // The kind goes into the top byte of the seed, so that two kinds with one seed do not draw the
  // same sequence.
  Rng rng(art.seed ^ (static_cast<std::uint64_t>(art.kind) << 56));
  switch (art.kind) {
    case Kind::kBricks: draw_bricks(c, art, rng); break;
    case Kind::kPlanks: draw_planks(c, art, rng); break;
    case Kind::kTiles: draw_tiles(c, art, rng); break;
    case Kind::kGradient: draw_gradient(c, art, rng); break;
    case Kind::kFlat: draw_flat(c, art, rng); break;
    case Kind::kNoise: draw_noise(c, art, rng); break;
  }
  const SamplePalette& palette = SamplePalette::standard();
  // The grain has its own generator, seeded only after the picture is drawn, so its first value
  // depends on how many numbers that kind used.
  Rng jitter(rng.next());
  std::vector<std::uint8_t> out(c.shade.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    double s = c.shade[i];
    // Uniform over -grain..+grain whole shades: rounding alone would leave
    // large smooth areas of one colour.
    if (art.grain > 0) s += static_cast<double>(jitter.between(-art.grain, art.grain));
    // Rounds to the nearest shade, below zero as well: 6.4 gives 6 and -0.7 gives -1, which the
    // palette then clamps to 0.
    const int level = static_cast<int>(std::floor(s + 0.5));
    out[i] = palette.shade(c.ramp[i], level);
  }
  return out;
}

std::array<std::vector<std::uint8_t>, twinex::testing::kSmallerMips> box_filtered_mips(
    const std::vector<std::uint8_t>& level0, int width, int height) {
  // The largest block is 8 by 8, so sides that are multiples of 8 divide into whole blocks at each
  // level.
  if (width % 8 != 0 || height % 8 != 0 || width <= 0 || height <= 0 ||
      level0.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("box_filtered_mips: sides must be positive multiples of 8");
  }
  const SamplePalette& palette = SamplePalette::standard();
  std::array<std::vector<std::uint8_t>, twinex::testing::kSmallerMips> out;
  // Level k goes to out[k - 1], as level 0 is the caller's and is not returned.
  for (std::size_t k = 1; k <= out.size(); ++k) {
    const int block = 1 << k;
    const int wk = width / block, hk = height / block;
    std::vector<std::uint8_t>& level = out[k - 1];
    level.resize(static_cast<std::size_t>(wk) * static_cast<std::size_t>(hk));
    const int count = block * block;
    for (int y = 0; y < hk; ++y) {
      for (int x = 0; x < wk; ++x) {
        int r = 0, g = 0, b = 0;
        for (int yy = 0; yy < block; ++yy) {
          const std::uint8_t* row =
              level0.data() + static_cast<std::size_t>(y * block + yy) * static_cast<std::size_t>(width);
          for (int xx = 0; xx < block; ++xx) {
            // Colours are averaged, not indices, because an index says nothing about brightness
            // across ramps. Each level is taken from level 0 again, so no rounding error is handed
            // down.
            const Rgb c = palette.colour(row[x * block + xx]);
            r += c.red;
            g += c.green;
            b += c.blue;
          }
        }
        // Rounded to the nearest whole value.
        const Rgb mean{(r + count / 2) / count, (g + count / 2) / count, (b + count / 2) / count};
        // The mean is seldom a palette colour itself, so the nearest drawing colour stands for it.
        level[static_cast<std::size_t>(y) * static_cast<std::size_t>(wk) + static_cast<std::size_t>(x)] =
            palette.nearest(mean);
      }
    }
  }
  return out;
}

twinex::testing::TextureSpec textured(std::string name, int width, int height,
                                      const std::vector<std::uint8_t>& level0) {
  twinex::testing::TextureSpec t = twinex::testing::make_texture(std::move(name), width, height);
  // Replaces the pixels that make_texture() supplied, and the smaller levels must follow so that
  // they belong to the new picture. box_filtered_mips() throws if level0 does not have width *
  // height pixels.
  t.mip0 = level0;
  t.smaller_mips = box_filtered_mips(level0, width, height);
  return t;
}

// Although draw() takes any positive size, the sides must be multiples of 8 here because of the
// smaller levels.
twinex::testing::TextureSpec textured(std::string name, int width, int height, const Art& art) {
  return textured(std::move(name), width, height, draw(art, width, height));
}

// Changes level 0 only. The smaller levels have to be derived again afterwards, for example by
// passing the result to textured().
void retouch(std::vector<std::uint8_t>& level0, Rng& rng, int pixels) {
  const SamplePalette& palette = SamplePalette::standard();
  // At least one pixel and at most all of them, so a count of zero or less still changes one. The
  // upper limit also lets the loop below end, since it looks for positions not yet used.
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, pixels)),
                                                  level0.size());
  // Distinct positions, so that no second touch undoes a first one.
  std::vector<std::size_t> touched;
  while (touched.size() < count) {
    const std::size_t at = static_cast<std::size_t>(rng.below(level0.size()));
    // A repeated position is drawn again. The linear search suits the handful of pixels this is
    // meant for.
    if (std::find(touched.begin(), touched.end(), at) != touched.end()) continue;
    touched.push_back(at);
    std::uint8_t& p = level0[at];
    if (p >= kDrawingColours) {
      // A colour outside the ramps has no neighbouring shade, so it becomes the middle of ramp 0,
      // which always differs from it.
      p = palette.shade(0, kShades / 2);
      continue;
    }
    const int ramp = palette.ramp_of(p);
    const int shade = palette.shade_of(p);
    // One shade up, or down at the top of the ramp: always a change.
    p = palette.shade(ramp, shade == kShades - 1 ? shade - 1 : shade + 1);
  }
}

}  // namespace twinex::samples
