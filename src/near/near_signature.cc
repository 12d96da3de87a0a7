#include "near/near_signature.h"

#include <algorithm>
#include <vector>
#include <thread>

namespace twinex {
namespace {

constexpr int kGrid = 64;   // the luminance grid every texture is reduced to
constexpr int kSmall = 32;  // the grid the cosine transform reads
constexpr int kBand = 8;    // frequencies 0..7 on each axis

// cos((2x + 1) u pi / 64) * 4096, rounded: the 32-point cosine transform's
// basis for the 16 lowest frequencies, written out so that no library
// rounding enters a hash.
constexpr int32_t kDctBasis[2 * kBand][kSmall] = {
    {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
    {4091, 4052, 3973, 3857, 3703, 3513, 3290, 3035, 2751, 2440, 2106, 1751, 1380, 995, 601, 201, -201, -601, -995, -1380, -1751, -2106, -2440, -2751, -3035, -3290, -3513, -3703, -3857, -3973, -4052, -4091},
    {4076, 3920, 3612, 3166, 2598, 1931, 1189, 401, -401, -1189, -1931, -2598, -3166, -3612, -3920, -4076, -4076, -3920, -3612, -3166, -2598, -1931, -1189, -401, 401, 1189, 1931, 2598, 3166, 3612, 3920, 4076},
    {4052, 3703, 3035, 2106, 995, -201, -1380, -2440, -3290, -3857, -4091, -3973, -3513, -2751, -1751, -601, 601, 1751, 2751, 3513, 3973, 4091, 3857, 3290, 2440, 1380, 201, -995, -2106, -3035, -3703, -4052},
    {4017, 3406, 2276, 799, -799, -2276, -3406, -4017, -4017, -3406, -2276, -799, 799, 2276, 3406, 4017, 4017, 3406, 2276, 799, -799, -2276, -3406, -4017, -4017, -3406, -2276, -799, 799, 2276, 3406, 4017},
    {3973, 3035, 1380, -601, -2440, -3703, -4091, -3513, -2106, -201, 1751, 3290, 4052, 3857, 2751, 995, -995, -2751, -3857, -4052, -3290, -1751, 201, 2106, 3513, 4091, 3703, 2440, 601, -1380, -3035, -3973},
    {3920, 2598, 401, -1931, -3612, -4076, -3166, -1189, 1189, 3166, 4076, 3612, 1931, -401, -2598, -3920, -3920, -2598, -401, 1931, 3612, 4076, 3166, 1189, -1189, -3166, -4076, -3612, -1931, 401, 2598, 3920},
    {3857, 2106, -601, -3035, -4091, -3290, -995, 1751, 3703, 3973, 2440, -201, -2751, -4052, -3513, -1380, 1380, 3513, 4052, 2751, 201, -2440, -3973, -3703, -1751, 995, 3290, 4091, 3035, 601, -2106, -3857},
    {3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784, 3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784, 3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784, 3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784},
    {3703, 995, -2440, -4091, -2751, 601, 3513, 3857, 1380, -2106, -4052, -3035, 201, 3290, 3973, 1751, -1751, -3973, -3290, -201, 3035, 4052, 2106, -1380, -3857, -3513, -601, 2751, 4091, 2440, -995, -3703},
    {3612, 401, -3166, -3920, -1189, 2598, 4076, 1931, -1931, -4076, -2598, 1189, 3920, 3166, -401, -3612, -3612, -401, 3166, 3920, 1189, -2598, -4076, -1931, 1931, 4076, 2598, -1189, -3920, -3166, 401, 3612},
    {3513, -201, -3703, -3290, 601, 3857, 3035, -995, -3973, -2751, 1380, 4052, 2440, -1751, -4091, -2106, 2106, 4091, 1751, -2440, -4052, -1380, 2751, 3973, 995, -3035, -3857, -601, 3290, 3703, 201, -3513},
    {3406, -799, -4017, -2276, 2276, 4017, 799, -3406, -3406, 799, 4017, 2276, -2276, -4017, -799, 3406, 3406, -799, -4017, -2276, 2276, 4017, 799, -3406, -3406, 799, 4017, 2276, -2276, -4017, -799, 3406},
    {3290, -1380, -4091, -995, 3513, 3035, -1751, -4052, -601, 3703, 2751, -2106, -3973, -201, 3857, 2440, -2440, -3857, 201, 3973, 2106, -2751, -3703, 601, 4052, 1751, -3035, -3513, 995, 4091, 1380, -3290},
    {3166, -1931, -3920, 401, 4076, 1189, -3612, -2598, 2598, 3612, -1189, -4076, -401, 3920, 1931, -3166, -3166, 1931, 3920, -401, -4076, -1189, 3612, 2598, -2598, -3612, 1189, 4076, 401, -3920, -1931, 3166},
    {3035, -2440, -3513, 1751, 3857, -995, -4052, 201, 4091, 601, -3973, -1380, 3703, 2106, -3290, -2751, 2751, 3290, -2106, -3703, 1380, 3973, -601, -4091, -201, 4052, 995, -3857, -1751, 3513, 2440, -3035},
};

// cos(2 pi k / 64) * 4096, rounded; the sine is the cosine a quarter earlier.
constexpr int32_t kCos64[kGrid] = {
    4096,  4076,  4017,  3920,  3784,  3612,  3406,  3166,  2896,  2598,  2276,  1931,  1567,
    1189,  799,   401,   0,     -401,  -799,  -1189, -1567, -1931, -2276, -2598, -2896, -3166,
    -3406, -3612, -3784, -3920, -4017, -4076, -4096, -4076, -4017, -3920, -3784, -3612, -3406,
    -3166, -2896, -2598, -2276, -1931, -1567, -1189, -799,  -401,  0,     401,   799,   1189,
    1567,  1931,  2276,  2598,  2896,  3166,  3406,  3612,  3784,  3920,  4017,  4076};

int32_t cos64(int k) { return kCos64[k & (kGrid - 1)]; }
int32_t sin64(int k) { return kCos64[(k - kGrid / 4) & (kGrid - 1)]; }

// A texture is flat when the mean absolute deviation of its 32 x 32 grid
// from the grid's mean stays below this, in sixteenths of a luminance step.
constexpr int64_t kFlatDeviation = 40;

using Grid = std::array<int32_t, kGrid * kGrid>;
using SmallGrid = std::array<int32_t, kSmall * kSmall>;

// How `count` samples fall into kGrid cells: with at least kGrid of them
// each cell takes the mean of the samples it covers (sample i in cell
// i * kGrid / count), else the sample under the cell's start.
struct LineReduction {
  bool averaging = false;
  std::vector<uint8_t> cell_of;                // per sample, when averaging
  std::array<int32_t, kGrid> sample_of{};      // per cell, otherwise
  std::array<int32_t, kGrid> samples_in{};     // per cell, when averaging
};

LineReduction line_reduction(int32_t count) {
  LineReduction r;
  r.averaging = count >= kGrid;
  if (r.averaging) {
    r.cell_of.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const auto cell = static_cast<uint8_t>(int64_t{i} * kGrid / count);
      r.cell_of[static_cast<std::size_t>(i)] = cell;
      ++r.samples_in[cell];
    }
  } else {
    for (int32_t c = 0; c < kGrid; ++c) r.sample_of[static_cast<std::size_t>(c)] = static_cast<int32_t>(int64_t{c} * count / kGrid);
  }
  return r;
}

// Reduces the samples read through `sample(i)` to kGrid cells, in
// sixteenths of the samples' unit.
template <typename Sample>
void reduce_line(const LineReduction& r, const Sample& sample, int32_t* cells) {
  if (r.averaging) {
    std::array<int64_t, kGrid> sum{};
    for (std::size_t i = 0; i < r.cell_of.size(); ++i) sum[r.cell_of[i]] += sample(static_cast<int32_t>(i));
    for (std::size_t c = 0; c < kGrid; ++c)
      cells[c] = static_cast<int32_t>((sum[c] * 16 + r.samples_in[c] / 2) / r.samples_in[c]);
  } else {
    for (std::size_t c = 0; c < kGrid; ++c) cells[c] = static_cast<int32_t>(sample(r.sample_of[c])) * 16;
  }
}

// The frequencies (u, v) of a hash, bit k for frequency k; both sets are
// closed under the transposition.
struct Frequency {
  int u, v;
};
using FrequencySet = std::array<Frequency, 64>;

// The 8 x 8 lowest without the DC term (63 bits), and the band 8..15.
constexpr FrequencySet kPlainFrequencies = [] {
  FrequencySet list{};
  int n = 0;
  for (int v = 0; v < kBand; ++v)
    for (int u = 0; u < kBand; ++u)
      if (u != 0 || v != 0) list[static_cast<std::size_t>(n++)] = {u, v};
  list[63] = {0, 0};  // unused: bit 63 stays 0
  return list;
}();
constexpr int kPlainBits = 63;
constexpr FrequencySet kDetailFrequencies = [] {
  FrequencySet list{};
  for (int v = 0; v < kBand; ++v)
    for (int u = 0; u < kBand; ++u) list[static_cast<std::size_t>(v * kBand + u)] = {u + kBand, v + kBand};
  return list;
}();
constexpr int kDetailBits = 64;

// The signs of the `bits` frequencies of `set` in `small`'s cosine
// transform.
uint64_t dct_hash(const SmallGrid& small, const FrequencySet& set, int bits) {
  const int first = set[0].u >= kBand ? kBand : 0;  // the band's first frequency
  std::array<int64_t, kSmall * kBand> rows{};       // rows[y * kBand + u - first]
  for (int y = 0; y < kSmall; ++y)
    for (int u = 0; u < kBand; ++u) {
      int64_t sum = 0;
      for (int x = 0; x < kSmall; ++x)
        sum += int64_t{small[static_cast<std::size_t>(y * kSmall + x)]} * kDctBasis[u + first][x];
      rows[static_cast<std::size_t>(y * kBand + u)] = sum;
    }
  uint64_t hash = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(bits); ++k) {
    const Frequency f = set[k];
    int64_t sum = 0;
    for (int y = 0; y < kSmall; ++y)
      sum += rows[static_cast<std::size_t>(y * kBand + f.u - first)] * kDctBasis[f.v][y];
    if (sum > 0) hash |= uint64_t{1} << k;
  }
  return hash;
}

// The 2 x 2 means of `grid` cyclically shifted by (dx, dy) cells.
SmallGrid halve(const Grid& grid, int dx, int dy) {
  SmallGrid small{};
  for (int y = 0; y < kSmall; ++y)
    for (int x = 0; x < kSmall; ++x) {
      int32_t sum = 0;
      for (int k = 0; k < 4; ++k) {
        const int gx = (2 * x + (k & 1) + dx) & (kGrid - 1);
        const int gy = (2 * y + (k >> 1) + dy) & (kGrid - 1);
        sum += grid[static_cast<std::size_t>(gy * kGrid + gx)];
      }
      small[static_cast<std::size_t>(y * kSmall + x)] = (sum + 2) / 4;
    }
  return small;
}

// The cyclic shift s (0..63) that turns the phase of the first frequency of
// `line` to zero: the s with the largest real part of F(1) e^(2 pi i s/64),
// the first one on a tie.
int canonical_shift(const std::array<int64_t, kGrid>& line) {
  int64_t re = 0;
  int64_t im = 0;
  for (int x = 0; x < kGrid; ++x) {
    re += line[static_cast<std::size_t>(x)] * cos64(x);
    im -= line[static_cast<std::size_t>(x)] * sin64(x);
  }
  // The sums reach 2^41; scaled down they stay far from overflow below.
  re >>= 12;
  im >>= 12;
  int best = 0;
  int64_t best_value = 0;
  for (int s = 0; s < kGrid; ++s) {
    const int64_t value = re * cos64(s) - im * sin64(s);
    if (s == 0 || value > best_value) {
      best = s;
      best_value = value;
    }
  }
  return best;
}

uint8_t fingerprint8(const uint8_t* bytes, std::size_t size) {
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 16777619u;
  }
  hash ^= hash >> 16;
  return static_cast<uint8_t>(hash ^ (hash >> 8));
}

