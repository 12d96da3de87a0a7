#include "near/near_signature.h"

#include <algorithm>
#include <bit>
#include <thread>
#include <vector>

#include "near/near_index.h"
#include "search/hash_mix.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// Every texture is reduced to at most kGrid x kGrid luminance cells, in
// sixteenths of a luminance step. An axis of 1, 2, 4, 8 or 16 pixels keeps
// its pixels as cells and reads transform tables summed over the grid
// cells each pixel covers, which gives exactly the coefficients of the
// pixels repeated to kGrid; a longer axis is averaged into kGrid cells, and
// another short one has its pixels repeated.
constexpr int kGrid = 32;
constexpr int kBand = 8;  // the plain hash's frequencies 0..7 on each axis

// cos((2x + 1) u pi / 64) * 4096, rounded: the 32-point cosine transform's
// basis for the 16 lowest frequencies, written out so that no library
// rounding enters a hash.
constexpr int32_t kDctBasis[16][kGrid] = {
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
constexpr int32_t kCos64[64] = {
    4096,  4076,  4017,  3920,  3784,  3612,  3406,  3166,  2896,  2598,  2276,  1931,  1567,
    1189,  799,   401,   0,     -401,  -799,  -1189, -1567, -1931, -2276, -2598, -2896, -3166,
    -3406, -3612, -3784, -3920, -4017, -4076, -4096, -4076, -4017, -3920, -3784, -3612, -3406,
    -3166, -2896, -2598, -2276, -1931, -1567, -1189, -799,  -401,  0,     401,   799,   1189,
    1567,  1931,  2276,  2598,  2896,  3166,  3406,  3612,  3784,  3920,  4017,  4076};

int32_t cos64(int k) { return kCos64[k & 63]; }
int32_t sin64(int k) { return kCos64[(k - 16) & 63]; }

// A texture is flat when the mean absolute deviation of its grid from the
// grid's mean stays below this, in sixteenths of a luminance step.
constexpr int64_t kFlatDeviation = 40;

// The Fourier part's bits (6 rings of 8 frequencies).
constexpr std::size_t kFourierBits = 48;
static_assert(kFourierBits == 64 - 2 * kShiftQuartileBits);

// The frequencies of the Fourier part: u = 0..7, v = -7..7.
constexpr int kFourierU = 8;
constexpr int kFourierV = 15;

// The luminance grid of a texture: cells_y rows of cells_x cells.
struct Grid {
  int cells_x = 0;
  int cells_y = 0;
  std::array<int16_t, kGrid * kGrid> value;  // only cells_y rows of cells_x are set
  int32_t at(int x, int y) const { return value[static_cast<std::size_t>(y * kGrid + x)]; }
};

// The mean absolute deviation of a grid's cells from their mean.
// The cells hold at most 16 x 255 and there are at most kGrid x kGrid of
// them, so the sums fit 32 bits, which the compiler adds several at once.
int64_t deviation_of(const Grid& grid) {
  int32_t total = 0;
  for (int y = 0; y < grid.cells_y; ++y) {
    const int16_t* row = &grid.value[static_cast<std::size_t>(y * kGrid)];
    for (int x = 0; x < grid.cells_x; ++x) total += row[x];
  }
  const int32_t cells = grid.cells_x * grid.cells_y;
  const int32_t mean = total / cells;
  int32_t deviation = 0;
  for (int y = 0; y < grid.cells_y; ++y) {
    const int16_t* row = &grid.value[static_cast<std::size_t>(y * kGrid)];
    for (int x = 0; x < grid.cells_x; ++x) {
      const int32_t d = row[x] - mean;
      deviation += d < 0 ? -d : d;
    }
  }
  return deviation / cells;
}

// The transform tables of one axis of `cells` cells (1, 2, 4, 8, 16 or
// kGrid): each entry the sum of the kGrid-point entries its cell covers.
// Kernels 0..7 are the cosine transform's frequencies 0..7, kernels
// kCosine + u and kSine + u the Fourier transform's cos(2 pi u x / kGrid)
// and sin(2 pi u x / kGrid).
constexpr std::size_t kCosine = 8;
constexpr std::size_t kSine = 16;
constexpr std::size_t kKernels = 24;
// Along the rows the kernels are read at an eighth of their scale, in 16
// bits, so that a row's sums are products of 16-bit numbers, which every
// x86-64 and ARM machine adds up several at a time.
struct AxisTables {
  int cells = 0;
  std::array<std::array<int32_t, kGrid>, kKernels> kernel{};
  std::array<std::array<int16_t, kGrid>, kKernels> row_kernel{};
  // row_kernel by cell: every kernel's entry of one cell side by side.
  std::array<std::array<int16_t, kKernels>, kGrid> row_kernel_by_cell{};
};

// An eighth, rounded half away from zero, so that the symmetries of a
// kernel stay exact.
constexpr int32_t eighth(int32_t v) { return v >= 0 ? (v + 4) / 8 : -((-v + 4) / 8); }

AxisTables axis_tables(int cells) {
  AxisTables t;
  t.cells = cells;
  const int span = kGrid / cells;
  for (int c = 0; c < cells; ++c)
    for (int k = 0; k < span; ++k) {
      const int x = c * span + k;
      const auto cell = static_cast<std::size_t>(c);
      for (int u = 0; u < kBand; ++u) t.kernel[static_cast<std::size_t>(u)][cell] += kDctBasis[u][x];
      for (int u = 0; u < kFourierU; ++u) {
        t.kernel[kCosine + static_cast<std::size_t>(u)][cell] += cos64(2 * u * x);
        t.kernel[kSine + static_cast<std::size_t>(u)][cell] += sin64(2 * u * x);
      }
      // The sum of at most kGrid eighths of 4096 fits in 16 bits.
      for (std::size_t j = 0; j < kKernels; ++j) {
        const int32_t full = j < kCosine ? kDctBasis[j][x]
                             : j < kSine ? cos64(2 * static_cast<int>(j - kCosine) * x)
                                         : sin64(2 * static_cast<int>(j - kSine) * x);
        t.row_kernel[j][cell] = static_cast<int16_t>(t.row_kernel[j][cell] + eighth(full));
      }
    }
  for (std::size_t j = 0; j < kKernels; ++j)
    for (std::size_t c = 0; c < std::size_t{kGrid}; ++c) t.row_kernel_by_cell[c][j] = t.row_kernel[j][c];
  return t;
}

// Every kernel along every row of the grid: sums[k][y]. The row's length
// is a constant here so that the compiler can unroll and vectorise the
// sums, which are most of a signature's work.
using RowSums = std::array<std::array<int64_t, kGrid>, kKernels>;
template <int kCells>
void row_sums_of(const Grid& grid, const AxisTables& across, RowSums& sums) {
  for (int y = 0; y < grid.cells_y; ++y) {
    const int16_t* line = &grid.value[static_cast<std::size_t>(y * kGrid)];
    // Every kernel at once, cell by cell: the sums of one row side by side.
    std::array<int32_t, kKernels> sum{};  // each at most 4080 * 512 * 32 in size
    for (int x = 0; x < kCells; ++x) {
      const int32_t value = line[x];
      const int16_t* kernel = across.row_kernel_by_cell[static_cast<std::size_t>(x)].data();
      for (std::size_t k = 0; k < kKernels; ++k) sum[k] += value * int32_t{kernel[k]};
    }
    for (std::size_t k = 0; k < kKernels; ++k) sums[k][static_cast<std::size_t>(y)] = sum[k];
  }
}

void row_sums(const Grid& grid, const AxisTables& across, RowSums& sums) {
  switch (grid.cells_x) {
    case 1: row_sums_of<1>(grid, across, sums); break;
    case 2: row_sums_of<2>(grid, across, sums); break;
    case 4: row_sums_of<4>(grid, across, sums); break;
    case 8: row_sums_of<8>(grid, across, sums); break;
    case 16: row_sums_of<16>(grid, across, sums); break;
    default: row_sums_of<kGrid>(grid, across, sums); break;
  }
}

// The tables for 1, 2, 4, 8, 16 and kGrid cells, indexed by log2.
const std::array<AxisTables, 6>& all_axis_tables() {
  static const std::array<AxisTables, 6> tables = [] {
    std::array<AxisTables, 6> t;
    for (int k = 0; k < 6; ++k) t[static_cast<std::size_t>(k)] = axis_tables(1 << k);
    return t;
  }();
  return tables;
}

// How the pixels of one axis fall into cells.
struct Axis {
  enum Mode { kDirect, kRepeat, kAverage } mode = kDirect;
  int cells = 0;
  const AxisTables* tables = nullptr;
  std::array<int32_t, kGrid + 1> first{};  // kAverage: the first pixel of each cell
  std::array<int32_t, kGrid> count{};      // kAverage: pixels per cell
  std::vector<uint8_t> cell_of;            // kAverage: per pixel, its cell
  std::array<int32_t, kGrid> source{};         // kRepeat: the pixel under each cell
};

Axis make_axis(int32_t length) {
  Axis a;
  const auto& tables = all_axis_tables();
  if (length <= 16 && (length & (length - 1)) == 0) {
    a.mode = Axis::kDirect;
    a.cells = length;
    a.tables = &tables[static_cast<std::size_t>(std::countr_zero(static_cast<uint32_t>(length)))];
    return a;
  }
  a.cells = kGrid;
  a.tables = &tables[5];
  if (length < kGrid) {
    a.mode = Axis::kRepeat;
    for (int c = 0; c < kGrid; ++c) a.source[static_cast<std::size_t>(c)] = c * length / kGrid;
    return a;
  }
  // Pixel i goes to cell i * kGrid / length.
  a.mode = Axis::kAverage;
  a.cell_of.resize(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    const auto cell = static_cast<uint8_t>(int64_t{i} * kGrid / length);
    a.cell_of[static_cast<std::size_t>(i)] = cell;
    ++a.count[cell];
  }
  for (std::size_t c = 0; c < std::size_t{kGrid}; ++c) a.first[c + 1] = a.first[c] + a.count[c];
  return a;
}

// Reduces a texture, each pixel read as `packed` of its index, into
// `grid`, in sixteenths of the values.
void reduce(const uint8_t* pixels, int32_t width, int32_t height, const Axis& across, const Axis& down,
            const std::array<uint32_t, kPaletteColours>& packed, Grid& grid) {
  grid.cells_x = across.cells;
  grid.cells_y = down.cells;
  const auto fx = static_cast<std::size_t>(across.cells);
  const auto fy = static_cast<std::size_t>(down.cells);
  // On the stack: at most kGrid x kGrid cells, and a repeated axis has
  // fewer than kGrid pixels.
  std::array<uint64_t, kGrid * kGrid> sum;
  std::fill_n(sum.begin(), fx * fy, uint64_t{0});
  // Rows of a repeated axis, kept until the cells pick theirs.
  std::array<uint64_t, kGrid * kGrid> rows;
  std::array<uint64_t, kGrid> cells{};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    if (across.mode == Axis::kAverage) {
      for (std::size_t c = 0; c < fx; ++c) {
        uint64_t total = 0;
        for (int32_t x = across.first[c]; x < across.first[c + 1]; ++x) total += packed[row[x]];
        cells[c] = total;
      }
    } else if (across.mode == Axis::kDirect) {
      for (int32_t x = 0; x < width; ++x) cells[static_cast<std::size_t>(x)] = packed[row[x]];
    } else {
      for (std::size_t c = 0; c < kGrid; ++c) cells[c] = packed[row[across.source[c]]];
    }
    if (down.mode == Axis::kRepeat) {
      std::copy(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(fx),
                rows.begin() + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(fx));
      continue;
    }
    const std::size_t cy = down.mode == Axis::kAverage ? down.cell_of[static_cast<std::size_t>(y)] : static_cast<std::size_t>(y);
    for (std::size_t c = 0; c < fx; ++c) sum[cy * fx + c] += cells[c];
  }
  if (down.mode == Axis::kRepeat)
    for (std::size_t cy = 0; cy < kGrid; ++cy)
      for (std::size_t c = 0; c < fx; ++c) sum[cy * fx + c] = rows[static_cast<std::size_t>(down.source[cy]) * fx + c];
  for (std::size_t cy = 0; cy < fy; ++cy) {
    const uint64_t ny = down.mode == Axis::kAverage ? static_cast<uint64_t>(down.count[cy]) : 1;
    for (std::size_t c = 0; c < fx; ++c) {
      const uint64_t n = ny * (across.mode == Axis::kAverage ? static_cast<uint64_t>(across.count[c]) : 1);
      const uint64_t total = sum[cy * fx + c] * 16;
      grid.value[cy * kGrid + c] = static_cast<int16_t>(n == 1 ? total : (total + n / 2) / n);
    }
  }
}

