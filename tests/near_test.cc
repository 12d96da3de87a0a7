// The look-alike search: signatures of transformed copies of a fixture
// texture, flat textures, animation frames, the mip-level copies, the index
// against the comparison of every pair, groups around leaders, and results
// that do not depend on the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/palette.h"
#include "near/near_groups.h"
#include "near/near_index.h"
#include "near/near_signature.h"

namespace twinex::testing {
namespace {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> half;  // mip level 1 when set

  uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  uint8_t& at(int x, int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

Image blank(int32_t width, int32_t height, uint8_t colour = 0) {
  return {width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), colour), {}};
}

TextureView view_of(const Image& image) {
  TextureView view;
  view.width = image.width;
  view.height = image.height;
  view.mip[0] = image.pixels.data();
  view.mip[1] = image.half.empty() ? nullptr : image.half.data();
  return view;
}

// The view of `image` drawn through the standard palette.
TextureView coloured_view_of(const Image& image) {
  TextureView view = view_of(image);
  view.palette = &standard_palette();
  return view;
}

NearSignature signature_of(const Image& image) { return compute_signature(view_of(image), standard_palette()); }

// The pixel stage on `images`, drawn through the standard palette.
NearCallbacks pixel_stage(const std::vector<Image>& images) {
  NearCallbacks callbacks;
  callbacks.drawings_agree = [&images](uint32_t a, uint32_t b, bool one_drawing_only, bool shifted) {
    TextureView x = view_of(images[a]);
    TextureView y = view_of(images[b]);
    x.palette = &standard_palette();
    y.palette = &standard_palette();
    return drawings_agree(x, y, one_drawing_only, shifted);
  };
  return callbacks;
}

// A picture-like fixture in one 16-colour ramp of the standard palette: a
// few soft blobs and a band under a pattern of bricks with grain, different
// for every seed.
Image fixture(uint32_t seed, int32_t width = 64, int32_t height = 64) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> real(0.0, 1.0);
  struct Blob {
    double x, y, radius, weight;
  };
  std::vector<Blob> blobs(5);
  for (Blob& b : blobs) b = {real(rng), real(rng), 0.1 + 0.25 * real(rng), real(rng) < 0.5 ? -1.0 : 1.0};
  const double angle = 6.283 * real(rng);
  const int ramp = 1 + static_cast<int>(seed % 7);
  Image image = blank(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double fx = (x + 0.5) / width, fy = (y + 0.5) / height;
      double value = 0.4 * std::sin(6.283 * (fx * std::cos(angle) + fy * std::sin(angle)));
      for (const Blob& b : blobs) {
        const double d2 = (fx - b.x) * (fx - b.x) + (fy - b.y) * (fy - b.y);
        value += b.weight * std::exp(-d2 / (b.radius * b.radius));
      }
      const int row = y * 8 / height;
      const int brick_x = (x * 4 / width * 2 + (row % 2)) % 8;
      const bool mortar = (y * 8) % height < 8 * height / 64 || ((x * 4 + (row % 2) * width / 2) % width) * 4 < width / 4;
      value += mortar ? -0.8 : 0.15 * ((brick_x * 7 + row * 3 + static_cast<int>(seed)) % 5 - 2);
      value += 0.1 * static_cast<double>(rng() % 3) - 0.1;
      const int step = std::clamp(static_cast<int>(std::lround((value + 1.5) * 5.0)), 0, 15);
      image.at(x, y) = static_cast<uint8_t>(ramp * 16 + step);
    }
  return image;
}

// Transforms of an image, as an editor makes them.
using Transform = std::function<Image(const Image&)>;

Image mirrored(const Image& in, bool left_right) {
  Image out = blank(in.width, in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      out.at(x, y) = left_right ? in.at(in.width - 1 - x, y) : in.at(x, in.height - 1 - y);
  return out;
}

Image transposed(const Image& in) {
  Image out = blank(in.height, in.width);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.at(x, y) = in.at(y, x);
  return out;
}

Image shifted(const Image& in, int dx, int dy) {
  Image out = blank(in.width, in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) out.at(x, y) = in.at((x + dx) % in.width, (y + dy) % in.height);
  return out;
}

Image shaded(const Image& in, int steps) {
  Image out = in;
  for (uint8_t& p : out.pixels) {
    const int row = p / 16;
    p = static_cast<uint8_t>(std::clamp(p + steps, row * 16, row * 16 + 15));
  }
  return out;
}

Image scaled_up(const Image& in) {
  Image out = blank(2 * in.width, 2 * in.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.at(x, y) = in.at(x / 2, y / 2);
  return out;
}

Image scaled_down(const Image& in) {
  Image out = blank(in.width / 2, in.height / 2);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.at(x, y) = in.at(2 * x, 2 * y);
  return out;
}

// A rectangle of `width` x `height` at the top left painted over with the
// pixels at (dx, dy), as a clone brush does.
Image cloned(const Image& in, int width, int height, int dx, int dy) {
  Image out = in;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.at(x, y) = in.at((x + dx) % in.width, (y + dy) % in.height);
  return out;
}

// Every `stride`-th pixel set to another colour of its ramp.
Image retouched(const Image& in, int stride) {
  Image out = in;
  for (std::size_t i = 0; i < out.pixels.size(); i += static_cast<std::size_t>(stride))
    out.pixels[i] = static_cast<uint8_t>((out.pixels[i] & 0xF0) | ((out.pixels[i] + 7) & 0x0F));
  return out;
}

std::vector<NearTexture> textures_of(const std::vector<Image>& images, uint32_t archive = 1) {
  std::vector<NearTexture> textures;
  for (const Image& image : images) textures.push_back({archive, image.width, image.height});
  return textures;
}

std::vector<NearSignature> signatures_of(const std::vector<Image>& images) {
  std::vector<NearSignature> signatures;
  for (const Image& image : images) signatures.push_back(signature_of(image));
  return signatures;
}

const LookAlikePair* find_pair(const std::vector<LookAlikePair>& pairs, uint32_t a, uint32_t b) {
  for (const LookAlikePair& p : pairs)
    if (p.first == a && p.second == b) return &p;
  return nullptr;
}

// The pairs as (first, second, distance, shifted, wide), to compare two
// searches.
std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool, bool>> pair_list(const std::vector<LookAlikePair>& pairs) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, bool, bool>> out;
  for (const LookAlikePair& p : pairs) out.emplace_back(p.first, p.second, p.distance, p.shifted, p.wide);
  return out;
}

// `in` with the pixels of some of its 8 x 8 cells (chosen by `seed`) moved
// to the ramp `rows` rows on, at the same step of it: a picture of two
// ramps.
Image two_ramps(const Image& in, int seed, int rows) {
  Image out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const int cell_x = x * 8 / in.width, cell_y = y * 8 / in.height;
      if ((cell_x * 5 + cell_y * 3 + seed) % 7 < 3) out.at(x, y) = static_cast<uint8_t>((in.at(x, y) + 16 * rows) % 224);
    }
  return out;
}

// The ordinary colour (of the first 224) of the standard palette nearest
// to colour `c`.
uint8_t nearest_ordinary(uint8_t c) {
  const Palette& palette = standard_palette();
  int best = 0;
  long least = -1;
  for (int o = 0; o < 224; ++o) {
    const auto i = static_cast<uint8_t>(o);
    const long dr = palette.red(c) - palette.red(i), dg = palette.green(c) - palette.green(i),
               db = palette.blue(c) - palette.blue(i);
    const long d = dr * dr + dg * dg + db * db;
    if (least < 0 || d < least) {
      least = d;
      best = o;
    }
  }
  return static_cast<uint8_t>(best);
}

TEST(NearSignature, TransformedCopiesAreAlikeAndOtherPicturesAreNot) {
  struct Case {
    const char* name;
    Transform transform;
  };
  const std::vector<Case> cases = {
      {"one step lighter", [](const Image& i) { return shaded(i, 1); }},
      {"two steps darker", [](const Image& i) { return shaded(i, -2); }},
      {"scaled x2", scaled_up},
      {"scaled x1/2", scaled_down},
      {"left-right mirror", [](const Image& i) { return mirrored(i, true); }},
      {"top-bottom mirror", [](const Image& i) { return mirrored(i, false); }},
      {"quarter turn", [](const Image& i) { return mirrored(transposed(i), true); }},
      {"other quarter turn", [](const Image& i) { return mirrored(transposed(i), false); }},
      {"shifted 17, 5", [](const Image& i) { return shifted(i, 17, 5); }},
      {"shifted 40, 33", [](const Image& i) { return shifted(i, 40, 33); }},
      {"2% of pixels retouched", [](const Image& i) { return retouched(i, 50); }},
      {"5% of pixels retouched", [](const Image& i) { return retouched(i, 20); }},
      {"a corner of 2% painted over", [](const Image& i) { return cloned(i, 12, 14, 30, 70); }},
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Image original = fixture(seed, 64, 128);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const std::vector<Image> images = {original, c.transform(original)};
      const auto pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, {});
      EXPECT_NE(find_pair(pairs, 0, 1), nullptr);
    }
  }
  std::vector<Image> unrelated;
  for (uint32_t seed = 10; seed < 40; ++seed) unrelated.push_back(fixture(seed));
  // The hashes may propose pictures of one layout; the pixels keep none.
  EXPECT_TRUE(find_look_alike_pairs(signatures_of(unrelated), textures_of(unrelated), {}, pixel_stage(unrelated)).empty());
}