// Where each bit of a set goes under the transposition.
using BitMap = std::array<uint8_t, 64>;
constexpr BitMap transposition_of(const FrequencySet& set, int bits) {
  BitMap to{};
  for (std::size_t k = 0; k < 64; ++k) to[k] = static_cast<uint8_t>(k);
  for (std::size_t k = 0; k < static_cast<std::size_t>(bits); ++k)
    for (std::size_t j = 0; j < static_cast<std::size_t>(bits); ++j)
      if (set[j].u == set[k].v && set[j].v == set[k].u) to[k] = static_cast<uint8_t>(j);
  return to;
}
constexpr BitMap kPlainTransposition = transposition_of(kPlainFrequencies, kPlainBits);
constexpr BitMap kDetailTransposition = transposition_of(kDetailFrequencies, kDetailBits);

// The bits of the frequencies odd in u, and odd in v.
constexpr uint64_t odd_mask(const FrequencySet& set, int bits, bool in_u) {
  uint64_t mask = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(bits); ++k)
    if ((in_u ? set[k].u : set[k].v) % 2 == 1) mask |= uint64_t{1} << k;
  return mask;
}

// Mirrors negate the odd frequencies of their axis, which flips their sign
// bits; then the transposition moves the bits.
uint64_t apply_dihedral(uint64_t hash, const FrequencySet& set, int bits, const BitMap& transposition,
                        int transform) {
  if (transform & 1) hash ^= odd_mask(set, bits, true);
  if (transform & 2) hash ^= odd_mask(set, bits, false);
  if (transform < 4) return hash;
  uint64_t out = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(bits); ++k) out |= ((hash >> k) & 1) << transposition[k];
  return out;
}

}  // namespace