// The bit of block (bx, by) in the block hash: the index reads bits p,
// p + 4, p + 8, ... as its piece p, so each piece gets the blocks of one
// of the four lattices of every other block, spread over the picture,
// where neighbouring blocks, often alike, would crowd the buckets.
constexpr int block_bit(int bx, int by) { return 4 * ((by / 2) * 4 + bx / 2) + (bx % 2) * 2 + (by % 2); }

// The grid's sums in 8 x 8 blocks, row by row. Blocks of one grid hold
// equal counts of cells; an axis of fewer than 8 cells repeats its cells.
using BlockSums = std::array<int64_t, 64>;
BlockSums block_sums(const Grid& grid) {
  BlockSums block{};
  auto span = [](int cells, int b, int& from, int& to) {
    if (cells >= 8) {
      from = b * cells / 8;
      to = (b + 1) * cells / 8;
    } else {
      from = b * cells / 8;
      to = from + 1;
    }
  };
  for (int by = 0; by < 8; ++by) {
    int y0 = 0, y1 = 0;
    span(grid.cells_y, by, y0, y1);
    for (int bx = 0; bx < 8; ++bx) {
      int x0 = 0, x1 = 0;
      span(grid.cells_x, bx, x0, x1);
      int64_t total = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) total += grid.at(x, y);
      block[static_cast<std::size_t>(by * 8 + bx)] = total;
    }
  }
  return block;
}

