#include "near/near_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <thread>

namespace twinex {
namespace {

constexpr int kPieces = 4;
constexpr int kPieceBits = 16;
constexpr std::size_t kPieceValues = std::size_t{1} << kPieceBits;

// Piece p holds bits p, p + 4, p + 8, ... of the hash: neighbouring bits
// of a perceptual hash are neighbouring frequencies and often agree, so
// interleaved pieces fill the buckets more evenly than runs of bits.
uint32_t piece_of(uint64_t hash, int piece) {
  uint64_t x = (hash >> piece) & 0x1111111111111111ull;
  x = (x | (x >> 3)) & 0x0303030303030303ull;
  x = (x | (x >> 6)) & 0x000F000F000F000Full;
  x = (x | (x >> 12)) & 0x000000FF000000FFull;
  x = (x | (x >> 24)) & 0x000000000000FFFFull;
  return static_cast<uint32_t>(x);
}

// Every 16-bit mask of at most `radius` bits, fewest bits first.
std::vector<uint32_t> masks_within(int radius) {
  std::vector<uint32_t> masks;
  for (uint32_t mask = 0; mask < kPieceValues; ++mask)
    if (bit_count(mask) <= radius) masks.push_back(mask);
  std::stable_sort(masks.begin(), masks.end(),
                   [](uint32_t a, uint32_t b) { return bit_count(a) < bit_count(b); });
  return masks;
}

uint64_t query_hash(const HashSearch& search, uint64_t hash, int t) {
  return search.transform == nullptr ? hash : search.transform(hash, t);
}

int transform_count(const HashSearch& search) {
  return search.transform == nullptr ? 1 : std::max(1, search.transforms);
}

// Sorts by (first, second) and keeps the least distance of each pair.
void settle(std::vector<NearPair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const NearPair& a, const NearPair& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return a.distance < b.distance;
  });
  auto same_items = [](const NearPair& a, const NearPair& b) {
    return a.first == b.first && a.second == b.second;
  };
  pairs.erase(std::unique(pairs.begin(), pairs.end(), same_items), pairs.end());
}

}  // namespace

std::vector<NearPair> find_near_pairs(const HashSearch& search, unsigned threads) {
  const std::vector<uint64_t>& hashes = *search.hashes;
  const std::vector<uint32_t>& members = *search.members;
  const int max_distance = std::clamp(search.max_distance, 0, kMaxNearDistance);
  const int radius = max_distance / kPieces;
  const std::vector<uint32_t> masks = masks_within(radius);
  const int transforms = transform_count(search);
  threads = std::max(1u, threads);

  std::vector<NearPair> pairs;
  std::vector<uint32_t> start(kPieceValues + 1);
  std::vector<uint32_t> sorted(members.size());
  // The hashes in the order of `sorted`, so that a bucket is read in one
  // run of memory instead of one random read per item.
  std::vector<uint64_t> sorted_hash(members.size());
  for (int piece = 0; piece < kPieces; ++piece) {
    // Counting sort of the members by this piece; members stay ascending
    // inside a bucket.
    std::fill(start.begin(), start.end(), 0u);
    for (const uint32_t item : members) ++start[piece_of(hashes[item], piece) + 1];
    for (std::size_t v = 0; v < kPieceValues; ++v) start[v + 1] += start[v];
    {
      std::vector<uint32_t> next(start.begin(), start.end() - 1);
      for (const uint32_t item : members) {
        const uint32_t at = next[piece_of(hashes[item], piece)]++;
        sorted[at] = item;
        sorted_hash[at] = hashes[item];
      }
    }

    std::vector<std::vector<NearPair>> found(threads);
    auto work = [&](unsigned worker) {
      std::vector<NearPair>& out = found[worker];
      for (std::size_t m = worker; m < members.size(); m += threads) {
        const uint32_t item = members[m];
        for (int t = 0; t < transforms; ++t) {
          const uint64_t query = query_hash(search, hashes[item], t);
          const uint32_t query_piece = piece_of(query, piece);
          for (const uint32_t mask : masks) {
            const uint32_t value = query_piece ^ mask;
            for (uint32_t k = start[value]; k < start[value + 1]; ++k) {
              const uint32_t other = sorted[k];
              if (other <= item) continue;
              const uint64_t difference = query ^ sorted_hash[k];
              const int distance = bit_count(difference);
              if (distance > max_distance) continue;
              // Found at an earlier piece already.
              bool earlier = false;
              for (int p = 0; p < piece && !earlier; ++p)
                earlier = bit_count(piece_of(difference, p)) <= radius;
              if (earlier) continue;
              out.push_back({item, other, static_cast<uint32_t>(distance)});
            }
          }
        }
      }
    };
    if (threads == 1) {
      work(0);
    } else {
      std::vector<std::thread> pool;
      for (unsigned w = 0; w < threads; ++w) pool.emplace_back(work, w);
      for (std::thread& thread : pool) thread.join();
    }
    for (const std::vector<NearPair>& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  }
  settle(pairs);
  return pairs;
}

std::vector<NearPair> find_near_pairs_exhaustive(const HashSearch& search) {
  const std::vector<uint64_t>& hashes = *search.hashes;
  const std::vector<uint32_t>& members = *search.members;
  const int max_distance = std::clamp(search.max_distance, 0, kMaxNearDistance);
  const int transforms = transform_count(search);
  std::vector<NearPair> pairs;
  std::vector<uint64_t> queries(static_cast<std::size_t>(transforms));
  for (std::size_t a = 0; a < members.size(); ++a) {
    for (int t = 0; t < transforms; ++t)
      queries[static_cast<std::size_t>(t)] = query_hash(search, hashes[members[a]], t);
    for (std::size_t b = a + 1; b < members.size(); ++b) {
      int best = max_distance + 1;
      for (const uint64_t query : queries) best = std::min(best, bit_count(query ^ hashes[members[b]]));
      if (best <= max_distance)
        pairs.push_back({members[a], members[b], static_cast<uint32_t>(best)});
    }
  }
  settle(pairs);
  return pairs;
}

}  // namespace twinex