NearSignature compute_signature(const TextureView& texture, const Palette& palette) {
  NearSignature signature;
  const int32_t width = texture.width;
  const int32_t height = texture.height;
  if (width <= 0 || height <= 0 || texture.mip[0] == nullptr) {
    signature.flags = kSignatureFlat;
    return signature;
  }
  const uint8_t* pixels = texture.mip[0];
  const std::size_t row_length = static_cast<std::size_t>(width);

  // Luminance of each palette colour, 0..255.
  std::array<int32_t, kPaletteColours> luminance{};
  for (std::size_t c = 0; c < kPaletteColours; ++c) {
    const auto index = static_cast<uint8_t>(c);
    luminance[c] = (77 * palette.red(index) + 150 * palette.green(index) + 29 * palette.blue(index) + 128) >> 8;
  }

  // Mean colour over every pixel, from a histogram of the indices.
  std::array<uint32_t, kPaletteColours> histogram{};
  const std::size_t pixel_count = row_length * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixel_count; ++i) ++histogram[pixels[i]];
  std::array<uint64_t, 3> rgb_sum{};
  for (std::size_t c = 0; c < kPaletteColours; ++c) {
    const auto index = static_cast<uint8_t>(c);
    rgb_sum[0] += uint64_t{histogram[c]} * palette.red(index);
    rgb_sum[1] += uint64_t{histogram[c]} * palette.green(index);
    rgb_sum[2] += uint64_t{histogram[c]} * palette.blue(index);
  }
  for (std::size_t k = 0; k < 3; ++k)
    signature.mean_rgb[k] = static_cast<uint8_t>((rgb_sum[k] + pixel_count / 2) / pixel_count);

  // Each source row reduced to kGrid cells, then the rows to kGrid rows.
  const LineReduction across = line_reduction(width);
  const LineReduction down = line_reduction(height);
  std::vector<int32_t> row_cells(static_cast<std::size_t>(height) * kGrid);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<std::size_t>(y) * row_length;
    reduce_line(across, [&](int32_t x) { return luminance[row[x]]; },
                row_cells.data() + static_cast<std::size_t>(y) * kGrid);
  }
  Grid grid{};
  std::array<int32_t, kGrid> column{};
  for (std::size_t x = 0; x < kGrid; ++x) {
    // The row cells are already in sixteenths; reduce_line scales once more.
    reduce_line(down, [&](int32_t y) { return row_cells[static_cast<std::size_t>(y) * kGrid + x]; },
                column.data());
    for (std::size_t y = 0; y < kGrid; ++y) grid[y * kGrid + x] = (column[y] + 8) / 16;
  }

  const SmallGrid small = halve(grid, 0, 0);
  signature.plain_hash = dct_hash(small, kPlainFrequencies, kPlainBits);
  signature.detail_hash = dct_hash(small, kDetailFrequencies, kDetailBits);

  std::array<int64_t, kGrid> column_sum{};
  std::array<int64_t, kGrid> row_sum{};
  for (std::size_t y = 0; y < kGrid; ++y)
    for (std::size_t x = 0; x < kGrid; ++x) {
      column_sum[x] += grid[y * kGrid + x];
      row_sum[y] += grid[y * kGrid + x];
    }
  const int dx = canonical_shift(column_sum);
  const int dy = canonical_shift(row_sum);
  signature.shifted_hash = dct_hash(halve(grid, dx, dy), kPlainFrequencies, kPlainBits);

  int64_t total = 0;
  for (const int32_t value : small) total += value;
  const int64_t mean = total / (kSmall * kSmall);
  int64_t deviation = 0;
  for (const int32_t value : small) deviation += value > mean ? value - mean : mean - value;
  if (deviation < kFlatDeviation * kSmall * kSmall) signature.flags |= kSignatureFlat;

  for (int level = 0; level < 4; ++level) {
    const uint8_t* data = texture.mip[static_cast<std::size_t>(level)];
    const int32_t w = width >> level;
    const int32_t h = height >> level;
    if (data == nullptr || w <= 0 || h <= 0) continue;
    signature.mip_fingerprint[static_cast<std::size_t>(level)] =
        fingerprint8(data, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  }
  return signature;
}