// The block hash: the grid's means in 8 x 8 blocks against their median,
// bit block_bit(bx, by). A change of part of the picture changes the bits of its
// blocks only, where every bit of a transform hash may feel it.
uint64_t block_hash(const BlockSums& block) {
  BlockSums sorted = block;
  std::nth_element(sorted.begin(), sorted.begin() + 32, sorted.end());
  const int64_t upper = sorted[32];
  const int64_t lower = *std::max_element(sorted.begin(), sorted.begin() + 32);
  uint64_t hash = 0;
  for (std::size_t k = 0; k < 64; ++k)
    if (2 * block[k] > lower + upper) hash |= uint64_t{1} << block_bit(static_cast<int>(k % 8), static_cast<int>(k / 8));
  return hash;
}

// The picture grid: each block's mean in 16 levels, 7.5 at the mean of
// all blocks and 2.5 levels for each mean absolute deviation from it, so
// that a shaded or recoloured copy keeps its levels. A grid without
// contrast is all 8.
NearGrid picture_grid(const BlockSums& block) {
  int64_t total = 0;
  for (const int64_t b : block) total += b;
  int64_t deviation = 0;  // 64 x 64 times the mean absolute deviation
  for (const int64_t b : block) deviation += 64 * b > total ? 64 * b - total : total - 64 * b;
  NearGrid grid;
  for (std::size_t k = 0; k < 64; ++k) {
    int64_t level = 8;
    if (deviation > 0) {
      const int64_t scaled = 15 * deviation + 320 * (64 * block[k] - total);
      level = scaled < 0 ? 0 : std::min<int64_t>(15, scaled / (2 * deviation));
    }
    grid.set(static_cast<int>(k), static_cast<int>(level));
  }
  return grid;
}

