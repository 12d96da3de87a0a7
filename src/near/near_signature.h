// The look-alike signature of one texture.
//
// A texture's mip level 0 is drawn through the palette, turned into
// luminance and reduced to a fixed 64 x 64 grid whatever its size, then
// halved to 32 x 32. Three 64-bit perceptual hashes are the signs of
// frequencies of a discrete cosine transform of that grid: the plain hash
// the 8 x 8 lowest (the DC term left out), the detail hash the next band
// (8..15 on both axes), and the shifted hash the plain hash of the grid
// cyclically shifted to a canonical phase, so that a tiling texture shifted
// by any dx, dy gives the same shifted hash. Mirrors and quarter turns of
// the grid are sign changes and a transposition of the frequencies, so they
// are applied to the plain and detail hashes directly (`dihedral_hash`).
// The mean colour decides for flat textures, whose hashes say nothing.
// Small fingerprints of mip levels 0 to 3 mark copies at half, a quarter or
// an eighth of the size.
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
};

inline constexpr uint8_t kSignatureFlat = 1;

// Everything the search keeps per texture: 32 bytes.
struct NearSignature {
  uint64_t plain_hash = 0;    // sign bits of frequencies (u, v) < 8, (0, 0) left out
  uint64_t detail_hash = 0;   // sign bits of frequencies 8 <= u, v < 16
  uint64_t shifted_hash = 0;  // the plain hash of the grid at its canonical phase
  // 8-bit fingerprints of mip levels 0..3 (0 for a level not read). Equal
  // ones mark a probable copy of a mip level; the bytes confirm it.
  std::array<uint8_t, 4> mip_fingerprint{};
  std::array<uint8_t, 3> mean_rgb{};
  uint8_t flags = 0;

  bool flat() const { return (flags & kSignatureFlat) != 0; }
};
static_assert(sizeof(NearSignature) == 32);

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

// True when `a` and `b` are frames of one animation ("+0lava", "+1lava",
// "+alava": a '+', one frame character 0-9 or a-j, the same rest, letters in
// any case). Such textures are never reported as alike to each other.
bool same_animation(std::string_view a, std::string_view b);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_SIGNATURE_H_