std::vector<NearSignature> compute_signatures(uint32_t count,
                                              const std::function<TextureView(uint32_t)>& fetch,
                                              const Palette& palette, unsigned threads) {
  std::vector<NearSignature> signatures(count);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1u, cores);
  // Each signature depends on its texture only, so any split of the work
  // gives the same vector; blocks of textures keep the reads in order.
  constexpr uint32_t kBlock = 256;
  auto work = [&](unsigned worker) {
    for (uint32_t start = worker * kBlock; start < count; start += threads * kBlock) {
      const uint32_t end = std::min(count, start + kBlock);
      for (uint32_t i = start; i < end; ++i) signatures[i] = compute_signature(fetch(i), palette);
    }
  };
  if (threads == 1) {
    work(0);
    return signatures;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (std::thread& thread : pool) thread.join();
  return signatures;
}

uint64_t dihedral_hash(uint64_t plain_hash, int transform) {
  return apply_dihedral(plain_hash, kPlainFrequencies, kPlainBits, kPlainTransposition, transform);
}

uint64_t dihedral_detail_hash(uint64_t detail_hash, int transform) {
  return apply_dihedral(detail_hash, kDetailFrequencies, kDetailBits, kDetailTransposition, transform);
}

bool same_animation(std::string_view a, std::string_view b) {
  auto frame = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'j') || (c >= 'A' && c <= 'J');
  };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() < 3 || a.size() != b.size() || a[0] != '+' || b[0] != '+') return false;
  if (!frame(a[1]) || !frame(b[1])) return false;
  for (std::size_t i = 2; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace twinex