// The frequencies (u, v) of a hash, bit k for frequency k; both sets are
// closed under the transposition.
struct Frequency {
  int u, v;
};
using FrequencySet = std::array<Frequency, 64>;

// The 8 x 8 lowest without the DC term (63 bits).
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
// The frequencies of the Fourier part (half of the plane, as a real grid's
// transform is symmetric), nearest the centre first, cut into 8 rings of 8.
struct FourierFrequencies {
  std::array<Frequency, 64> list{};
};
constexpr FourierFrequencies kFourierFrequencies = [] {
  std::array<Frequency, kFourierU * kFourierV> all{};
  int n = 0;
  for (int u = 0; u < kFourierU; ++u)
    for (int v = -(kFourierV / 2); v <= kFourierV / 2; ++v)
      if (u > 0 || v > 0) all[static_cast<std::size_t>(n++)] = {u, v};
  // Insertion sort by (u^2 + v^2, u, v): constexpr and small.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0; --j) {
      const Frequency a = all[static_cast<std::size_t>(j - 1)];
      const Frequency b = all[static_cast<std::size_t>(j)];
      const int ra = a.u * a.u + a.v * a.v, rb = b.u * b.u + b.v * b.v;
      const bool after = ra > rb || (ra == rb && (a.u > b.u || (a.u == b.u && a.v > b.v)));
      if (!after) break;
      all[static_cast<std::size_t>(j - 1)] = b;
      all[static_cast<std::size_t>(j)] = a;
    }
  FourierFrequencies f{};
  for (std::size_t k = 0; k < 64; ++k) f.list[k] = all[k];
  return f;
}();

// The triples (a, b, a + b) of the Fourier part, as indices into the
// first kTripleFrequencies of kFourierFrequencies: those of the lowest
// frequencies, whose phases a small change of the picture moves least.
constexpr std::size_t kTripleFrequencies = 32;
constexpr std::size_t kTriples = kFourierBits / 2;
struct Triple {
  std::size_t a, b, c;
};
struct TripleList {
  std::array<Triple, kTriples> list{};
  constexpr const Triple& operator[](std::size_t k) const { return list[k]; }
};
constexpr TripleList kTripleList = [] {
  const auto& f = kFourierFrequencies.list;
  auto index_of = [&](int u, int v) {
    for (std::size_t k = 0; k < kTripleFrequencies; ++k)
      if (f[k].u == u && f[k].v == v) return static_cast<int>(k);
    return -1;
  };
  auto radius = [&](std::size_t k) { return f[k].u * f[k].u + f[k].v * f[k].v; };
  std::array<Triple, kTripleFrequencies * kTripleFrequencies> all{};
  std::array<int, kTripleFrequencies * kTripleFrequencies> cost{};
  std::size_t n = 0;
  for (std::size_t a = 0; a < kTripleFrequencies; ++a)
    for (std::size_t b = a; b < kTripleFrequencies; ++b) {
      const int c = index_of(f[a].u + f[b].u, f[a].v + f[b].v);
      if (c < 0) continue;
      all[n] = {a, b, static_cast<std::size_t>(c)};
      cost[n] = radius(a) + radius(b) + radius(static_cast<std::size_t>(c));
      ++n;
    }
  // Insertion sort by cost, stable: constexpr and small.
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = i; j > 0 && cost[j - 1] > cost[j]; --j) {
      std::swap(all[j - 1], all[j]);
      std::swap(cost[j - 1], cost[j]);
    }
  TripleList list{};
  for (std::size_t k = 0; k < kTriples; ++k) list.list[k] = all[k];
  return list;
}();

// The sign bits of the cosine transform of `grid` at the plain hash's
// frequencies.
uint64_t cosine_hash(const Grid& grid, const RowSums& rows, const AxisTables& down) {
  auto coefficient = [&](Frequency f) {
    const int64_t* column = rows[static_cast<std::size_t>(f.u)].data();
    const int32_t* basis = down.kernel[static_cast<std::size_t>(f.v)].data();
    int64_t sum = 0;
    for (int y = 0; y < grid.cells_y; ++y) sum += column[y] * basis[y];
    return sum;
  };
  uint64_t plain = 0;
  for (std::size_t k = 0; k < kPlainBits; ++k)
    if (coefficient(kPlainFrequencies[k]) > 0) plain |= uint64_t{1} << k;
  return plain;
}

