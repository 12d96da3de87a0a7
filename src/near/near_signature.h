// The look-alike signature of one texture.
//
// A texture's mip level 0 is drawn through the palette, turned into
// luminance and reduced to a grid of at most 32 x 32 cells (a side of 1, 2,
// 4, 8 or 16 pixels keeps its pixels, reading tables that make it the same
// as its pixels repeated to 32; a longer side is averaged). Three 64-bit
// hashes are read from the grid: the plain hash, the signs of the 8 x 8
// lowest frequencies of its discrete cosine transform (the DC term left
// out); the detail hash, the means of 8 x 8 blocks against their median,
// which a change of part of the picture changes only there; and the
// shifted hash, signs of products of the grid's Fourier coefficients that a
// cyclic shift leaves alone, with the luminance quartiles of the pixels.
// Mirrors and quarter turns of the picture are bit moves and flips of the
// plain and detail hashes (`dihedral_hash`, `dihedral_detail_hash`). The
// mean colour decides for flat textures, whose hashes say nothing. Small
// fingerprints of mip levels 0 to 3 mark copies at half, a quarter or an
// eighth of the size.
//
// Every step is integer arithmetic on fixed tables, so a signature is the
// same with every compiler on every machine.
#ifndef TWINEX_NEAR_NEAR_SIGNATURE_H_
#define TWINEX_NEAR_NEAR_SIGNATURE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "catalogue/palette.h"

namespace twinex {

// The pixel data a signature reads: `mip[0]` holds width x height palette
// indices, `mip[k]` (k = 1..3) the level of (width >> k) x (height >> k)
// indices or null when it was not read.
struct TextureView {
  int32_t width = 0;
  int32_t height = 0;
  std::array<const uint8_t*, 4> mip{};
  // The colours the texture is drawn with; null for the palette the
  // signatures are computed with.
  const Palette* palette = nullptr;
};

inline constexpr uint8_t kSignatureFlat = 1;

// The picture grid the second stage compares: the means of 8 x 8 blocks of
// the texture in 16 levels (7.5 at the texture's mean, 2.5 levels for each
// mean absolute deviation), cell k = 8 y + x in the low (even k) or high
// (odd k) half of byte k / 2. 32 bytes.
inline constexpr int kGridSide = 8;
inline constexpr int kGridCells = kGridSide * kGridSide;
struct NearGrid {
  std::array<uint8_t, kGridCells / 2> level{};
  int at(int k) const { return (level[static_cast<std::size_t>(k / 2)] >> (4 * (k % 2))) & 0xF; }
  void set(int k, int value) {
    uint8_t& byte = level[static_cast<std::size_t>(k / 2)];
    byte = static_cast<uint8_t>((byte & ~(0xF << (4 * (k % 2)))) | ((value & 0xF) << (4 * (k % 2))));
  }
};
inline constexpr int kShiftQuartileBits = 8;
inline constexpr uint64_t kShiftFourierMask = (uint64_t{1} << 48) - 1;

// A palette's ramps: its rows of kRampColours, of which the last
// kFullbrightRamps are no ramps (the colours the engine draws unlit).
inline constexpr int kRampColours = 16;
inline constexpr int kFullbrightRamps = 2;
inline constexpr int64_t kRampHashPixels = 16 * 16;

// Everything the search keeps per distinct picture: 72 bytes.
struct NearSignature {
  uint64_t plain_hash = 0;   // sign bits of frequencies (u, v) < 8, (0, 0) left out
  uint64_t detail_hash = 0;  // the 8 x 8 block means above their median
  // The shift-invariant part: bits 0..47 from products of the grid's
  // Fourier coefficients, which a cyclic shift leaves alone; bits 48..55
  // and 56..63 the luminances of the first and the third quartile of the
  // pixels.
  uint64_t shifted_hash = 0;
  // 8-bit fingerprints of mip levels 0..3 (0 for a level not read). Equal
  // ones mark a probable copy of a mip level; the bytes confirm it.
  // The grid signs (at the mean) of the picture drawn in the mean
  // luminance of each pixel's ramp (the palette's rows of kRampColours, the fullbright rows
  // in their own colours): a shade moves each pixel along its ramp and
  // leaves it alone. 0 for a texture of at most kRampHashPixels pixels, or
  // of one ramp.
  uint64_t ramp_hash = 0;
  std::array<uint8_t, 4> mip_fingerprint{};
  std::array<uint8_t, 3> mean_rgb{};
  uint8_t flags = 0;
  NearGrid grid;

