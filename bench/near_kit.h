// Shared pieces of the look-alike benchmarks: textures read from WAD2
// archives, the variants made of them (shaded, scaled, re-dithered,
// retouched, mirrored, turned, shifted, a mip level taken as a texture),
// picture-like generated textures, and the written form of a texture with
// its smaller mip levels.
#ifndef TWINEX_BENCH_NEAR_KIT_H_
#define TWINEX_BENCH_NEAR_KIT_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/palette.h"
#include "near/near_signature.h"
#include "tools/wad_writer.h"

namespace twinex::bench {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> level0;
  std::array<std::vector<uint8_t>, 3> mips;  // levels 1..3 when known
  std::string name;
  // Where a texture read from an archive came from: the file's name and
  // its entry, counted from 1.
  std::string archive;
  int32_t entry = 0;
};

TextureView view_of(const Picture& p);

// The mipmap textures of one archive (entries of other types, compressed
// ones and ones whose levels run past the end are left out).
std::vector<Picture> read_archive(const std::filesystem::path& path);

// The files ending in ".wad" in `dir`, sorted by name.
std::vector<std::filesystem::path> archives_in(const std::filesystem::path& dir);

// The textures of at least 16 x 16 of every archive in `dir`, in file and
// entry order, each level-0 content once (its first occurrence).
std::vector<Picture> distinct_real_textures(const std::filesystem::path& dir);

// The drawing colour (0..223) nearest to (r, g, b), the lowest on a tie.
uint8_t nearest(const Palette& palette, int r, int g, int b);

Picture blank(int32_t w, int32_t h, const std::string& name);
uint8_t& at(Picture& p, int x, int y);
uint8_t at(const Picture& p, int x, int y);

enum Kind { kShade, kScaleUp, kScaleDown, kRedither, kRetouch1, kRetouch5, kRetouch10, kMirror, kRotate, kShift, kMipCopy, kKinds };
extern const char* const kKindNames[kKinds];

// One variant of `o`. Its smaller mip levels are left empty (to be made
// from its level 0 when written), except that the "mip 1 copy" takes the
// original's level 1 as its level 0.
Picture make_variant(const Picture& o, Kind kind, std::mt19937& rng, const Palette& palette);

// Originals and their variants: variants[kind][k] is made of originals[k].
struct VariantSet {
  std::vector<Picture> originals;
  std::array<std::vector<Picture>, kKinds> variants;
};

// Up to `count` originals from `real` in an order shuffled with `rng`,
// flat ones (by their signature) passed over, and one variant of every
// kind of each, all kinds of one original before the next original, so
// that one seed always gives the same set.
VariantSet choose_with_variants(const std::vector<Picture>& real, int count, std::mt19937& rng,
                                const Palette& palette);

// A picture-like texture from the seed: bricks, planks, tiles, a gradient
// or value noise, with stains, in the colours of one or two ramps. Its name
// is the style's digit (0 bricks .. 4 noise).
Picture generate(uint64_t seed);

// True when the format allows a texture of these sides: at least one of
// them a whole number of tiles (the program refuses the others).
bool format_allows(int32_t width, int32_t height);

// The texture as the archive writer takes it, named `name`. Levels 1..3
// known and of the stored sizes are kept; otherwise, with sides that are
// multiples of 8, they are box-filtered from level 0 as the sample
// generator does, and for other sides the writer derives them.
testing::TextureSpec written_texture(const Picture& p, const std::string& name);

}  // namespace twinex::bench

#endif  // TWINEX_BENCH_NEAR_KIT_H_