// The Fourier part. A cyclic shift of the grid by (dx, dy) multiplies its
// discrete Fourier transform F(f) by e^(-2 pi i (f . (dx, dy)) / kGrid), so
// the product F(a) F(b) conj(F(a + b)) does not change: its phase still
// tells how the picture's waves line up, which the magnitudes alone do not.
// Each of kTriples such products gives the signs of its real and its
// imaginary part, the same for every shift of a tiling texture (exactly
// for shifts by whole cells).
uint64_t fourier_hash(const Grid& grid, const RowSums& rows, const AxisTables& down) {
  // Each row's transform at u: the cosine sum minus i times the sine sum.
  const auto& re = rows;
  // The frequencies the triples use, scaled so that the largest part
  // takes 20 bits and the products of three fit in 64.
  std::array<int64_t, kTripleFrequencies> fr{};
  std::array<int64_t, kTripleFrequencies> fi{};
  int64_t largest = 0;
  for (std::size_t k = 0; k < kTripleFrequencies; ++k) {
    const Frequency f = kFourierFrequencies.list[k];
    const auto u = static_cast<std::size_t>(f.u);
    // The row's factor e^(-2 pi i v y / kGrid); a negative v reads the
    // tables of -v with the sine negated.
    const auto v = static_cast<std::size_t>(f.v < 0 ? -f.v : f.v);
    const int64_t sign = f.v < 0 ? -1 : 1;
    const int32_t* c = down.kernel[kCosine + v].data();
    const int32_t* s = down.kernel[kSine + v].data();
    int64_t a = 0;
    int64_t b = 0;
    for (int y = 0; y < grid.cells_y; ++y) {
      const int64_t r = re[kCosine + u][static_cast<std::size_t>(y)];
      const int64_t i = -re[kSine + u][static_cast<std::size_t>(y)];
      a += r * c[y] + sign * i * s[y];
      b += i * c[y] - sign * r * s[y];
    }
    fr[k] = a;
    fi[k] = b;
    largest = std::max({largest, a < 0 ? -a : a, b < 0 ? -b : b});
  }
  int scale = 0;
  while ((largest >> scale) >= (int64_t{1} << 20)) ++scale;
  for (std::size_t k = 0; k < kTripleFrequencies; ++k) {
    fr[k] >>= scale;  // arithmetic shifts: the same on every compiler in C++20
    fi[k] >>= scale;
  }
  uint64_t hash = 0;
  for (std::size_t t = 0; t < kTriples; ++t) {
    const Triple& triple = kTripleList[t];
    const int64_t pr = fr[triple.a] * fr[triple.b] - fi[triple.a] * fi[triple.b];
    const int64_t pi = fr[triple.a] * fi[triple.b] + fi[triple.a] * fr[triple.b];
    // (pr + i pi) (fr[c] - i fi[c]), each part a sum of terms below 2^61.
    const int64_t real = (pr >> 2) * fr[triple.c] + (pi >> 2) * fi[triple.c];
    const int64_t imaginary = (pi >> 2) * fr[triple.c] - (pr >> 2) * fi[triple.c];
    if (real > 0) hash |= uint64_t{1} << (2 * t);
    if (imaginary > 0) hash |= uint64_t{1} << (2 * t + 1);
  }
  return hash;
}

uint8_t fingerprint8(const uint8_t* bytes, std::size_t size) {
  return static_cast<uint8_t>(hash_bytes(bytes, size) >> 56);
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

// A permutation of 64 bits for each symmetry, applied a byte at a time
// (built on first use, so that runs without look-alikes do not pay for it):
// entry [t][b][v] holds where the bits of value v in byte b go.
struct PermutationTables {
  std::array<std::array<std::array<uint64_t, 256>, 8>, kDihedralTransforms> entry{};
  std::array<uint64_t, kDihedralTransforms> flipped{};  // bits flipped after the move
  uint64_t apply(uint64_t hash, int transform) const {
    const auto& t = entry[static_cast<std::size_t>(transform)];
    uint64_t out = 0;
    for (std::size_t b = 0; b < 8; ++b) out |= t[b][(hash >> (8 * b)) & 0xFF];
    return out;
  }
};

// The block hash under the symmetry: the block now at (bx, by) came from
// (x, y), with the transposition read first and the mirrors after.
const PermutationTables& block_tables() {
  static const PermutationTables built = [] {
    PermutationTables tables;
    for (int t = 0; t < kDihedralTransforms; ++t) {
      std::array<int, 64> to{};  // the new bit of each old bit
      for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx) {
          int x = t >= 4 ? by : bx;
          int y = t >= 4 ? bx : by;
          if (t & 1) x = 7 - x;
          if (t & 2) y = 7 - y;
          to[static_cast<std::size_t>(block_bit(x, y))] = block_bit(bx, by);
        }
      for (std::size_t b = 0; b < 8; ++b)
        for (std::size_t v = 0; v < 256; ++v) {
          uint64_t out = 0;
          for (std::size_t k = 0; k < 8; ++k)
            if ((v >> k) & 1) out |= uint64_t{1} << to[8 * b + k];
          tables.entry[static_cast<std::size_t>(t)][b][v] = out;
        }
    }
    return tables;
  }();
  return built;
}