TEST(NearSignature, ShapesAndSizesBoundWhatCanBeOnePicture) {
  // Every texture is reduced to one grid, so a picture stretched to another
  // shape hashes as the original; it is still another texture.
  auto stretched_to_turned_shape = [](const Image& in) {
    Image out = blank(in.height, in.width);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.at(x, y) = in.at(x * in.width / out.width, y * in.height / out.height);
    return out;
  };
  struct Case {
    const char* name;
    Transform transform;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"transposed (turned and mirrored)", transposed, true},
      {"scaled x2", scaled_up, true},
      {"stretched to the turned shape", stretched_to_turned_shape, false},
      {"scaled x4", [](const Image& i) { return scaled_up(scaled_up(i)); }, false},
  };
  for (uint32_t seed : {4u, 5u}) {
    const Image original = fixture(seed, 64, 128);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const std::vector<Image> images = {original, c.transform(original)};
      const auto pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, {});
      EXPECT_EQ(find_pair(pairs, 0, 1) != nullptr, c.alike);
    }
  }
}

TEST(NearSignature, MirrorsAndTurnsOfTheGridMoveThePlainAndDetailHashes) {
  // On a 64 x 64 texture each grid cell is 2 x 2 pixels, so each pixel
  // symmetry gives exactly the hash transform of the same number: the
  // mirrors of transform & 3, then a transposition for 4..7. The 16 x 16
  // texture keeps its pixels as cells.
  for (const int32_t side : {64, 16}) {
    const Image original = fixture(5, side, side);
    const NearSignature base = signature_of(original);
    for (int t = 0; t < kDihedralTransforms; ++t) {
      SCOPED_TRACE("side " + std::to_string(side) + ", transform " + std::to_string(t));
      Image image = original;
      if (t & 1) image = mirrored(image, true);
      if (t & 2) image = mirrored(image, false);
      if (t >= 4) image = transposed(image);
      const NearSignature moved = signature_of(image);
      EXPECT_EQ(moved.plain_hash, dihedral_hash(base.plain_hash, t));
      EXPECT_EQ(moved.detail_hash, dihedral_detail_hash(base.detail_hash, t));
    }
  }
}

TEST(NearSignature, SmallTexturesHashAsTheirPixelsRepeated) {
  // A side of 16, 8 or 4 pixels is read through summed tables instead of
  // being repeated to 32 cells; both must give the same hashes, so that a
  // small texture matches its copy scaled up exactly.
  for (const int32_t side : {16, 8, 4}) {
    SCOPED_TRACE(side);
    Image image = fixture(12, side, 2 * side);
    Image repeated = image;
    while (repeated.width < 32) repeated = scaled_up(repeated);
    const NearSignature small = signature_of(image);
    const NearSignature big = signature_of(repeated);
    EXPECT_EQ(small.plain_hash, big.plain_hash);
    EXPECT_EQ(small.detail_hash, big.detail_hash);
    EXPECT_EQ(small.fourier_bits(), big.fourier_bits());
  }
}

TEST(NearSignature, CyclicShiftsByWholeCellsKeepTheShiftedHash) {
  // A 32 x 32 texture is its own grid and a 16 x 16 one reads its pixels
  // as cells: every shift moves whole cells. On 64 x 64, even shifts do.
  struct Case {
    int32_t side;
    int dx, dy;
  };
  const Case cases[] = {{32, 1, 0}, {32, 0, 31}, {32, 13, 7}, {16, 5, 11}, {16, 15, 15}, {64, 2, 60}, {64, 38, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + ": " + std::to_string(c.dx) + ", " + std::to_string(c.dy));
    const Image original = fixture(13, c.side, c.side);
    const NearSignature a = signature_of(original);
    const NearSignature b = signature_of(shifted(original, c.dx, c.dy));
    EXPECT_EQ(a.shifted_hash, b.shifted_hash);
    EXPECT_NE(a.plain_hash, b.plain_hash);  // the plain hash alone would miss it
  }
}

TEST(NearSignature, RecolouredCopiesAreAlikeAndMarked) {
  // The same picture in another ramp of the palette, and one shaded two
  // steps lighter: alike with colours that differ. An unrelated picture in
  // the first one's ramp is not alike.
  const Image original = fixture(14);
  Image recoloured = original;
  for (uint8_t& p : recoloured.pixels) p = static_cast<uint8_t>((p & 0x0F) | (((p >> 4) + 3) << 4));
  Image unrelated = fixture(14 + 7 * 5);  // the same ramp, another picture
  const std::vector<Image> images = {original, recoloured, shaded(original, 2), unrelated};
  const auto pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, {});
  for (const uint32_t copy : {1u, 2u}) {
    SCOPED_TRACE(copy);
    const LookAlikePair* pair = find_pair(pairs, 0, copy);
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->colours_differ);
  }
  EXPECT_EQ(find_pair(pairs, 0, 3), nullptr);
}

TEST(NearSignature, FlatTexturesAreAlikeOnlyInCloseColours) {
  // Standard palette: 15 is the lightest grey (235), 14 the next (219),
  // 208 a pure blue.
  Image speckled = blank(64, 64, 15);
  for (std::size_t i = 0; i < speckled.pixels.size(); i += 37) speckled.pixels[i] = 14;
  Image mixed = blank(64, 64, 15);  // mean 227, the greys in a fine checker
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x + y) % 2 == 0) mixed.at(x, y) = 14;
  const std::vector<Image> images = {blank(64, 64, 15), speckled, blank(32, 32, 208), blank(64, 64, 14), mixed,
                                     fixture(7), blank(32, 32, 15), blank(16, 16, 15)};
  const auto signatures = signatures_of(images);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(signatures[i].flat()) << i;
  EXPECT_FALSE(signatures[5].flat());
  const auto pairs = find_look_alike_pairs(signatures, textures_of(images), {}, {});
  EXPECT_NE(find_pair(pairs, 0, 1), nullptr);  // one colour and almost one colour
  EXPECT_NE(find_pair(pairs, 0, 4), nullptr);  // 8 levels apart
  EXPECT_NE(find_pair(pairs, 3, 4), nullptr);
  EXPECT_EQ(find_pair(pairs, 0, 3), nullptr);  // 16 levels apart
  EXPECT_EQ(find_pair(pairs, 0, 2), nullptr);  // white and blue, whose hashes are equal
  EXPECT_EQ(signatures[0].plain_hash, signatures[2].plain_hash);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(find_pair(pairs, i, 5), nullptr) << i;
  // One colour at half the side is alike; at a quarter, another texture.
  EXPECT_NE(find_pair(pairs, 0, 6), nullptr);
  EXPECT_EQ(find_pair(pairs, 0, 7), nullptr);
  NearOptions without_flat_pairs;
  without_flat_pairs.flat_pairs = false;
  const auto groups = form_look_alike_groups(find_look_alike_pairs(signatures, textures_of(images), without_flat_pairs, {}),
                                             textures_of(images), signatures, without_flat_pairs, {});
  for (const LookAlikeGroup& group : groups)
    for (const LookAlikeMember& member : group.members) EXPECT_NE(member.texture, 7u);
}

TEST(NearSignature, AnimationFramesAreNeverAlike) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"+0lava", "+1lava", true},  {"+0lava", "+aLAVA", true},  {"+9slime", "+jslime", true},
      {"+0lava", "lava", false},   {"+0lava", "+0lava2", false}, {"+klava", "+0lava", false},
      {"+0lava", "-0lava", false}, {"+0", "+1", false},
      // The same frame, in any case, is one texture and not two frames.
      {"+0eye", "+0eye", false},   {"+aLAVA", "+Alava", false}, {"+0lava", "+0LAVA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(same_animation(c.a, c.b), c.same);
    EXPECT_EQ(same_animation(c.b, c.a), c.same);
  }
  const Image frame = fixture(8);
  const std::vector<Image> images = {frame, shaded(frame, 1), frame};
  const std::vector<std::string> names = {"+0lava", "+1lava", "lava"};
  NearCallbacks callbacks;
  callbacks.name = [&](uint32_t i) { return std::string_view(names[i]); };
  const auto pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, callbacks);
  EXPECT_EQ(find_pair(pairs, 0, 1), nullptr);
  EXPECT_NE(find_pair(pairs, 0, 2), nullptr);
  EXPECT_NE(find_pair(pairs, 1, 2), nullptr);
  // The same frame retouched in another archive is a look-alike.
  const std::vector<std::string> same_frame = {"+0lava", "+0lava", "+1lava"};
  callbacks.name = [&](uint32_t i) { return std::string_view(same_frame[i]); };
  const auto frame_pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, callbacks);
  EXPECT_NE(find_pair(frame_pairs, 0, 1), nullptr);
  EXPECT_EQ(find_pair(frame_pairs, 0, 2), nullptr);
  EXPECT_EQ(find_pair(frame_pairs, 1, 2), nullptr);
}

TEST(NearSignature, CopiesOfAMipLevelAreReportedAsSuch) {
  Image big = fixture(9);
  big.half = scaled_down(big).pixels;  // its mip level 1
  Image copy = blank(32, 32);
  copy.pixels = big.half;
  const Image other_half = scaled_down(shifted(big, 1, 0));  // alike, not the mip level
  const std::vector<Image> images = {big, copy, other_half};
  const auto pairs = find_look_alike_pairs(signatures_of(images), textures_of(images), {}, {});
  ASSERT_NE(find_pair(pairs, 0, 1), nullptr);
  EXPECT_EQ(find_pair(pairs, 0, 1)->kind, LookAlikeKind::kHalfSize);
  ASSERT_NE(find_pair(pairs, 0, 2), nullptr);
  EXPECT_EQ(find_pair(pairs, 0, 2)->kind, LookAlikeKind::kAlike);
  EXPECT_TRUE(is_mip_copy(copy.pixels.data(), big.half.data(), 32, 32));
  EXPECT_FALSE(is_mip_copy(other_half.pixels.data(), big.half.data(), 32, 32));
}

