// The index that finds every pair of hashes within a Hamming distance.
//
// Multi-index hashing: a hash is cut into m pieces of interleaved bits. Two
// hashes within distance D differ in at most D / m bits of at least one
// piece, so the pairs are found by looking up, piece by piece, every piece
// value that close to the query's in a table of the items sorted by that
// piece. The number of pieces follows the items: few items take many
// narrow pieces, many items fewer wide ones, so that a look-up finds about
// one item by chance whatever the collection's size. Only one piece's table
// is held at a time; a pair is kept at the first piece that finds it, so no
// pair is visited twice from one query. The cost follows the items and the
// pairs found, never all pairs.
//
// A query may also be made with transformed hashes (the mirrors and turns
// of a plain hash): the distance of two items is then the least distance
// over the transforms, which is symmetric when the transforms form a group.
#ifndef TWINEX_NEAR_NEAR_INDEX_H_
#define TWINEX_NEAR_NEAR_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace twinex {

inline constexpr int kMaxNearDistance = 15;
// The largest distance a search over two joined hashes looks for.
inline constexpr int kMaxJoinedDistance = 31;

// The number of bits set, without the library call that std::popcount
// becomes on a machine not known to count bits in one instruction.
inline int bit_count(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

struct NearPair {
  uint32_t first = 0;   // the smaller item number
  uint32_t second = 0;
  uint32_t distance = 0;
  bool operator==(const NearPair&) const = default;
};

// What one search reads: hashes[i] is item i's hash; only the items listed
// in `members` (ascending) take part. transform(h, t) for t in
// 0 .. transforms-1 gives the hashes a query is made with; transform 0 must
// be the identity. Without a transform function only the hash itself is
// used.
struct HashSearch {
  const std::vector<uint64_t>* hashes = nullptr;
  const std::vector<uint32_t>* members = nullptr;
  uint64_t (*transform)(uint64_t hash, int t) = nullptr;
  int transforms = 1;
  int max_distance = 0;  // 0 .. kMaxNearDistance (kMaxJoinedDistance with a second hash)
  // The items that make queries, a subset of `members` (ascending); null
  // for all members. A pair is found when one of its items queries, so
  // pairs of two items outside the list are not looked for.
  const std::vector<uint32_t>* queries = nullptr;
  int bits = 64;  // the hashes use bits 0 .. bits-1 only
  // An optional second hash of every item, joined to the first (its bits
  // after the first's): the distance is that of both together, each
  // transformed by its own function.
  const std::vector<uint64_t>* second_hashes = nullptr;
  uint64_t (*second_transform)(uint64_t hash, int t) = nullptr;
  // The number of pieces, 0 to choose it by the number of members; a count
  // whose pieces would be too wide for a table is not taken.
  int pieces = 0;
  // The transforms 0 .. stored_transforms - 1 are made of the indexed
  // items, the others (0, stored, 2 stored, ...) of the queries: fewer
  // look-ups a query, in a table as many times as large. Every transform
  // must then be a queried one followed by the inverse of a stored one:
  // for the eight symmetries of the square, 4 stores the mirrors (each its
  // own inverse), and the queries add the transposition. A count that does
  // not divide `transforms` is taken as 1.
  int stored_transforms = 1;
  // With `most_partners` (and one transform), an item with more partners
  // than that is crowded: its entry in `crowded` (one per item, when given)
  // is set, never cleared, and a pair of two crowded items is not kept. A
  // crowded hash value (tiles of one layout) then costs the memory of
  // most_partners pairs an item, not the square of its items.
  uint32_t most_partners = 0;
  std::vector<bool>* crowded = nullptr;
  // When set, only the pairs (a, b), a < b, it accepts are kept: a test
  // the caller would make of every pair found, made before the pair is
  // held.
  const std::function<bool(uint32_t, uint32_t)>* accept = nullptr;
  // When set, the most bytes the search held at once (its tables, its
  // queries' buffers and the pairs found) is written there.
  int64_t* peak_bytes = nullptr;
  // A search of this many members at least cuts its keys into pieces by
  // the bits of its own hashes, so that their buckets fill evenly (0: from
  // 65536 members on); the pairs found are the same either way.
  std::size_t balanced_members = 0;
};

// Sorts pairs by (first, second, distance) on up to `threads` threads:
// parts sorted each on a thread, then merged in rounds, adjacent runs on
// threads of their own. The order does not depend on the threads.
void sort_near_pairs(std::vector<NearPair>& pairs, unsigned threads);

// Every pair of members within `max_distance`, sorted by (first, second),
// each once with its least distance. The queries run on `threads` threads
// (at least 1); the result does not depend on their number.
std::vector<NearPair> find_near_pairs(const HashSearch& search, unsigned threads);

// The same pairs by comparing every pair of members: for tests and the
// benchmark only, its cost is the square of the members.
std::vector<NearPair> find_near_pairs_exhaustive(const HashSearch& search);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_INDEX_H_