// The plain hash under the symmetry: `apply_dihedral` flips the sign bits
// of odd frequencies and moves bits, so it is the move of its input
// followed by a fixed flip, which the tables keep apart.
const PermutationTables& plain_tables() {
  static const PermutationTables built = [] {
    PermutationTables tables;
    for (int t = 0; t < kDihedralTransforms; ++t) {
      const uint64_t flip = apply_dihedral(0, kPlainFrequencies, kPlainBits, kPlainTransposition, t);
      tables.flipped[static_cast<std::size_t>(t)] = flip;
      for (std::size_t b = 0; b < 8; ++b)
        for (std::size_t v = 0; v < 256; ++v)
          tables.entry[static_cast<std::size_t>(t)][b][v] =
              apply_dihedral(uint64_t{v} << (8 * b), kPlainFrequencies, kPlainBits, kPlainTransposition, t) ^ flip;
    }
    return tables;
  }();
  return built;
}

}  // namespace

namespace {

// The mean luminance of each colour's ramp, and the luminance of a
// fullbright colour; made once for each palette a thread meets in a row.
const std::array<uint32_t, kPaletteColours>& ramp_luminance(const Palette& palette) {
  struct Made {
    bool made = false;
    Palette palette;
    std::array<uint32_t, kPaletteColours> value{};
  };
  thread_local Made cache;
  if (cache.made && cache.palette.rgb == palette.rgb) return cache.value;
  cache.made = true;
  cache.palette = palette;
  auto luminance = [&](std::size_t c) {
    const auto index = static_cast<uint8_t>(c);
    return static_cast<uint32_t>((77 * palette.red(index) + 150 * palette.green(index) + 29 * palette.blue(index) + 128) >> 8);
  };
  constexpr auto kRamp = static_cast<std::size_t>(kRampColours);
  constexpr std::size_t kOrdinary = kPaletteColours - kRamp * kFullbrightRamps;
  for (std::size_t row = 0; row < kPaletteColours; row += kRamp) {
    uint32_t sum = 0;
    for (std::size_t c = row; c < row + kRamp; ++c) sum += luminance(c);
    for (std::size_t c = row; c < row + kRamp; ++c) cache.value[c] = row < kOrdinary ? static_cast<uint32_t>(sum / kRamp) : luminance(c);
  }
  return cache.value;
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

  // The mean colour and the share of the pixels darker than each
  // luminance: pixel by pixel for a small texture, through a histogram of
  // the indices for a larger one (the same sums either way).
  const std::size_t pixel_count = row_length * static_cast<std::size_t>(height);
  std::array<uint64_t, 256> of_luminance{};
  std::array<uint64_t, 3> rgb_sum{};
  if (pixel_count <= kPaletteColours * 4) {
    for (std::size_t i = 0; i < pixel_count; ++i) {
      const uint8_t index = pixels[i];
      ++of_luminance[static_cast<std::size_t>(luminance[index])];
      rgb_sum[0] += palette.red(index);
      rgb_sum[1] += palette.green(index);
      rgb_sum[2] += palette.blue(index);
    }
  } else {
    std::array<std::array<uint32_t, kPaletteColours>, 4> partial{};
    std::size_t i = 0;
    for (; i + 4 <= pixel_count; i += 4) {
      ++partial[0][pixels[i]];
      ++partial[1][pixels[i + 1]];
      ++partial[2][pixels[i + 2]];
      ++partial[3][pixels[i + 3]];
    }
    for (; i < pixel_count; ++i) ++partial[0][pixels[i]];
    for (std::size_t c = 0; c < kPaletteColours; ++c) {
      const auto index = static_cast<uint8_t>(c);
      const uint64_t count = uint64_t{partial[0][c]} + partial[1][c] + partial[2][c] + partial[3][c];
      of_luminance[static_cast<std::size_t>(luminance[c])] += count;
      rgb_sum[0] += count * palette.red(index);
      rgb_sum[1] += count * palette.green(index);
      rgb_sum[2] += count * palette.blue(index);
    }
  }
  for (std::size_t k = 0; k < 3; ++k)
    signature.mean_rgb[k] = static_cast<uint8_t>((rgb_sum[k] + pixel_count / 2) / pixel_count);

  std::array<uint32_t, kPaletteColours> sample{};
  for (std::size_t c = 0; c < kPaletteColours; ++c) sample[c] = static_cast<uint32_t>(luminance[c]);

  const Axis across = make_axis(width);
  const Axis down = make_axis(height);
  Grid grid;
  reduce(pixels, width, height, across, down, sample, grid);
  // The luminance below which a quarter and three quarters of the pixels
  // lie; a shifted copy has the same pixels and so the same quartiles.
  uint64_t quartile[2] = {0, 0};
  {
    uint64_t seen = 0;
    bool first = false;
    for (std::size_t l = 0; l < 256; ++l) {
      seen += of_luminance[l];
      if (!first && 4 * seen >= pixel_count) {
        quartile[0] = l;
        first = true;
      }
      if (4 * seen >= 3 * pixel_count) {
        quartile[1] = l;
        break;
      }
    }
  }
  // A pattern in colours that luminance hardly sees (stripes of one blue
  // ramp, two colours of one brightness) is no flat texture: it is
  // described by the grid of its most varied colour channel instead.
  bool flat = deviation_of(grid) < kFlatDeviation;
  if (flat) {
    int64_t most = kFlatDeviation - 1;
    Grid channel;
    for (int k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < kPaletteColours; ++c) {
        const auto index = static_cast<uint8_t>(c);
        sample[c] = k == 0 ? palette.red(index) : k == 1 ? palette.green(index) : palette.blue(index);
      }
      reduce(pixels, width, height, across, down, sample, channel);
      const int64_t d = deviation_of(channel);
      if (d > most) {
        most = d;
        grid = channel;
        flat = false;
      }
    }
  }
  if (flat) signature.flags |= kSignatureFlat;

