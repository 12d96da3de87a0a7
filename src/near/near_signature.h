// The look-alike signature of one texture.
//
// A texture's mip level 0 is drawn through the palette, turned into
// luminance and reduced to a fixed 64 x 64 grid whatever its size. Two
// 63-bit perceptual hashes come from the signs of the 8 x 8 lowest
// frequencies of a discrete cosine transform of the 32 x 32 reduction
// (the DC term left out): one of the grid as it is, and one of the grid
// cyclically shifted to a canonical phase, so that a tiling texture
// shifted by any dx, dy gives the same second hash. Mirrors and quarter
// turns of the grid are sign changes and a transposition of the
// frequencies, so they are applied to the first hash directly (see
// `dihedral_hash`). The mean colour decides for flat textures, whose hashes
// say nothing. Fingerprints of mip levels 0 to 3 find copies at half, a
// quarter or an eighth of the size.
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
  uint64_t plain_hash = 0;    // bit v * 8 + u: sign of frequency (u, v); bit 0 always 0
  uint64_t shifted_hash = 0;  // the same of the grid at its canonical phase
  // 24-bit fingerprints of mip levels 0..3 (zero for a level not read).
  std::array<uint8_t, 12> mip_fingerprint{};
  std::array<uint8_t, 3> mean_rgb{};
  uint8_t flags = 0;

  bool flat() const { return (flags & kSignatureFlat) != 0; }
  uint32_t fingerprint(int level) const;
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

// The 8 symmetries of the square applied to a plain hash: transform 0 is
// the identity, 1 the left-right mirror, 2 the top-bottom mirror, 3 the
// half turn, 4 the transposition, 5 and 6 the quarter turns, 7 the
// anti-transposition. dihedral_hash(dihedral_hash(h, t), inverse) is h.
inline constexpr int kDihedralTransforms = 8;
uint64_t dihedral_hash(uint64_t plain_hash, int transform);

// True when `a` and `b` are frames of one animation ("+0lava", "+1lava",
// "+alava": a '+', one frame character 0-9 or a-j, the same rest, letters in
// any case). Such textures are never reported as alike to each other.
bool same_animation(std::string_view a, std::string_view b);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_SIGNATURE_H_