  bool flat() const { return (flags & kSignatureFlat) != 0; }
  uint64_t fourier_bits() const { return shifted_hash & kShiftFourierMask; }
  int quartile(int k) const { return static_cast<int>((shifted_hash >> (48 + 8 * k)) & 0xFF); }
};
static_assert(sizeof(NearSignature) == 72);

// Computes the signature of `texture` drawn through `palette`. A texture of
// zero width or height gets an empty, flat signature.
NearSignature compute_signature(const TextureView& texture, const Palette& palette);

// Computes the signatures of textures 0 .. count-1, whose pixels
// `fetch(i)` returns (called at most once per texture, from the worker
// threads: it must be safe to call concurrently), on `threads` threads
// (at least 1, at most the machine's cores). The result does not depend on
// the number of threads.
std::vector<NearSignature> compute_signatures(uint32_t count,
                                              const std::function<TextureView(uint32_t)>& fetch,
                                              const Palette& palette, unsigned threads);

// The 8 symmetries of the square applied to a plain or a detail hash, as
// the same symmetry of the texture changes it: transform t mirrors left to
// right when t & 1, top to bottom when t & 2, then transposes when t >= 4
// (5 and 6 are the quarter turns). The symmetries form a group, so the least
// distance over them is symmetric.
inline constexpr int kDihedralTransforms = 8;
uint64_t dihedral_hash(uint64_t plain_hash, int transform);
uint64_t dihedral_detail_hash(uint64_t detail_hash, int transform);

// The grid's signs: the cells whose level stands above the grid's mean
// (`level` 8 or more), on the bits of the detail hash's blocks, so that
// `dihedral_detail_hash` moves them as the same symmetry of the texture.
// Signs of the levels from kLowSignLevel and from kHighSignLevel, 0.8 mean
// deviations below and above the mean, are moved by a shade of the picture
// in other cells than those at its mean.
inline constexpr int kMeanSignLevel = 8;
inline constexpr int kLowSignLevel = 6;
inline constexpr int kHighSignLevel = 10;
uint64_t grid_signs(const NearGrid& grid, int level = kMeanSignLevel);

// The pairs of side-by-side blocks (112 in all) whose bits differ in a
// block hash or in grid signs: few for a gradient or a picture of a few
// large parts, whose signs many unrelated pictures share.
int sign_edges(uint64_t signs);

// How alike two picture grids are: the correlation of their levels in
// thousandths (-1000 .. 1000; 0 when either has no contrast) and the cells
// whose levels differ by at most kGridLevelSlack, under the symmetry
// `transform` of `a` (as `dihedral_hash`) and the cyclic shift of `a` by
// (dx, dy) cells.
inline constexpr int kGridLevelSlack = 2;
struct GridMatch {
  int correlation = 0;
  int matching_cells = 0;
};
GridMatch compare_grids(const NearGrid& a, const NearGrid& b, int transform, int dx = 0, int dy = 0);

// True when `a` and `b` are two frames of one animation ("+0lava" and
// "+1lava" or "+alava": a '+', two different frame characters 0-9 or a-j,
// the same rest, letters in any case). Such textures are never reported as
// alike to each other; the same name ("+0lava" in two archives) is one
// frame, never two.
bool same_animation(std::string_view a, std::string_view b);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_SIGNATURE_H_