  RowSums rows;
  row_sums(grid, *across.tables, rows);
  signature.plain_hash = cosine_hash(grid, rows, *down.tables);
  signature.shifted_hash = fourier_hash(grid, rows, *down.tables) | (quartile[0] << kFourierBits) |
                           (quartile[1] << (kFourierBits + kShiftQuartileBits));
  const BlockSums blocks = block_sums(grid);
  signature.detail_hash = block_hash(blocks);
  signature.grid = picture_grid(blocks);
  if (!flat && int64_t{width} * height > kRampHashPixels) {
    const std::array<uint32_t, kPaletteColours>& ramp = ramp_luminance(palette);
    Grid ramps;
    reduce(pixels, width, height, across, down, ramp, ramps);
    // Against the mean, not the median: the ramps of a picture are few,
    // so most blocks share a value and the median falls among them.
    signature.ramp_hash = grid_signs(picture_grid(block_sums(ramps)), kMeanSignLevel);
    if (sign_edges(signature.ramp_hash) == 0) signature.ramp_hash = 0;  // of one ramp
  }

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
  // Each signature depends on its texture only, so any split of the work
  // gives the same vector; blocks of textures keep the reads in order, and
  // no thread is started without a block of its own. A block is small: a
  // batch of a collection's versions holds few new pictures, each of many
  // pixels.
  constexpr uint32_t kBlock = 16;
  threads = std::clamp(std::min(threads, (count + kBlock - 1) / kBlock), 1u, cores);
  auto work = [&](unsigned worker) {
    for (uint32_t start = worker * kBlock; start < count; start += threads * kBlock) {
      const uint32_t end = std::min(count, start + kBlock);
      for (uint32_t i = start; i < end; ++i) {
        const TextureView view = fetch(i);
        signatures[i] = compute_signature(view, view.palette != nullptr ? *view.palette : palette);
      }
    }
  };
  run_parts(threads, work);
  return signatures;
}

namespace {

// A mirror flips the signs of the frequencies odd along its axis and moves
// no bit: the plain hash under transform t < 4.
constexpr std::array<uint64_t, 4> kMirrorFlips = {
    0, odd_mask(kPlainFrequencies, kPlainBits, true), odd_mask(kPlainFrequencies, kPlainBits, false),
    odd_mask(kPlainFrequencies, kPlainBits, true) ^ odd_mask(kPlainFrequencies, kPlainBits, false)};

// Swaps the groups of `span` bits that `mask` marks with the groups
// `span` bits above them.
constexpr uint64_t swap_groups(uint64_t x, uint64_t mask, int span) {
  return ((x & mask) << span) | ((x >> span) & mask);
}

// The block hash under a mirror. Bit block_bit(bx, by) is
// 16 (by / 2) + 4 (bx / 2) + 2 (bx % 2) + by % 2, so turning bx into
// 7 - bx complements bits 1 to 3 of the bit's number, and by into 7 - by
// bits 0, 4 and 5: each complemented bit swaps groups of bits.
constexpr uint64_t mirrored_blocks(uint64_t hash, int transform) {
  if (transform & 1) {
    hash = swap_groups(hash, 0x3333333333333333ull, 2);
    hash = swap_groups(hash, 0x0F0F0F0F0F0F0F0Full, 4);
    hash = swap_groups(hash, 0x00FF00FF00FF00FFull, 8);
  }
  if (transform & 2) {
    hash = swap_groups(hash, 0x5555555555555555ull, 1);
    hash = swap_groups(hash, 0x0000FFFF0000FFFFull, 16);
    hash = swap_groups(hash, 0x00000000FFFFFFFFull, 32);
  }
  return hash;
}
static_assert(block_bit(0, 0) == 0 && block_bit(1, 0) == 2 && block_bit(0, 1) == 1 && block_bit(2, 0) == 4 &&
              block_bit(0, 2) == 16);

}  // namespace