uint64_t flip_bits(uint64_t hash, int bits, std::mt19937_64& rng) {
  for (int k = 0; k < bits; ++k) hash ^= uint64_t{1} << (rng() % 63 + 1);
  return hash & ~uint64_t{1};
}

TEST(NearGrids, CompareUnderSymmetriesAndShifts) {
  const Image base = fixture(21);
  const NearGrid grid = signature_of(base).grid;
  struct Case {
    const char* what;
    Image other;
    int transform, dx, dy;
    bool close;  // a correlation of at least 0.9
  };
  const Case cases[] = {
      {"itself", base, 0, 0, 0, true},
      {"mirrored left to right, compared mirrored", mirrored(base, true), 1, 0, 0, true},
      {"mirrored left to right, compared as it is", mirrored(base, true), 0, 0, 0, false},
      {"a quarter turn, compared turned", mirrored(transposed(base), true), 6, 0, 0, true},
      {"shifted by two cells, compared shifted", shifted(base, 16, 8), 0, 2, 1, true},
      {"shifted by two cells, compared unshifted", shifted(base, 16, 8), 0, 0, 0, false},
      {"another picture", fixture(22), 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NearGrid other = signature_of(c.other).grid;
    // Either direction of a symmetry of order two is the same comparison.
    int best = -1000;
    for (const int t : {c.transform, c.transform == 5 ? 6 : c.transform == 6 ? 5 : c.transform}) {
      best = std::max(best, compare_grids(grid, other, t, c.dx, c.dy).correlation);
      best = std::max(best, compare_grids(grid, other, t, (kGridSide - c.dx) % kGridSide,
                                          (kGridSide - c.dy) % kGridSide).correlation);
    }
    EXPECT_EQ(best >= 900, c.close) << best;
  }
  // Itself exactly, every cell on its level; a grid without contrast
  // correlates with nothing.
  EXPECT_EQ(compare_grids(grid, grid, 0).correlation, 1000);
  EXPECT_EQ(compare_grids(grid, grid, 0).matching_cells, kGridCells);
  EXPECT_EQ(compare_grids(grid, NearGrid{}, 0).correlation, 0);
}

TEST(NearGroups, TheGridsDecideWhatTheHashesPropose) {
  // Hand-made signatures whose hashes are equal: only the grids tell the
  // pairs apart.
  NearSignature base;
  base.plain_hash = 0x5A3C0FF00F33A5C6ull;
  base.detail_hash = 0x00FF00FF0F0F3333ull;
  base.shifted_hash = kShiftFourierMask;
  base.mean_rgb = {120, 90, 60};
  for (int k = 0; k < kGridCells; ++k) base.grid.set(k, (k * 7 + k / 8) % 16);
  struct Case {
    const char* what;
    int changed_cells;  // cells of the grid set to other levels
    int step;           // by how many levels
    bool alike;
  };
  const Case cases[] = {
      {"the same grid", 0, 0, true},
      {"a few cells retouched", 5, 8, true},
      {"a tenth of the cells retouched", 7, 6, true},
      {"half the cells another picture", 32, 8, false},
      {"every cell another picture", 64, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NearSignature other = base;
    // No shifted copy: every Fourier bit differs, and so does the first
    // quartile (two large pictures of one size, mean colour and quartiles
    // are candidates for a shifted copy whatever their Fourier bits).
    other.shifted_hash = uint64_t{40} << 48;
    for (int k = 0; k < c.changed_cells; ++k) {
      const int cell = (k * 37) % kGridCells;
      other.grid.set(cell, (base.grid.at(cell) + c.step) % 16);
    }
    const std::vector<NearSignature> signatures = {base, other};
    const std::vector<NearTexture> textures = {{1, 64, 64}, {1, 64, 64}};
    EXPECT_EQ(find_look_alike_pairs(signatures, textures, {}, {}).size(), c.alike ? 1u : 0u);
    EXPECT_EQ(find_look_alike_pairs_exhaustive(signatures, textures, {}, {}).size(), c.alike ? 1u : 0u);
  }
}

// Two colours of the standard palette of nearly one luminance that differ
// most in blue.
std::pair<uint8_t, uint8_t> blue_pair() {
  const Palette& palette = standard_palette();
  auto luminance = [&](int c) {
    const auto i = static_cast<uint8_t>(c);
    return (77 * palette.red(i) + 150 * palette.green(i) + 29 * palette.blue(i)) >> 8;
  };
  std::pair<uint8_t, uint8_t> best{0, 0};
  int most = -1;
  for (int a = 0; a < 224; ++a)
    for (int b = 0; b < 224; ++b) {
      const int blue = int{palette.blue(static_cast<uint8_t>(a))} - int{palette.blue(static_cast<uint8_t>(b))};
      if (std::abs(luminance(a) - luminance(b)) <= 1 && blue > most) {
        most = blue;
        best = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
      }
    }
  return best;
}

// Stripes of those two colours, `period` pixels a stripe, across or down.
Image blue_stripes(int period, bool down) {
  const auto [one, two] = blue_pair();
  Image out = blank(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) out.at(x, y) = ((down ? y : x) / period) % 2 == 0 ? one : two;
  return out;
}

TEST(NearSignature, PatternsInColoursLuminanceHardlySeesAreNotFlat) {
  const Palette& palette = standard_palette();
  const auto [one, two] = blue_pair();
  ASSERT_GT(int{palette.blue(one)} - int{palette.blue(two)}, 40);
  const std::vector<Image> images = {blue_stripes(8, false), blue_stripes(8, true), blue_stripes(4, false),
                                     blue_stripes(16, true), blue_stripes(8, false)};
  const std::vector<NearSignature> signatures = signatures_of(images);
  for (const NearSignature& s : signatures) EXPECT_FALSE(s.flat());
  NearOptions options;
  options.flat_pairs = false;
  const auto pairs = find_look_alike_pairs(signatures, textures_of(images), options, {});
  const auto groups = form_look_alike_groups(pairs, textures_of(images), signatures, options, {});
  // Stripes across are stripes down turned; other widths are other
  // pictures, and the copy joins its own pattern only.
  for (const LookAlikeGroup& group : groups)
    for (const LookAlikeMember& member : group.members) {
      EXPECT_NE(member.texture, 2u);
      EXPECT_NE(member.texture, 3u);
    }
  EXPECT_NE(find_pair(pairs, 0, 4), nullptr);
}

// The fixture in another ramp of the palette, each colour moved onto one
// other: a recoloured copy.
Image recoloured(const Image& in, int ramp) {
  Image out = in;
  for (uint8_t& p : out.pixels) p = static_cast<uint8_t>(ramp * 16 + (p & 0x0F));
  return out;
}

// The fixture with every pixel one step up or down its ramp at random, as a
// re-dither leaves it.
Image dithered(const Image& in, uint32_t seed) {
  std::mt19937 rng(seed);
  Image out = in;
  for (uint8_t& p : out.pixels) {
    const int row = p / 16;
    p = static_cast<uint8_t>(std::clamp(p + static_cast<int>(rng() % 3) - 1, row * 16, row * 16 + 15));
  }
  return out;
}

// Checks of `tile` pixels in two ramps, each pixel given a wear of its own
// from the seed: the same layout drawn again differs pixel by pixel.
Image checks(int tile, int first_ramp, int second_ramp, uint32_t seed) {
  std::mt19937 rng(seed);
  Image out = blank(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool odd = (x / tile + y / tile) % 2 == 1;
      out.at(x, y) = static_cast<uint8_t>((odd ? second_ramp : first_ramp) * 16 + 4 + static_cast<int>(rng() % 8));
    }
  return out;
}

TEST(NearPixels, TheLastStageTellsRetouchesAndRecolouringsFromOtherDrawings) {
  const Image base = fixture(31);
  struct Case {
    const char* what;
    Image a, b;
    bool one_drawing;
    bool agree;  // with close mean colours
    bool agree_as_one_drawing;  // when the pair must be one drawing
  };
  const Case cases[] = {
      {"a recoloured copy", base, recoloured(base, 9), true, true, true},
      {"a shaded copy", base, shaded(base, 2), true, true, true},
      {"a mirrored copy", base, mirrored(base, true), true, true, true},
      {"a copy at twice the size", base, scaled_up(base), true, true, true},
      {"a retouched copy", base, cloned(base, 12, 12, 30, 20), true, true, true},
      // Its means over 2 x 2 pixels keep the colours.
      {"a re-dithered copy", base, dithered(base, 5), false, true, true},
      {"checks of one layout drawn twice", checks(8, 2, 5, 1), checks(8, 2, 5, 2), false, false, false},
      {"checks of one layout in other colours, drawn twice", checks(8, 2, 5, 1), checks(8, 9, 11, 2), false, false,
       false},
      {"another picture", base, fixture(32), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    EXPECT_EQ(one_drawing(a, b), c.one_drawing);
    EXPECT_EQ(one_drawing(b, a), c.one_drawing);
    EXPECT_EQ(drawings_agree(a, b, false, false), c.agree) << drawing_error(a, b);
    EXPECT_EQ(drawings_agree(a, b, true, false), c.agree_as_one_drawing);
  }
  // Pixels that could not be read are never one drawing.
  TextureView none = view_of(base);
  none.mip[0] = nullptr;
  EXPECT_FALSE(one_drawing(none, view_of(base)));
}

// The base with something drawn over it in `colour`: lines across every
// `period` rows, a frame `width` pixels wide, or a patch.
Image with_lines(const Image& in, int period, uint8_t colour) {
  Image out = in;
  for (int y = period / 2; y < out.height; y += period)
    for (int x = 0; x < out.width; ++x) out.at(x, y) = colour;
  return out;
}

Image with_frame(const Image& in, int width, uint8_t colour) {
  Image out = in;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      if (x < width || y < width || x >= out.width - width || y >= out.height - width) out.at(x, y) = colour;
  return out;
}

// A plain ground of one ramp with a little grain, and the same with a
// symbol of dots in a far colour over a quarter of it (6% of the pixels).
Image plain_ground(uint32_t seed) {
  std::mt19937 rng(seed);
  Image out = blank(64, 64);
  for (uint8_t& p : out.pixels) p = static_cast<uint8_t>(4 * 16 + 7 + static_cast<int>(rng() % 2));
  return out;
}

Image with_dots(const Image& in, uint8_t colour) {
  Image out = in;
  for (int y = 16; y < 48; y += 2)
    for (int x = 16; x < 48; x += 2) out.at(x, y) = colour;
  return out;
}

TEST(NearPixels, WhereTwoPicturesDifferTellsARetouchFromSomethingDrawnOnTheSame) {
  const Image base = fixture(33);
  const Image ground = plain_ground(3);
  // A display's digit drawn into one patch of the picture: its segments,
  // four pixels thick, in a colour of another ramp.
  Image digit = base;
  for (int k = 0; k < 20; ++k)
    for (int t = 0; t < 4; ++t) {
      for (const int row : {8, 16, 24}) digit.at(8 + k, row + t) = 111;
      for (const int column : {8, 24}) digit.at(column + t, 8 + k) = 111;
    }
  struct Case {
    const char* what;
    Image a, b;
    bool agree;  // whether the pixels take them for one picture, in the same colours or not
  };
  const Case cases[] = {
      {"a tenth painted over in one patch", base, cloned(base, 20, 20, 30, 25), true},
      {"a small patch painted over", base, cloned(base, 6, 6, 30, 25), true},
      {"a tenth painted over from across the edges", base, cloned(base, 20, 20, 50, 55), true},
      {"thin lines drawn across", base, with_lines(base, 8, 0), false},
      {"a frame drawn around", base, with_frame(base, 2, 0), false},
      {"a symbol of dots on a plain ground", ground, with_dots(ground, 15), false},
      {"the same plain ground with its own grain", ground, plain_ground(4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    EXPECT_EQ(drawings_agree(a, b, false, false), c.agree);
    EXPECT_EQ(drawings_agree(a, b, true, false), c.agree);
    EXPECT_EQ(drawings_agree(b, a, true, false), c.agree);
  }
  // As one drawing, a patch must be painted from another part of the
  // picture: a digit drawn as compactly is not, a clone is.
  // (The digit's colours alone would make it one drawing.)
  EXPECT_TRUE(drawing_accepted(drawing_match(coloured_view_of(base), coloured_view_of(digit)), false));
  EXPECT_FALSE(one_drawing(coloured_view_of(base), coloured_view_of(digit)));
  EXPECT_FALSE(one_drawing(coloured_view_of(digit), coloured_view_of(base)));
  EXPECT_TRUE(one_drawing(coloured_view_of(base), coloured_view_of(cloned(base, 20, 20, 50, 55))));
}

// The picture with every pixel whose right neighbour lies in another ramp
// set to the palette colour nearest to the mean of the two (the
// fullbright colours left out), as a scaling or a re-dither softens and
// moves hard edges.
Image softened(const Image& in) {
  const Palette& palette = standard_palette();
  Image out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x + 1 < in.width; ++x) {
      const uint8_t p = in.at(x, y);
      const uint8_t q = in.at(x + 1, y);
      if (p / 16 == q / 16) continue;
      const int r = (palette.red(p) + palette.red(q)) / 2;
      const int g = (palette.green(p) + palette.green(q)) / 2;
      const int b = (palette.blue(p) + palette.blue(q)) / 2;
      int best = 0;
      int best_distance = -1;
      for (int c = 0; c < 224; ++c) {
        const auto i = static_cast<uint8_t>(c);
        const int d = std::abs(r - palette.red(i)) + std::abs(g - palette.green(i)) + std::abs(b - palette.blue(i));
        if (best_distance < 0 || d < best_distance) {
          best_distance = d;
          best = c;
        }
      }
      out.at(x, y) = static_cast<uint8_t>(best);
    }
  return out;
}

TEST(NearPixels, StrongDifferencesOnEdgesBothPicturesShareAreMovedEdges) {
  // Checks of 16 pixels in two far ramps: softened, each 2 x 2 sample
  // beside a border takes a colour between, which differs strongly from
  // the other's mean there, on an edge both pictures have.
  const Image tiles = checks(16, 2, 11, 1);
  const Image ground = plain_ground(3);
  struct Case {
    const char* what;
    Image a, b;
    bool moved;       // some strong differences are taken for moved edges
    bool few_strong;  // at most kBlurredStrong thousandths stay strong
  };
  const Case cases[] = {
      {"hard edges softened", tiles, softened(tiles), true, true},
      {"lines drawn across the checks", tiles, with_lines(tiles, 8, 15), false, false},
      {"a symbol of dots on a plain ground", ground, with_dots(ground, 15), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    const ColourMatch strict = colour_match(a, b, 2);
    const ColourMatch tolerant = colour_match(a, b, 2, true);
    EXPECT_EQ(strict.error, tolerant.error);
    EXPECT_EQ(strict.moved, 0);
    EXPECT_LE(std::abs(tolerant.strong + tolerant.moved - strict.strong), 1);  // each in whole thousandths
    EXPECT_EQ(tolerant.moved > 0, c.moved) << tolerant.moved << " strict " << strict.strong << " error " << strict.error;
    EXPECT_EQ(tolerant.strong <= kBlurredStrong, c.few_strong) << tolerant.strong << " of " << strict.strong;
  }
}

TEST(NearPixels, AReDitheredCopyMayErrMoreOnAPictureOfMoreDetail) {
  // Fine checks of two far ramps, each pixel worn at random: a copy with
  // every pixel moved up to two steps along its ramp errs by more than
  // kLooseBlurredError on means of 2 x 2, within a quarter of the
  // picture's contrast; the same layout in its own wear, drawn again,
  // errs by as much, and its edges are no nearer to the other's.
  struct Case {
    const char* what;
    Image a, b;
    bool agree;
  };
  const Image fine = checks(2, 2, 11, 1);
  const Case cases[] = {
      {"a re-dithered copy of fine checks", fine, dithered(dithered(fine, 5), 6), true},
      {"fine checks of one layout drawn twice", fine, checks(2, 3, 10, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    const ColourMatch blurred = colour_match(a, b, 2, true);
    EXPECT_GT(blurred.error, kLooseBlurredError) << blurred.contrast;
    EXPECT_EQ(drawings_agree(a, b, false, false), c.agree)
        << blurred.error << " contrast " << blurred.contrast << " strong " << blurred.strong;
  }
}

TEST(NearPixels, AFullbrightColourReplacedByItsNearestOrdinaryColourIsNoDifference) {
  // A picture with thin bands of fullbright colours, saved again by a tool
  // that leaves the fullbright colours out: each is replaced by the
  // ordinary colour nearest to it, far from it in these two. Bands of
  // other ordinary colours are another picture.
  const Image ground = fixture(81);
  auto with_bands = [](Image image, uint8_t first, uint8_t others) {
    for (const int from : {10, 40, 50})
      for (int y = from; y < from + 2; ++y)
        for (int x = 0; x < image.width; ++x) image.at(x, y) = from == 10 ? first : others;
    return image;
  };
  const uint8_t light = 251, other_light = 244;
  const Image lit = with_bands(ground, light, other_light);
  struct Case {
    const char* what;
    Image a, b;
    bool agree;
  };
  const Case cases[] = {
      {"every light replaced", lit, with_bands(ground, nearest_ordinary(light), nearest_ordinary(other_light)), true},
      {"every light replaced by another ordinary colour", lit, with_bands(ground, 15, 15), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    // As drawn, the bands differ strongly in thin lines across the picture.
    EXPECT_FALSE(colours_accepted(colour_match(a, b, 1), kDrawingError, kScatteredStrong));
    EXPECT_EQ(drawings_agree(a, b, false, false), c.agree);
    EXPECT_EQ(drawings_agree(b, a, false, false), c.agree);
  }
}

TEST(NearPixels, TheDecisionsOnWhereTheDifferencesLie) {
  // Differences by cell of the 8 x 8: all in one cell, one in sixteen
  // samples of every cell, half of each cell along one row of cells.
  std::array<int32_t, kGridCells> in_cell{};
  in_cell.fill(64);
  std::array<int32_t, kGridCells> one_cell{};
  one_cell[27] = 40;
  std::array<int32_t, kGridCells> everywhere{};
  everywhere.fill(4);
  std::array<int32_t, kGridCells> one_row{};
  for (int x = 0; x < kGridSide; ++x) one_row[static_cast<std::size_t>(3 * kGridSide + x)] = 32;
  const DifferenceSpread in_one = difference_spread(one_cell, in_cell);
  EXPECT_EQ(in_one.dense, 1000);
  EXPECT_EQ(in_one.windowed, 1000);
  const DifferenceSpread spread = difference_spread(everywhere, in_cell);
  EXPECT_EQ(spread.dense, 0);
  EXPECT_EQ(spread.windowed, 250);
  const DifferenceSpread line = difference_spread(one_row, in_cell);
  EXPECT_EQ(line.dense, 1000);
  EXPECT_EQ(line.windowed, 500);
  EXPECT_EQ(difference_spread({}, in_cell).dense, 0);

  struct Case {
    const char* what;
    DrawingMatch match;
    bool small;
    bool accepted;
  };
  auto match = [](int64_t share, int64_t differing, int dense, int windowed, int64_t ground) {
    DrawingMatch m;
    m.share = share;
    m.differing = differing;
    m.ground = ground;
    m.spread = {dense, windowed};
    return m;
  };
  const Case cases[] = {
      {"one drawing", match(1000, 0, 0, 0, 100), false, true},
      {"a few pixels differ", match(900, kScatteredDiffering, 0, 300, 100), false, true},
      {"many pixels differ, spread thin", match(900, 60, 0, 300, 100), false, false},
      {"many pixels differ in dense cells", match(900, 60, kScatteredDense, 300, 100), false, true},
      {"below the share", match(kOneDrawingShare - 1, 20, 0, 300, 100), false, false},
      {"a patch painted over", match(kRetouchShare, 100, kRetouchDense, kRetouchWindowed, 100), false, true},
      {"dense differences in two places", match(kRetouchShare, 100, kRetouchDense, 600, 100), false, false},
      {"below the retouch share", match(kRetouchShare - 1, 100, 1000, 1000, 100), false, false},
      {"two small pictures, a few pixels", match(kSmallDrawingShare, 20, 0, 300, 100), true, true},
      {"two small pictures below their share", match(kSmallDrawingShare - 1, 20, 0, 300, 100), true, false},
      {"two small pictures, a patch", match(kSmallRetouchShare, 100, 1000, 1000, 100), true, true},
      {"two glyphs on one ground", match(kSmallRetouchShare, 100, 1000, 1000, kGlyphGround), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drawing_accepted(c.match, c.small), c.accepted);
  }

  struct ColourCase {
    const char* what;
    int error;
    int64_t strong;
    int dense;
    bool accepted;
  };
  const ColourCase colour_cases[] = {
      {"close colours", kDrawingError, 0, 0, true},
      {"too far", kDrawingError + 1, 0, 0, false},
      {"a few strong differences", 4, kScatteredStrong, 0, true},
      {"strong differences spread thin", 4, kScatteredStrong + 1, 0, false},
      {"strong differences in a patch", 4, 100, kScatteredDense, true},
  };
  for (const ColourCase& c : colour_cases) {
    SCOPED_TRACE(c.what);
    ColourMatch m;
    m.error = c.error;
    m.strong = c.strong;
    m.spread.dense = c.dense;
    EXPECT_EQ(colours_accepted(m, kDrawingError, kScatteredStrong), c.accepted);
  }
}

TEST(NearPixels, ColoursMergeOnlyWhenClose) {
  // A plain ground and the same with a symbol of dots in a far colour:
  // mapped onto the plain picture, the dots' colour would become the
  // ground.
  const Image ground = plain_ground(5);
  const Image dotted = with_dots(ground, 15);
  const Palette& palette = standard_palette();
  const TextureView a = coloured_view_of(ground);
  const TextureView b = coloured_view_of(dotted);
  EXPECT_FALSE(one_drawing(a, b));
  EXPECT_FALSE(one_drawing(b, a));
  // The dots (62 in 1000 of the pixels) count as differences both ways.
  EXPECT_GE(drawing_match(b, a).differing, 50);
  EXPECT_GE(drawing_match(a, b).differing, 50);
  // A shade that runs the end of a ramp into one colour merges close ones.
  const Image base = fixture(34);
  TextureView c = view_of(base);
  const Image darker = shaded(base, -3);
  TextureView d = view_of(darker);
  c.palette = &palette;
  d.palette = &palette;
  EXPECT_TRUE(one_drawing(c, d));
  EXPECT_TRUE(one_drawing(d, c));
}

TEST(NearGroups, SmallRetouchedPicturesAreProposedAndGlyphsAreNot) {
  // A small picture and a version with a corner of it painted over; two
  // glyphs on one ground that differ in one stroke.
  const Image small = fixture(35, 16, 16);
  Image glyph = blank(16, 16, 100);
  for (int k = 3; k < 13; ++k) {
    glyph.at(4, k) = 15;
    glyph.at(11, k) = 15;
    glyph.at(k, 3) = 15;
    glyph.at(k, 12) = 15;
  }
  Image other_glyph = glyph;
  for (int k = 4; k < 12; ++k) other_glyph.at(k, 8) = 15;
  const std::vector<Image> images = {small, cloned(small, 3, 3, 8, 8), glyph, other_glyph};
  const std::vector<NearSignature> signatures = signatures_of(images);
  const std::vector<NearTexture> textures = textures_of(images);
  const PairJudgement retouch = judge_pair(signatures[0], textures[0], signatures[1], textures[1], {});
  EXPECT_TRUE(retouch.proposed);
  const auto pairs = find_look_alike_pairs(signatures, textures, {}, pixel_stage(images));
  EXPECT_NE(find_pair(pairs, 0, 1), nullptr);
  EXPECT_EQ(find_pair(pairs, 2, 3), nullptr);
  EXPECT_EQ(pairs.size(), 1u);
}

TEST(NearPixels, ShiftedCopiesAreFoundAtTheirShift) {
  struct Case {
    const char* what;
    Image a, b;
    bool shifted;
  };
  const Image small = fixture(51);
  const Image large = fixture(52, 128, 128);
  // Two glyphs on one wide ground, which share most of their pixels under
  // a shift because most of both is ground: a bar and a cross.
  Image bar = blank(16, 16, 100), cross = blank(16, 16, 100);
  for (int k = 2; k < 14; ++k)
    for (int w = 6; w < 9; ++w) {
      bar.at(k, w) = 15;
      cross.at(k, w) = 15;
      cross.at(w, k) = 15;
    }
  const Case cases[] = {
      {"a glyph shifted", bar, shifted(bar, 5, 3), true},
      {"two glyphs on one ground", bar, cross, false},
      {"a small texture shifted", small, shifted(small, 17, 40), true},
      {"a large texture shifted", large, shifted(large, 45, 99), true},
      {"a large texture shifted and retouched", large, cloned(shifted(large, 3, 70), 20, 20, 64, 64), true},
      {"another picture of the size", large, fixture(53, 128, 128), false},
      {"another size", small, large, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextureView a = coloured_view_of(c.a);
    const TextureView b = coloured_view_of(c.b);
    EXPECT_EQ(shifted_drawing(a, b), c.shifted);
    EXPECT_EQ(drawings_agree(a, b, false, true), c.shifted);
  }
  // Proposed by size and colours alone, a pair must be the same shifted
  // nearly everywhere: a frame and its ground with a mark drawn in two
  // places keep most of their pixels in place.
  Image framed = fixture(54, 32, 32);
  for (int k = 0; k < 32; ++k) {
    framed.at(k, 0) = framed.at(0, k) = framed.at(k, 31) = framed.at(31, k) = 20;
  }
  Image mark_up = framed, mark_down = framed;
  for (int y = 0; y < 6; ++y)
    for (int x = 12; x < 12 + 6 - y; ++x) {
      mark_up.at(x, 6 + y) = 120;
      mark_down.at(x, 25 - y) = 120;
    }
  struct Strict {
    const char* what;
    Image a, b;
    bool agree;
  };
  const Strict strict[] = {
      {"a large texture shifted", large, shifted(large, 45, 99), true},
      {"a small texture shifted", small, shifted(small, 17, 40), true},
      {"a mark drawn in two places of one frame", mark_up, mark_down, false},
  };
  for (const Strict& c : strict) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drawings_agree(coloured_view_of(c.a), coloured_view_of(c.b), true, true), c.agree);
  }
  EXPECT_TRUE(shifted_drawing(coloured_view_of(mark_up), coloured_view_of(mark_down)));
}

TEST(NearSignature, TheRampHashKeepsAShadeAlongTheRamps) {
  // A picture of two ramps: the pixels of three cells in seven lie in a
  // ramp three rows on.
  const Image picture = two_ramps(fixture(71), 0, 3);
  const NearSignature s = signature_of(picture);
  ASSERT_GE(sign_edges(s.ramp_hash), kBusySignEdges);
  struct Case {
    const char* what;
    Image other;
    bool same;
  };
  const Case cases[] = {
      {"lighter by two steps", shaded(picture, 2), true},
      {"darker by one step", shaded(picture, -1), true},
      {"the other ramp in other cells", two_ramps(fixture(71), 4, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signature_of(c.other).ramp_hash == s.ramp_hash, c.same);
  }
  // One ramp, or a small texture, has none.
  EXPECT_EQ(signature_of(fixture(71)).ramp_hash, 0u);
  EXPECT_EQ(signature_of(two_ramps(fixture(72, 16, 16), 0, 3)).ramp_hash, 0u);
}

TEST(NearGroups, AShadeAlongTheRampsIsProposedByItsRampHash) {
  // Three ramps of unlike brightness, each clamped at its own end: the
  // shade moves the luminance of each ramp its own way.
  const Image picture = two_ramps(two_ramps(fixture(73), 0, 4), 2, 5);
  const std::vector<Image> images = {picture, shaded(picture, 2), fixture(74)};
  const std::vector<NearSignature> signatures = signatures_of(images);
  const std::vector<NearTexture> textures = textures_of(images);
  const NearCallbacks pixels = pixel_stage(images);
  const auto pairs = find_look_alike_pairs(signatures, textures, {}, pixels);
  EXPECT_NE(find_pair(pairs, 0, 1), nullptr);
  EXPECT_EQ(find_pair(pairs, 0, 2), nullptr);
  EXPECT_EQ(pair_list(pairs), pair_list(find_look_alike_pairs_exhaustive(signatures, textures, {}, pixels)));
  // Its ramp hash alone proposes it, within the distance.
  NearSignature far = signatures[1];
  far.plain_hash = ~signatures[0].plain_hash;
  far.detail_hash = ~signatures[0].detail_hash;
  const PairJudgement j = judge_pair(signatures[0], textures[0], far, textures[1], {});
  EXPECT_TRUE(j.proposed);
  EXPECT_TRUE(j.wide);
}

TEST(NearGroups, LargePicturesOfOneSizeAndColoursAreShiftCandidates) {
  // Hand-made signatures whose plain, block and Fourier bits are far
  // apart, each picture's its own: only their sizes, mean colours and
  // quartiles can propose them, and the pixels decide.
  const Image large = fixture(75, 128, 128);
  const Image small = fixture(76, 16, 16);
  struct Case {
    const char* what;
    std::vector<Image> images;
    int quartile_step;  // added to the first quartile of every picture past the first
    std::size_t pairs;
  };
  std::vector<Image> crowd;
  for (uint32_t k = 0; k <= kMostAlonePartners + 1; ++k) crowd.push_back(shifted(large, 5 * static_cast<int>(k), 3));
  const Case cases[] = {
      {"a large picture shifted", {large, shifted(large, 37, 81)}, 0, 1},
      {"the same, other quartiles", {large, shifted(large, 37, 81)}, kShiftColourDistance + 1, 0},
      {"a small picture shifted", {small, shifted(small, 5, 9)}, 0, 0},
      {"a large picture and another of its size", {large, fixture(77, 128, 128)}, 0, 0},
      {"more pictures of one size and colours than a texture keeps", crowd, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NearSignature> signatures = signatures_of(c.images);
    for (std::size_t k = 1; k < signatures.size(); ++k) {
      NearSignature& s = signatures[k];
      // Bits of k's own, about half of them unlike another picture's.
      uint64_t own = (k - 1) * 0x9E3779B97F4A7C15ull;
      own = (own ^ (own >> 31)) * 0xBF58476D1CE4E5B9ull;
      own ^= own >> 29;
      s.plain_hash = ~signatures[0].plain_hash ^ own;
      s.detail_hash = ~signatures[0].detail_hash ^ std::rotl(own, 21);
      s.ramp_hash = 0;
      s.mean_rgb = signatures[0].mean_rgb;
      const uint64_t quartiles = (signatures[0].shifted_hash & ~kShiftFourierMask) + (uint64_t(c.quartile_step) << 48);
      s.shifted_hash = ((~signatures[0].shifted_hash ^ std::rotl(own, 42)) & kShiftFourierMask) | quartiles;
      // The grids agree shifted by whole cells, and their signs as drawn
      // differ.
      for (int cell = 0; cell < kGridCells; ++cell)
        s.grid.set(cell, signatures[0].grid.at(((cell / kGridSide + 3) % kGridSide) * kGridSide + (cell + 2) % kGridSide));
    }
    const std::vector<NearTexture> textures = textures_of(c.images);
    const NearCallbacks pixels = pixel_stage(c.images);
    const auto pairs = find_look_alike_pairs(signatures, textures, {}, pixels);
    std::size_t shifted_pairs = 0;
    for (const LookAlikePair& p : pairs) {
      EXPECT_TRUE(p.shifted && p.wide);
      ++shifted_pairs;
    }
    EXPECT_EQ(shifted_pairs, c.pairs);
    EXPECT_EQ(pair_list(pairs), pair_list(find_look_alike_pairs_exhaustive(signatures, textures, {}, pixels)));
  }
}

TEST(NearGroups, APairStandsWhenAnyOfItsProposalsPassesItsOwnTest) {
  // A shifted copy whose hashes as drawn are made those of its original:
  // the search as drawn proposes it first, on a test its pixels fail, and
  // the shifted hashes propose it too.
  const Image large = fixture(78, 128, 128);
  const std::vector<Image> images = {large, shifted(large, 37, 81)};
  std::vector<NearSignature> signatures = signatures_of(images);
  signatures[1].plain_hash = signatures[0].plain_hash;
  signatures[1].detail_hash = signatures[0].detail_hash;
  signatures[1].grid = signatures[0].grid;
  const std::vector<NearTexture> textures = textures_of(images);
  const NearCallbacks pixels = pixel_stage(images);
  struct Case {
    const char* what;
    bool shifted_hashes_close;
    bool found;
  };
  const Case cases[] = {
      {"also proposed by its shifted hashes", true, true},
      {"proposed as drawn only", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NearSignature> these = signatures;
    const uint64_t quartiles = signatures[0].shifted_hash & ~kShiftFourierMask;
    const uint64_t fourier = c.shifted_hashes_close ? signatures[0].shifted_hash : ~signatures[0].shifted_hash;
    these[1].shifted_hash = (fourier & kShiftFourierMask) | quartiles;
    // Without its shifted hashes, its mean colour is moved past what a
    // shifted copy keeps, so that its size and colours do not propose it
    // either.
    if (!c.shifted_hashes_close) these[1].mean_rgb[0] += kShiftColourDistance + 1;
    const auto pairs = find_look_alike_pairs(these, textures, {}, pixels);
    const LookAlikePair* p = find_pair(pairs, 0, 1);
    EXPECT_EQ(p != nullptr, c.found);
    if (p != nullptr) {
      EXPECT_TRUE(p->shifted);
    }
    EXPECT_EQ(pair_list(pairs), pair_list(find_look_alike_pairs_exhaustive(these, textures, {}, pixels)));
  }
}

TEST(NearGroups, ATextureCrowdedByItsRampHashKeepsItsOtherPartners) {
  // Pictures 0 and 1 share their block hash only; every picture's ramp
  // hash is within two bits of every other's, more partners than a texture
  // keeps. The ramp pairs are dropped, the block hash's pair stands.
  std::vector<Image> images;
  for (uint32_t k = 0; k < kMostAlonePartners + 4; ++k) images.push_back(fixture(200 + k));
  std::vector<NearSignature> signatures = signatures_of(images);
  constexpr uint64_t kRamp = 0xF0F0F0F00F0F0F0Full;
  ASSERT_GE(sign_edges(kRamp), kBusySignEdges);
  for (std::size_t k = 0; k < signatures.size(); ++k) signatures[k].ramp_hash = kRamp ^ (uint64_t{1} << k);
  signatures[1].detail_hash = signatures[0].detail_hash;
  signatures[1].plain_hash = ~signatures[0].plain_hash;
  signatures[1].grid = signatures[0].grid;
  signatures[1].mean_rgb = signatures[0].mean_rgb;
  const std::vector<NearTexture> textures = textures_of(images);
  const auto pairs = find_look_alike_pairs(signatures, textures, {}, {});
  EXPECT_EQ(pair_list(pairs), pair_list(find_look_alike_pairs_exhaustive(signatures, textures, {}, {})));
  ASSERT_NE(find_pair(pairs, 0, 1), nullptr);
  EXPECT_TRUE(find_pair(pairs, 0, 1)->wide);
  for (const LookAlikePair& p : pairs) EXPECT_TRUE(p.first == 0 && p.second == 1) << p.first << " " << p.second;
}

TEST(NearGroups, PairsThePixelsRejectAreDropped) {
  const std::vector<Image> images = {fixture(41), shaded(fixture(41), 1), fixture(41)};
  const std::vector<NearSignature> signatures = signatures_of(images);
  NearCallbacks callbacks;
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool, bool) {
    asked.push_back({a, b});
    return a != 1 && b != 1;
  };
  const auto pairs = find_look_alike_pairs(signatures, textures_of(images), {}, callbacks);
  EXPECT_EQ(find_pair(pairs, 0, 1), nullptr);
  EXPECT_EQ(find_pair(pairs, 1, 2), nullptr);
  EXPECT_NE(find_pair(pairs, 0, 2), nullptr);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 1}, {0, 2}, {1, 2}};
  EXPECT_EQ(asked, expected);
}

TEST(NearGroups, TheLeadersPairsAloneAreConfirmedOnThePixels) {
  // A family of versions of one picture, each retouched in its own place,
  // and one that the pixels reject: the groups are those of the confirmed
  // pairs, and only pairs of a leader are asked about.
  const Image base = fixture(61);
  std::vector<Image> images;
  for (int k = 0; k < 12; ++k) images.push_back(cloned(base, 4, 4, 3 * k + 1, 2 * k + 5));
  const std::vector<NearSignature> signatures = signatures_of(images);
  const std::vector<NearTexture> textures = textures_of(images);
  uint64_t asked = 0;
  NearCallbacks callbacks;
  callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool, bool) {
    ++asked;
    return a != 7 && b != 7;
  };
  const std::vector<LookAlikeGroup> lazy = find_look_alikes(signatures, textures, {}, callbacks);
  const uint64_t lazy_asked = asked;
  const std::vector<LookAlikeGroup> eager =
      form_look_alike_groups(find_look_alike_pairs(signatures, textures, {}, callbacks), textures);
  ASSERT_EQ(lazy.size(), eager.size());
  for (std::size_t g = 0; g < lazy.size(); ++g) {
    ASSERT_EQ(lazy[g].members.size(), eager[g].members.size());
    for (std::size_t m = 0; m < lazy[g].members.size(); ++m)
      EXPECT_EQ(lazy[g].members[m].texture, eager[g].members[m].texture);
  }
  ASSERT_EQ(lazy.size(), 1u);
  EXPECT_EQ(lazy[0].members.size(), 11u);
  // The leader's eleven pairs; every pair of the family would be 66.
  EXPECT_LE(lazy_asked, 11u);
  EXPECT_GT(asked - lazy_asked, 11u);
}

TEST(NearIndex, FindsWhatComparingEveryPairFinds) {
  // Random hashes with planted copies at every distance up to 15, some of
  // them mirrored or turned, and a cluster of equal pieces that crowds one
  // bucket.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> hashes;
  std::vector<int> planted(16, 0);
  for (int i = 0; i < 1500; ++i) {
    const uint64_t base = rng() & ~uint64_t{1};
    hashes.push_back(base);
    if (i % 3 == 0) {
      const uint64_t near = flip_bits(base, i % 16, rng);
      ++planted[static_cast<std::size_t>(std::popcount(near ^ base))];
      hashes.push_back(dihedral_hash(near, i % kDihedralTransforms));
    }
    if (i % 50 == 0) hashes.push_back((base & 0xFFFF) | (rng() & ~uint64_t{0xFFFF}));
  }
  std::vector<uint32_t> members;
  for (uint32_t i = 0; i < hashes.size(); i += (i % 97 == 5 ? 2u : 1u)) members.push_back(i);  // a few left out
  for (const int transforms : {1, kDihedralTransforms})
    for (const int distance : {0, 4, 7, 11, 15}) {
      SCOPED_TRACE("transforms " + std::to_string(transforms) + ", distance " + std::to_string(distance));
      const HashSearch search{&hashes, &members, dihedral_hash, transforms, distance};
      const auto every = find_near_pairs_exhaustive(search);
      EXPECT_EQ(find_near_pairs(search, 1), every);
      EXPECT_EQ(find_near_pairs(search, 4), every);
      int within = 0;
      for (int d = 0; d <= distance; ++d) within += planted[static_cast<std::size_t>(d)];
      // Nearly all planted pairs are members (a few were left out).
      if (transforms == kDihedralTransforms) {
        EXPECT_GE(every.size(), static_cast<std::size_t>(within * 95 / 100));
      }
    }
}

TEST(NearIndex, EveryShapeOfSearchFindsWhatComparingEveryPairFinds) {
  // Joined hashes (the plain and the block hash of the small pictures), a
  // hash of 48 bits, querying a part of the members only, and the widths of
  // piece a collection of millions gets, each against every pair compared.
  std::mt19937_64 rng(7);
  std::vector<uint64_t> first, second;
  // A plain hash has 63 bits: bit 63 stays 0, and the symmetries keep it so.
  constexpr uint64_t kPlainBits = ~uint64_t{0} >> 1;
  for (int i = 0; i < 1200; ++i) {
    const uint64_t a = rng() & kPlainBits;
    const uint64_t b = rng();
    first.push_back(a);
    second.push_back(b);
    if (i % 2 == 0) {
      // A near copy: bits of either hash flipped, then one symmetry of both.
      const int t = i % kDihedralTransforms;
      first.push_back(dihedral_hash(flip_bits(a, i % 9, rng) & kPlainBits, t));
      second.push_back(dihedral_detail_hash(b ^ (uint64_t{1} << (i % 64)) ^ (uint64_t{1} << (i * 7 % 64)), t));
    }
  }
  std::vector<uint32_t> members, queries;
  for (uint32_t i = 0; i < first.size(); ++i) {
    members.push_back(i);
    if (i % 3 == 1) queries.push_back(i);  // the near copies, which follow their originals
  }
  auto detail = [](uint64_t h, int t) { return dihedral_detail_hash(h, t); };
  struct Shape {
    const char* name;
    int distance;
    bool joined;
    bool some_queries;
    int bits;
    int pieces;
  };
  const Shape shapes[] = {
      {"joined", 6, true, false, 64, 0},           {"joined, wide", 13, true, false, 64, 0},
      {"joined, 7 exact pieces", 6, true, false, 64, 7}, {"some queries", 7, false, true, 64, 0},
      {"joined, some queries", 9, true, true, 64, 0}, {"48 bits", 5, false, false, 48, 0},
      {"48 bits, 3 pieces", 5, false, false, 48, 3},  {"3 pieces of 22 bits", 7, false, false, 64, 3},
      {"3 pieces, some queries", 8, false, true, 64, 3},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    HashSearch search{&first, &members, dihedral_hash, kDihedralTransforms, shape.distance};
    if (shape.some_queries) search.queries = &queries;
    search.bits = shape.bits;
    search.pieces = shape.pieces;
    if (shape.joined) {
      search.second_hashes = &second;
      search.second_transform = +detail;
    }
    const auto every = find_near_pairs_exhaustive(search);
    EXPECT_EQ(find_near_pairs(search, 1), every);
    EXPECT_EQ(find_near_pairs(search, 3), every);
    // The planted copies are found: the search is not empty by accident.
    EXPECT_GE(every.size(), shape.some_queries ? 50u : 150u);
    if (shape.some_queries) {
      for (const NearPair& p : every) ASSERT_TRUE(p.first % 3 == 1 || p.second % 3 == 1);
    }
  }
}

TEST(NearGroups, FlatTexturesGroupedAsTheyAreFormedAsByTheirPairs) {
  // Many flat textures of a few close colours (the pairs of which grow with
  // the square of their number), a copy of a mip level between two of
  // them, structured pairs beside them, excluded pairs and animation
  // frames: grouping the flat ones from their colours as the groups are
  // formed gives the groups their pairs give, in every scope.
  std::mt19937 rng(5);
  std::vector<NearSignature> signatures;
  std::vector<NearTexture> textures;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 400; ++i) {
    NearSignature s;
    if (i % 5 == 4) {
      s.plain_hash = (i / 10) * 0x9E3779B97F4A7C15ull >> 1;  // pairs of equal hashes
      s.detail_hash = (i / 10) * 0xC2B2AE3D27D4EB4Full;
    } else {
      s.flags = kSignatureFlat;
      const int base = static_cast<int>(rng() % 3) * 20;
      for (std::size_t k = 0; k < 3; ++k) s.mean_rgb[k] = static_cast<uint8_t>(100 + base + static_cast<int>(rng() % 9));
    }
    signatures.push_back(s);
    textures.push_back({1 + i % 3, i % 4 == 0 ? 64 : 32, 32});
    names.push_back(i % 11 == 0 ? "+" + std::to_string(i % 2) + "lava" : "t" + std::to_string(i));
  }
  // Flat textures 1 and 2, of one colour, lead first: 2 is a half-size copy
  // of 1.
  textures[1] = {1, 128, 128};
  textures[2] = {1, 64, 64};
  signatures[2].mean_rgb = signatures[1].mean_rgb;
  NearCallbacks callbacks;
  callbacks.name = [&](uint32_t i) { return std::string_view(names[i]); };
  callbacks.excluded = [](uint32_t a, uint32_t b) { return (a + b) % 7 == 0; };
  auto flattened = [](const std::vector<LookAlikeGroup>& groups) {
    std::vector<std::tuple<std::size_t, uint32_t, uint32_t, int>> out;
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const LookAlikeMember& m : groups[g].members)
        out.emplace_back(g, m.texture, m.distance, static_cast<int>(m.kind));
    return out;
  };
  for (const PairScope scope : {PairScope::kAll, PairScope::kAcrossArchives, PairScope::kInsideArchives}) {
    SCOPED_TRACE(static_cast<int>(scope));
    NearOptions with;
    with.scope = scope;
    NearOptions without = with;
    without.flat_pairs = false;
    // A copy of a mip level between flat textures 1 and 2, as the run adds.
    const LookAlikePair copy{1, 2, 0, false, false, LookAlikeKind::kHalfSize};
    auto by_pairs = find_look_alike_pairs(signatures, textures, with, callbacks);
    auto by_colours = find_look_alike_pairs(signatures, textures, without, callbacks);
    EXPECT_LT(by_colours.size() * 4, by_pairs.size());
    for (auto* pairs : {&by_pairs, &by_colours}) {
      std::erase_if(*pairs, [](const LookAlikePair& p) { return p.first == 1 && p.second == 2; });
      pairs->push_back(copy);
      std::sort(pairs->begin(), pairs->end(), [](const LookAlikePair& a, const LookAlikePair& b) {
        return std::tie(a.first, a.second) < std::tie(b.first, b.second);
      });
    }
    const auto expected = form_look_alike_groups(by_pairs, textures);
    const auto got = form_look_alike_groups(by_colours, textures, signatures, without, callbacks);
    EXPECT_GE(expected.size(), 4u);
    EXPECT_EQ(flattened(got), flattened(expected));
  }
}

TEST(NearGroups, MembersAreWithinReachOfTheirLeaderNotByChains) {
  // 0 - 1 - 2 is a chain: 2 is not alike to 0. Texture 1 has the most
  // pixels, so it leads 0 and 2; then 3 (larger than 4) leads 4, and the
  // lone pair 5 - 6 of equal sizes is led by 5, the first loaded.
  const std::vector<NearTexture> textures = {{1, 64, 64}, {1, 128, 128}, {1, 64, 64}, {2, 64, 64},
                                             {2, 32, 32}, {1, 16, 16},   {2, 16, 16}};
  std::vector<LookAlikePair> pairs = {{0, 1, 3, false, false, LookAlikeKind::kAlike},
                                      {1, 2, 5, true, false, LookAlikeKind::kAlike},
                                      {2, 3, 2, false, true, LookAlikeKind::kAlike},
                                      {3, 4, 1, false, false, LookAlikeKind::kHalfSize},
                                      {5, 6, 0, false, false, LookAlikeKind::kAlike}};
  const auto groups = form_look_alike_groups(pairs, textures);
  ASSERT_EQ(groups.size(), 3u);
  auto members_of = [](const LookAlikeGroup& g) {
    std::vector<uint32_t> out;
    for (const LookAlikeMember& m : g.members) out.push_back(m.texture);
    return out;
  };
  EXPECT_EQ(members_of(groups[0]), (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(groups[0].members[2].distance, 5u);
  EXPECT_TRUE(groups[0].members[2].colours_differ);
  EXPECT_EQ(members_of(groups[1]), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(groups[1].members[1].kind, LookAlikeKind::kHalfSize);
  EXPECT_EQ(members_of(groups[2]), (std::vector<uint32_t>{5, 6}));
}

TEST(NearGroups, ScopeAndExcludedPairs) {
  const Image a = fixture(11);
  const std::vector<Image> images = {a, shaded(a, 1), a, mirrored(a, true)};
  std::vector<NearTexture> textures = textures_of(images);
  textures[2].archive = 2;
  textures[3].archive = 2;
  const auto signatures = signatures_of(images);
  auto pair_list = [&](PairScope scope, const NearCallbacks& callbacks) {
    NearOptions options;
    options.scope = scope;
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const LookAlikePair& p : find_look_alike_pairs(signatures, textures, options, callbacks))
      out.emplace_back(p.first, p.second);
    return out;
  };
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(pair_list(PairScope::kAll, {}), (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_EQ(pair_list(PairScope::kAcrossArchives, {}), (Pairs{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
  EXPECT_EQ(pair_list(PairScope::kInsideArchives, {}), (Pairs{{0, 1}, {2, 3}}));
  NearCallbacks identical;  // 0 and 2 are byte-identical: already reported
  identical.excluded = [](uint32_t x, uint32_t y) { return x == 0 && y == 2; };
  EXPECT_EQ(pair_list(PairScope::kAll, identical), (Pairs{{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
}

TEST(NearGroups, AHashManyPicturesShareProposesNoPairOnItsOwn) {
  // Pictures whose block hashes are one busy pattern while their plain
  // hashes lie far apart: each pair is proposed by the block hash alone.
  // Up to kMostAlonePartners partners a picture keeps them all; one more
  // and the crowd keeps none, in the index and in the search of every pair.
  std::mt19937_64 rng(7);
  NearSignature base;
  base.detail_hash = 0x00FF00FF0F0F3333ull;
  base.mean_rgb = {120, 90, 60};
  ASSERT_GE(sign_edges(base.detail_hash), kBusySignEdges);
  for (int k = 0; k < kGridCells; ++k) base.grid.set(k, (k % kGridSide) * 2);  // a ramp: signs with few edges
  ASSERT_LT(sign_edges(grid_signs(base.grid)), kBusySignEdges);
  for (const uint32_t crowd : {kMostAlonePartners + 1, kMostAlonePartners + 2}) {
    SCOPED_TRACE(std::to_string(crowd) + " pictures");
    std::vector<NearSignature> signatures;
    for (uint32_t i = 0; i < crowd; ++i) {
      NearSignature s = base;
      s.plain_hash = rng() & ~(uint64_t{1} << 63);
      s.shifted_hash = rng() & kShiftFourierMask;
      signatures.push_back(s);
    }
    const std::vector<NearTexture> textures(crowd, NearTexture{1, 64, 64});
    const auto pairs = find_look_alike_pairs(signatures, textures, {}, {});
    const std::size_t all = std::size_t{crowd} * (crowd - 1) / 2;
    EXPECT_EQ(pairs.size(), crowd - 1 <= kMostAlonePartners ? all : 0u);
    for (const LookAlikePair& p : pairs) EXPECT_TRUE(p.wide);
    EXPECT_EQ(find_look_alike_pairs_exhaustive(signatures, textures, {}, {}).size(), pairs.size());
  }
}

TEST(NearGroups, DistanceIsTheLeastOfTheBlockAndThePlainOnlyMeasures) {
  // Hand-made signatures of structured 64 x 64 textures of one colour:
  // the block pairs count plain + detail bits, the plain hash alone counts
  // kPlainOnlyWeight per bit plus kPlainOnlyBase, and the smaller wins.
  // A mirror of both hashes must not change the distance.
  // Block hashes alone count as drawn only: `turned` is the distance under
  // a mirror or a turn, 0 for no pair.
  struct Case {
    int plain_bits, detail_bits;
    uint32_t distance, turned;
  };
  const auto plain_only = static_cast<uint32_t>(std::min(7, kPlainOnlyWeight + kPlainOnlyBase));
  const Case cases[] = {
      {0, 6, static_cast<uint32_t>(kPlainOnlyBase), static_cast<uint32_t>(kPlainOnlyBase)},
      {1, 6, plain_only, plain_only},
      {3, 2, 5, 5},
      {4, 6, 10, 10},
      {5, 0, 5, 5},
      // Block hashes past kBlockDistanceLimit count alone, plus
      // kBlockOnlyBase: the pair is then wide.
      {9, 9, static_cast<uint32_t>(9 + kBlockOnlyBase), 0},
      {12, 3, static_cast<uint32_t>(3 + kBlockOnlyBase), 15},
  };
  NearSignature base;
  base.plain_hash = 0x5A3C0FF00F33A5C6ull & ~(uint64_t{1} << 63);
  base.detail_hash = 0x00FF00FF0F0F3333ull;
  base.mean_rgb = {120, 90, 60};
  ASSERT_GE(sign_edges(base.detail_hash), kBusySignEdges);
  // One picture grid under every symmetry, so that the grids confirm what
  // the hashes propose; only its four middle cells stand above the mean,
  // too few edges for its signs to propose a pair.
  for (int k = 0; k < kGridCells; ++k) {
    const int x = k % kGridSide, y = k / kGridSide;
    const int from_edge = std::min(x, kGridSide - 1 - x) + std::min(y, kGridSide - 1 - y);
    base.grid.set(k, from_edge == 6 ? 15 : from_edge);
  }
  ASSERT_LT(sign_edges(grid_signs(base.grid)), kBusySignEdges);
  for (const Case& c : cases) {
    for (const int t : {0, 1, 6}) {
      SCOPED_TRACE("plain " + std::to_string(c.plain_bits) + ", detail " + std::to_string(c.detail_bits) +
                   ", transform " + std::to_string(t));
      NearSignature other = base;
      for (int k = 0; k < c.plain_bits; ++k) other.plain_hash ^= uint64_t{1} << (5 * k + 1);
      for (int k = 0; k < c.detail_bits; ++k) other.detail_hash ^= uint64_t{1} << (7 * k + 3);
      other.plain_hash = dihedral_hash(other.plain_hash, t);
      other.detail_hash = dihedral_detail_hash(other.detail_hash, t);
      // Not a shifted copy: every Fourier bit and the first quartile differ.
      other.shifted_hash = kShiftFourierMask | (uint64_t{40} << 48);
      const std::vector<NearSignature> signatures = {base, other};
      const std::vector<NearTexture> textures = {{1, 64, 64}, {1, 64, 64}};
      const auto pairs = find_look_alike_pairs(signatures, textures, {}, {});
      const uint32_t distance = t == 0 ? c.distance : c.turned;
      if (distance == 0) {
        EXPECT_TRUE(pairs.empty());
        EXPECT_TRUE(find_look_alike_pairs_exhaustive(signatures, textures, {}, {}).empty());
        continue;
      }
      ASSERT_EQ(pairs.size(), 1u);
      EXPECT_EQ(pairs[0].distance, distance);
      EXPECT_EQ(pairs[0].wide, c.detail_bits > kBlockDistanceLimit);
      const auto every = find_look_alike_pairs_exhaustive(signatures, textures, {}, {});
      ASSERT_EQ(every.size(), 1u);
      EXPECT_EQ(every[0].distance, distance);
    }
  }
}

TEST(NearGroups, SameResultsOnOneThreadOrMany) {
  std::vector<Image> images;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const Image image = fixture(seed % 60, 64 << (seed % 2), 64);
    images.push_back(seed % 3 == 0 ? shaded(image, 1) : image);
  }
  auto fetch = [&](uint32_t i) { return view_of(images[i]); };
  const auto one = compute_signatures(static_cast<uint32_t>(images.size()), fetch, standard_palette(), 1);
  const auto many = compute_signatures(static_cast<uint32_t>(images.size()), fetch, standard_palette(), 6);
  ASSERT_EQ(one.size(), images.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(std::memcmp(&one[i], &many[i], sizeof(NearSignature)), 0) << i;
    EXPECT_EQ(std::memcmp(&one[i], &signatures_of({images[i]})[0], sizeof(NearSignature)), 0) << i;
  }
  const auto textures = textures_of(images);
  NearOptions single;
  NearOptions threaded;
  threaded.threads = 4;
  const auto groups_one = find_look_alikes(one, textures, single, {});
  const auto groups_many = find_look_alikes(many, textures, threaded, {});
  ASSERT_EQ(groups_one.size(), groups_many.size());
  EXPECT_GE(groups_one.size(), 50u);
  for (std::size_t g = 0; g < groups_one.size(); ++g) {
    ASSERT_EQ(groups_one[g].members.size(), groups_many[g].members.size());
    for (std::size_t m = 0; m < groups_one[g].members.size(); ++m) {
      EXPECT_EQ(groups_one[g].members[m].texture, groups_many[g].members[m].texture);
      EXPECT_EQ(groups_one[g].members[m].distance, groups_many[g].members[m].distance);
    }
  }
}

}  // namespace
}  // namespace twinex::testing
