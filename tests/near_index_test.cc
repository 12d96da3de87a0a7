// The look-alike index against comparing every pair, in the shapes the
// search makes its tables in (the mirrors held in the table, equal keys,
// crowded buckets), and the bit operations of the symmetries it reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "near/near_index.h"
#include "near/near_signature.h"

namespace twinex {
namespace {

uint64_t detail(uint64_t hash, int t) { return dihedral_detail_hash(hash, t); }

// `bits` random bits of `hash` flipped.
uint64_t flipped(uint64_t hash, int bits, std::mt19937_64& rng, uint64_t keep = ~uint64_t{0}) {
  for (int k = 0; k < bits; ++k) hash ^= uint64_t{1} << (rng() % 64);
  return hash & keep;
}

// The grid whose cell (x, y) alone stands above the mean: its signs are the
// bit of that block.
uint64_t block_of(int x, int y) {
  NearGrid grid;
  for (int k = 0; k < kGridCells; ++k) grid.set(k, k == y * kGridSide + x ? 15 : 0);
  return grid_signs(grid);
}

TEST(NearIndex, GridSignsHoldTheBlockOfEveryCellAtOrAboveTheLevel) {
  // Random grids at every level, and the grids of one cell: the signs are
  // the blocks' bits of the cells whose level reaches the one asked.
  std::mt19937_64 rng(17);
  for (int round = 0; round < 40; ++round) {
    NearGrid grid;
    for (int k = 0; k < kGridCells; ++k) grid.set(k, static_cast<int>(rng() % 16));
    for (int level = 0; level <= 16; ++level) {
      uint64_t expected = 0;
      for (int k = 0; k < kGridCells; ++k)
        if (grid.at(k) >= level) expected |= block_of(k % kGridSide, k / kGridSide);
      EXPECT_EQ(grid_signs(grid, level), expected) << "round " << round << ", level " << level;
    }
  }
  // One bit a cell, each cell its own.
  uint64_t every = 0;
  for (int k = 0; k < kGridCells; ++k) {
    EXPECT_EQ(__builtin_popcountll(block_of(k % kGridSide, k / kGridSide)), 1) << k;
    every |= block_of(k % kGridSide, k / kGridSide);
  }
  EXPECT_EQ(every, ~uint64_t{0});
}

TEST(NearIndex, MirrorsHeldInTheTableFindWhatComparingEveryPairFinds) {
  // Joined plain and block hashes, as the search of small pictures makes
  // them: planted copies under every symmetry at a few bits, and families
  // of hashes that share most of their bits, so that their pieces crowd a
  // few buckets and their folded keys lie close.
  std::mt19937_64 rng(11);
  constexpr uint64_t kPlainBits = ~uint64_t{0} >> 1;
  std::vector<uint64_t> plain, block;
  for (int i = 0; i < 900; ++i) {
    const uint64_t a = rng() & kPlainBits;
    const uint64_t b = rng();
    plain.push_back(a);
    block.push_back(b);
    if (i % 3 == 0) {
      const int t = i % kDihedralTransforms;
      plain.push_back(dihedral_hash(flipped(a, i % 5, rng, kPlainBits), t));
      block.push_back(dihedral_detail_hash(flipped(b, i % 4, rng), t));
    }
    if (i % 30 == 0)
      for (int k = 0; k < 12; ++k) {
        plain.push_back(flipped(a, 3 + k % 6, rng, kPlainBits));
        block.push_back(flipped(b, 2 + k % 5, rng));
      }
  }
  std::vector<uint32_t> members, queries;
  for (uint32_t i = 0; i < plain.size(); ++i) {
    if (i % 89 == 7) continue;  // a few items take no part
    members.push_back(i);
    if (i % 4 == 1) queries.push_back(i);
  }
  struct Case {
    const char* name;
    int distance;
    bool joined;
    bool some_queries;
    int stored;
  };
  const Case cases[] = {
      {"joined, the mirrors held", 6, true, false, 4},
      {"joined, wide, the mirrors held", 12, true, false, 4},
      {"joined, some queries, the mirrors held", 8, true, true, 4},
      {"plain, the mirrors held", 3, false, false, 4},
      {"plain, some queries, the mirrors held", 5, false, true, 4},
      {"joined, every symmetry held", 6, true, false, 8},
      {"joined, a count that does not divide the symmetries", 6, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashSearch search{&plain, &members, dihedral_hash, kDihedralTransforms, c.distance};
    if (c.joined) {
      search.second_hashes = &block;
      search.second_transform = detail;
    }
    if (c.some_queries) search.queries = &queries;
    const auto every = find_near_pairs_exhaustive(search);
    search.stored_transforms = c.stored;
    EXPECT_EQ(find_near_pairs(search, 1), every);
    EXPECT_EQ(find_near_pairs(search, 3), every);
    EXPECT_GE(every.size(), c.some_queries ? 40u : 200u);  // not empty by accident
  }
}

TEST(NearIndex, PiecesCutByTheHashesOwnBitsFindWhatTheInterleavedPiecesFind) {
  // Hashes of lopsided bits (a quarter of them set, a few never), in
  // families that share most of their bits: the pieces are cut by how the
  // bits split a sample of them, and must find the pairs that comparing
  // every pair finds, and with crowded items the pairs of interleaved
  // pieces, under the symmetries held in the table or with some queries.
  std::mt19937_64 rng(31);
  constexpr uint64_t kNever = 0x00F0000000000F0Full;
  std::vector<uint64_t> plain, block;
  for (int i = 0; i < 1500; ++i) {
    const uint64_t a = rng() & rng() & ~kNever & (~uint64_t{0} >> 1);
    const uint64_t b = (rng() | rng()) & ~kNever;
    const int copies = i % 25 == 0 ? 10 : i % 3 == 0 ? 1 : 0;
    for (int k = 0; k <= copies; ++k) {
      plain.push_back(k == 0 ? a : flipped(a, 1 + k % 4, rng, ~kNever & (~uint64_t{0} >> 1)));
      block.push_back(k == 0 ? b : flipped(b, k % 3, rng, ~kNever));
    }
  }
  std::vector<uint32_t> members, queries;
  for (uint32_t i = 0; i < plain.size(); ++i) {
    members.push_back(i);
    if (i % 3 == 0) queries.push_back(i);
  }
  struct Case {
    const char* name;
    int distance;
    bool dihedral;
    bool joined;
    bool some_queries;
    uint32_t most_partners;
  };
  const Case cases[] = {
      {"joined, the mirrors held", 8, true, true, false, 0},
      {"plain, some queries", 5, true, false, true, 0},
      {"one transform", 6, false, false, false, 0},
      {"one transform, crowded items", 6, false, false, false, 4},
      {"one transform, crowded items, some queries", 6, false, false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashSearch search{&plain, &members, c.dihedral ? dihedral_hash : nullptr, c.dihedral ? kDihedralTransforms : 1,
                      c.distance};
    if (c.joined) {
      search.second_hashes = &block;
      search.second_transform = detail;
    }
    if (c.dihedral) search.stored_transforms = 4;
    if (c.some_queries) search.queries = &queries;
    search.most_partners = c.most_partners;
    search.balanced_members = SIZE_MAX;
    const auto interleaved = find_near_pairs(search, 1);
    if (c.most_partners == 0) {
      EXPECT_EQ(interleaved, find_near_pairs_exhaustive(search));
    }
    search.balanced_members = 1;
    EXPECT_EQ(find_near_pairs(search, 1), interleaved);
    EXPECT_EQ(find_near_pairs(search, 3), interleaved);
    EXPECT_GE(interleaved.size(), 60u);  // not empty by accident
  }
}

TEST(NearIndex, EqualKeysArePairedAsComparingEveryPairPairsThem) {
  // Many copies of a few values (runs of equal keys), some queries only,
  // and a test that turns pairs away: within distance 0 the search sorts
  // the keys instead of reading buckets.
  std::vector<uint64_t> hashes;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 600; ++i) hashes.push_back(i % 5 == 0 ? rng() : 1000 + static_cast<uint64_t>(i % 17));
  std::vector<uint32_t> members, queries;
  for (uint32_t i = 0; i < hashes.size(); ++i) {
    if (i % 41 == 3) continue;
    members.push_back(i);
    if (i % 7 == 0) queries.push_back(i);
  }
  const std::function<bool(uint32_t, uint32_t)> odd_sum = [](uint32_t a, uint32_t b) { return (a + b) % 2 == 1; };
  for (const bool some_queries : {false, true})
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(some_queries ? "some queries" : "all query") + (filtered ? ", filtered" : ""));
      HashSearch search{&hashes, &members, nullptr, 1, 0};
      if (some_queries) search.queries = &queries;
      if (filtered) search.accept = &odd_sum;
      const auto every = find_near_pairs_exhaustive(search);
      EXPECT_EQ(find_near_pairs(search, 1), every);
      EXPECT_EQ(find_near_pairs(search, 4), every);
      EXPECT_GE(every.size(), 100u);
    }
}

TEST(NearIndex, CrowdedItemsAreMarkedAndOnlyTheirPairsWithEachOtherDropped) {
  // A crowd of 60 hashes within a few bits of each other, a few hashes
  // near one of them (each with few partners of its own), and scattered
  // pairs: every pair with an item of few partners is kept, the crowd's
  // pairs among themselves are not, whether searched within a distance
  // or for equal keys.
  std::mt19937_64 rng(9);
  const uint64_t centre = rng();
  std::vector<uint64_t> hashes;
  for (int i = 0; i < 60; ++i) hashes.push_back(flipped(centre, i % 3, rng));
  for (int i = 0; i < 5; ++i) hashes.push_back(flipped(hashes[7], 2, rng) ^ (uint64_t{0xF} << (8 * i + 8)));
  for (int i = 0; i < 400; ++i) {
    hashes.push_back(rng());
    if (i % 4 == 0) hashes.push_back(flipped(hashes.back(), 2, rng));
  }
  for (int i = 0; i < 40; ++i) hashes.push_back(hashes[3]);  // equal keys
  std::vector<uint32_t> members(hashes.size());
  for (uint32_t i = 0; i < members.size(); ++i) members[i] = i;
  // Every member querying, where each item counts its own partners and
  // stops once crowded, or some only, where the pairs are counted as found.
  std::vector<uint32_t> queries;
  for (uint32_t i = 0; i < members.size(); ++i)
    if (i % 3 != 1) queries.push_back(i);
  constexpr uint32_t kMost = 8;
  for (const bool some_queries : {false, true})
    for (const int distance : {0, 6}) {
      SCOPED_TRACE(std::string(some_queries ? "some queries" : "all query") + ", distance " + std::to_string(distance));
      HashSearch search{&hashes, &members, nullptr, 1, distance};
      if (some_queries) search.queries = &queries;
      const auto every = find_near_pairs_exhaustive(search);
      std::vector<uint32_t> partners(hashes.size(), 0);
      for (const NearPair& p : every) {
        ++partners[p.first];
        ++partners[p.second];
      }
      std::vector<NearPair> expected;
      for (const NearPair& p : every)
        if (partners[p.first] <= kMost || partners[p.second] <= kMost) expected.push_back(p);
      search.most_partners = kMost;
      for (const unsigned threads : {1u, 3u}) {
        std::vector<bool> crowded(hashes.size(), false);
        search.crowded = &crowded;
        int64_t peak = 0;
        search.peak_bytes = &peak;
        const auto found = find_near_pairs(search, threads);
        EXPECT_EQ(found, expected);
        for (uint32_t i = 0; i < hashes.size(); ++i) ASSERT_EQ(crowded[i], partners[i] > kMost) << "item " << i;
        // What the search held counts at least its members and its pairs.
        EXPECT_GE(peak, static_cast<int64_t>(found.size() * sizeof(NearPair) + members.size() * sizeof(uint32_t)));
      }
      EXPECT_LT(expected.size(), every.size());  // the crowd's pairs are dropped
      EXPECT_GT(expected.size(), distance == 0 ? 0u : 40u);
    }
}

TEST(NearSignature, EverySymmetryMovesEachBlockBitWhereTheBlockGoes) {
  // The block now at (bx, by) came from (x, y): the transposition read
  // first, then the mirrors, for every block and symmetry; the mirrors are
  // bit operations and the turns tables, and both must move every bit.
  for (int t = 0; t < kDihedralTransforms; ++t)
    for (int by = 0; by < kGridSide; ++by)
      for (int bx = 0; bx < kGridSide; ++bx) {
        int x = t >= 4 ? by : bx;
        int y = t >= 4 ? bx : by;
        if (t & 1) x = kGridSide - 1 - x;
        if (t & 2) y = kGridSide - 1 - y;
        ASSERT_EQ(dihedral_detail_hash(block_of(x, y), t), block_of(bx, by))
            << "transform " << t << ", block " << bx << ", " << by;
      }
  // The plain hash: a mirror, twice, gives the hash back; the two mirrors
  // together are the third; the transposition after a mirror is the
  // transform of both.
  std::mt19937_64 rng(3);
  for (int k = 0; k < 200; ++k) {
    const uint64_t h = rng() >> 1;
    for (int t = 0; t < 4; ++t) EXPECT_EQ(dihedral_hash(dihedral_hash(h, t), t), h);
    EXPECT_EQ(dihedral_hash(dihedral_hash(h, 1), 2), dihedral_hash(h, 3));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(dihedral_hash(dihedral_hash(h, t), 4), dihedral_hash(h, 4 + t));
  }
}

TEST(NearSignature, SignEdgesCountSideBySideBlocksOnUnlikeSides) {
  struct Case {
    const char* name;
    bool (*above)(int x, int y);
    int edges;
  };
  const Case cases[] = {
      {"none above", [](int, int) { return false; }, 0},
      {"left half", [](int x, int) { return x < 4; }, 8},
      {"top half", [](int, int y) { return y < 4; }, 8},
      {"columns", [](int x, int) { return x % 2 == 0; }, 56},
      {"rows", [](int, int y) { return y % 2 == 0; }, 56},
      {"checks", [](int x, int y) { return (x + y) % 2 == 0; }, 112},
      {"one corner block", [](int x, int y) { return x == 7 && y == 7; }, 2},
      {"one inner block", [](int x, int y) { return x == 3 && y == 5; }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t signs = 0;
    for (int y = 0; y < kGridSide; ++y)
      for (int x = 0; x < kGridSide; ++x)
        if (c.above(x, y)) signs |= block_of(x, y);
    EXPECT_EQ(sign_edges(signs), c.edges);
  }
}

}  // namespace
}  // namespace twinex