// The mirrors, which the look-alike index applies most often, by their
// bit operations; the transposed symmetries by the tables.
uint64_t dihedral_hash(uint64_t plain_hash, int transform) {
  if (transform < 4) return plain_hash ^ kMirrorFlips[static_cast<std::size_t>(transform)];
  const PermutationTables& tables = plain_tables();
  return tables.apply(plain_hash, transform) ^ tables.flipped[static_cast<std::size_t>(transform)];
}

uint64_t dihedral_detail_hash(uint64_t detail_hash, int transform) {
  if (transform < 4) return mirrored_blocks(detail_hash, transform);
  return block_tables().apply(detail_hash, transform);
}

uint64_t grid_signs(const NearGrid& grid, int level) {
  // The cells row by row (bit k for cell k), two of a byte at a time, then
  // each byte of them moved onto the bits of their blocks: the search
  // makes these signs of every pair it judges.
  static const std::array<std::array<uint64_t, 256>, 8> block_order = [] {
    std::array<std::array<uint64_t, 256>, 8> table{};
    for (std::size_t b = 0; b < 8; ++b)
      for (std::size_t v = 0; v < 256; ++v)
        for (int j = 0; j < 8; ++j)
          if ((v >> j) & 1) {
            const int k = static_cast<int>(8 * b) + j;
            table[b][v] |= uint64_t{1} << block_bit(k % kGridSide, k / kGridSide);
          }
    return table;
  }();
  uint64_t row_major = 0;
  for (std::size_t b = 0; b < grid.level.size(); ++b) {
    const int byte = grid.level[b];
    const uint64_t low = (byte & 0xF) >= level ? 1 : 0;
    const uint64_t high = (byte >> 4) >= level ? 2 : 0;
    row_major |= (low | high) << (2 * b);
  }
  uint64_t signs = 0;
  for (std::size_t b = 0; b < 8; ++b) signs |= block_order[b][(row_major >> (8 * b)) & 0xFF];
  return signs;
}

int sign_edges(uint64_t signs) {
  // The blocks row by row (bit 8 by + bx), by the bytes of the hash; then
  // a block differs from its right neighbour where the rows shifted by one
  // differ, and from the one below where they shifted by a row differ.
  static const std::array<std::array<uint64_t, 256>, 8> row_major = [] {
    std::array<std::array<uint64_t, 256>, 8> table{};
    for (int by = 0; by < kGridSide; ++by)
      for (int bx = 0; bx < kGridSide; ++bx) {
        const int from = block_bit(bx, by);
        for (std::size_t v = 0; v < 256; ++v)
          if ((v >> (from % 8)) & 1)
            table[static_cast<std::size_t>(from / 8)][v] |= uint64_t{1} << (by * kGridSide + bx);
      }
    return table;
  }();
  uint64_t rows = 0;
  for (std::size_t b = 0; b < 8; ++b) rows |= row_major[b][(signs >> (8 * b)) & 0xFF];
  constexpr uint64_t kNotLastColumn = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t across = (rows ^ (rows >> 1)) & kNotLastColumn;
  const uint64_t down = (rows ^ (rows >> kGridSide)) & (~uint64_t{0} >> kGridSide);
  return bit_count(across) + bit_count(down);
}

GridMatch compare_grids(const NearGrid& a, const NearGrid& b, int transform, int dx, int dy) {
  int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  GridMatch match;
  for (int by = 0; by < kGridSide; ++by)
    for (int bx = 0; bx < kGridSide; ++bx) {
      // The cell of `a` that the symmetry and the shift bring to (bx, by),
      // as the block hash's tables move its bits.
      int x = transform >= 4 ? by : bx;
      int y = transform >= 4 ? bx : by;
      if (transform & 1) x = kGridSide - 1 - x;
      if (transform & 2) y = kGridSide - 1 - y;
      x = (x + dx) % kGridSide;
      y = (y + dy) % kGridSide;
      const int64_t va = a.at(y * kGridSide + x);
      const int64_t vb = b.at(by * kGridSide + bx);
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
      if (va - vb <= kGridLevelSlack && vb - va <= kGridLevelSlack) ++match.matching_cells;
    }
  const int64_t covariance = kGridCells * sab - sa * sb;
  const int64_t variance = (kGridCells * saa - sa * sa) * (kGridCells * sbb - sb * sb);
  if (variance <= 0) return match;
  // The integer square root, exact, so that no library rounding enters.
  uint64_t n = static_cast<uint64_t>(variance);
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  match.correlation = static_cast<int>(1000 * covariance / static_cast<int64_t>(std::max<uint64_t>(root, 1)));
  return match;
}

bool same_animation(std::string_view a, std::string_view b) {
  auto frame = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'j') || (c >= 'A' && c <= 'J');
  };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() < 3 || a.size() != b.size() || a[0] != '+' || b[0] != '+') return false;
  if (!frame(a[1]) || !frame(b[1])) return false;
  // The same frame character is the same frame: the same texture, in two
  // archives or twice in one, and never left out for being a frame.
  if (lower(a[1]) == lower(b[1])) return false;
  for (std::size_t i = 2; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace twinex
