// How the look-alike search finds its candidates, against comparing every
// pair: shifted copies searched band by band (one size, close first
// quartiles), whatever the threads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "near/near_groups.h"
#include "near/near_signature.h"

namespace twinex {
namespace {

uint64_t with_quartiles(uint64_t fourier, int first, int third) {
  return (fourier & kShiftFourierMask) | (static_cast<uint64_t>(first) << 48) | (static_cast<uint64_t>(third) << 56);
}

TEST(NearProposals, ShiftedCopiesSearchedByBandsAreThoseOfComparingEveryPair) {
  // Families of Fourier bits a few bits apart, each member with a first
  // quartile 0 to 3 levels from the family's (the bands' edges, and one
  // past the reach), in two sizes: 16 x 16, where two small pictures must
  // be closer, and 64 x 64, so that pairs with a large picture are looked
  // for from it alone. One picture grid of a ramp for all, which every
  // shift keeps correlated, with too few edges for its signs to propose.
  std::mt19937_64 rng(23);
  NearSignature base;
  base.mean_rgb = {100, 80, 60};
  for (int k = 0; k < kGridCells; ++k) base.grid.set(k, (k % kGridSide) * 2);
  ASSERT_LT(sign_edges(grid_signs(base.grid, kLowSignLevel)), kBusySignEdges);
  std::vector<NearSignature> signatures;
  std::vector<NearTexture> textures;
  for (int family = 0; family < 60; ++family) {
    const uint64_t fourier = rng();
    const int quartile = family % 2 == 0 ? 1 + family % 3 : 40 + family % 7;  // near 0 too
    const int32_t side = family % 3 == 0 ? 64 : 16;
    for (int member = 0; member < 6; ++member) {
      uint64_t bits = fourier;
      for (int k = 0; k < member + 1; ++k) bits ^= uint64_t{1} << (rng() % 48);
      NearSignature s = base;
      s.plain_hash = rng() >> 1;
      s.detail_hash = rng();
      s.shifted_hash = with_quartiles(bits, quartile + (member % 4) * (member % 2 == 0 ? 1 : -1) + 2, 200);
      signatures.push_back(s);
      // Mixed sizes in one family: pairs of a large and a small picture
      // are not shifted copies.
      const int32_t own_side = member == 5 ? 80 - side : side;
      textures.push_back({static_cast<uint32_t>(1 + member % 2), own_side, own_side});
    }
  }
  const auto every = find_look_alike_pairs_exhaustive(signatures, textures, {}, {});
  std::size_t shifted = 0;
  for (const LookAlikePair& p : every) shifted += p.shifted ? 1 : 0;
  ASSERT_GE(shifted, 40u);  // not empty by accident
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    NearOptions options;
    options.threads = threads;
    const auto pairs = find_look_alike_pairs(signatures, textures, options, {});
    ASSERT_EQ(pairs.size(), every.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      EXPECT_EQ(pairs[k].first, every[k].first);
      EXPECT_EQ(pairs[k].second, every[k].second);
      EXPECT_EQ(pairs[k].distance, every[k].distance);
      EXPECT_EQ(pairs[k].shifted, every[k].shifted);
    }
  }
}

}  // namespace
}  // namespace twinex
