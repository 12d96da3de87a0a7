#include "near/near_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>

#include "search/worker_pool.h"

namespace twinex {
namespace {

constexpr int kMostPieces = 12;
// The widest piece: its table of starts takes 4 << kWidestPiece bytes.
constexpr int kWidestPiece = 22;
// The cost of one value of a piece's table against one look-up of a query
// that hits the cache: the table is written and read in order.
constexpr double kTableValueCost = 0.5;
// Searches of at most this many members compare every pair.
constexpr std::size_t kComparedMembers = 48;
// The members a search gives each of its threads at least.
constexpr std::size_t kMembersPerThread = 4096;

// An item's hashes as one key of up to 128 bits: the first hash in `low`,
// the second (when there is one) in `high`.
struct Key {
  uint64_t low = 0;
  uint64_t high = 0;
};

int distance_of(const Key& a, const Key& b) { return bit_count(a.low ^ b.low) + bit_count(a.high ^ b.high); }

// How a search cuts its keys: piece p holds bits p, p + pieces,
// p + 2 pieces, ... of the key. Neighbouring bits of a perceptual hash are
// neighbouring frequencies or blocks and often agree, so interleaved pieces
// fill the buckets more evenly than runs of bits, and each piece of a
// joined key takes bits of both hashes.
struct PieceLayout {
  int pieces = 1;
  int radius = 0;  // the bits a piece may differ in
  std::array<int, kMostPieces> width{};
  // byte_table[p][b][v]: the bits of piece p that byte b of value v gives.
  std::vector<std::array<std::array<uint32_t, 256>, 16>> byte_table;

  uint32_t piece_of(const Key& key, int piece) const {
    const auto& table = byte_table[static_cast<std::size_t>(piece)];
    uint32_t value = 0;
    for (std::size_t b = 0; b < 8; ++b) value |= table[b][(key.low >> (8 * b)) & 0xFF];
    if (key.high != 0)
      for (std::size_t b = 0; b < 8; ++b) value |= table[8 + b][(key.high >> (8 * b)) & 0xFF];
    return value;
  }
};

uint64_t binomial(int n, int k) {
  uint64_t result = 1;
  for (int i = 1; i <= k; ++i) result = result * static_cast<uint64_t>(n - k + i) / static_cast<uint64_t>(i);
  return result;
}

// The look-ups of one piece of `width` bits within `radius`.
uint64_t probes(int width, int radius) {
  uint64_t total = 0;
  for (int k = 0; k <= radius && k <= width; ++k) total += binomial(width, k);
  return total;
}

// The byte tables of `layout` for pieces of the given key bits: bit k of
// piece p is key bit piece_bits[p][k].
void set_pieces(PieceLayout& layout, const std::vector<std::vector<int>>& piece_bits) {
  layout.byte_table.resize(piece_bits.size());
  for (std::size_t p = 0; p < piece_bits.size(); ++p) {
    auto& table = layout.byte_table[p];
    for (auto& byte : table) byte.fill(0);
    for (std::size_t k = 0; k < piece_bits[p].size(); ++k) {
      const int bit = piece_bits[p][k];
      for (uint32_t v = 0; v < 256; ++v)
        if ((v >> (bit % 8)) & 1) table[static_cast<std::size_t>(bit / 8)][v] |= uint32_t{1} << k;
    }
    layout.width[p] = static_cast<int>(piece_bits[p].size());
  }
}

// The layout of least expected work for `items` items: per query, every
// piece's look-ups, each costing about one read plus the items it finds by
// chance (counted twice: hashes of real pictures crowd some values), and
// the query's share of the pieces' tables.
// `used[k]` tells whether key bit k (0..127) is one of the search's.
PieceLayout choose_layout(const std::array<bool, 128>& used, int max_distance, std::size_t items, int asked) {
  std::array<int, 128> bit_list{};
  int bits = 0;
  for (int k = 0; k < 128; ++k)
    if (used[static_cast<std::size_t>(k)]) bit_list[static_cast<std::size_t>(bits++)] = k;
  int best_pieces = 0;
  double best_cost = 0;
  for (int pieces = 1; pieces <= std::min(kMostPieces, bits); ++pieces) {
    const int width = (bits + pieces - 1) / pieces;
    if (width > kWidestPiece) continue;
    if (pieces == asked) {
      best_pieces = pieces;
      break;
    }
    const int radius = max_distance / pieces;
    const double per_value = 2.0 * static_cast<double>(items) / static_cast<double>(uint64_t{1} << width);
    // A look-up in a table of millions of values mostly misses the cache,
    // where the items of a bucket are read in one run.
    const double lookup = width > 16 ? 4.0 : 1.0;
    // Each piece's table of starts is laid out and walked whole, one value
    // at a time: for a few items a narrow piece costs less than the probes
    // it adds.
    const double table = static_cast<double>(uint64_t{1} << width) / static_cast<double>(std::max<std::size_t>(items, 1));
    const double cost = pieces * (static_cast<double>(probes(width, radius)) * (lookup + per_value) + kTableValueCost * table);
    if (best_pieces == 0 || cost < best_cost) {
      best_pieces = pieces;
      best_cost = cost;
    }
  }
  PieceLayout layout;
  layout.pieces = best_pieces;
  layout.radius = max_distance / best_pieces;
  // Bit k of piece p is the search's bit p + k * pieces.
  std::vector<std::vector<int>> piece_bits(static_cast<std::size_t>(best_pieces));
  for (int n = 0; n < bits; ++n)
    piece_bits[static_cast<std::size_t>(n % best_pieces)].push_back(bit_list[static_cast<std::size_t>(n)]);
  set_pieces(layout, piece_bits);
  return layout;
}

// Searches of this many members at least cut their keys by the bits of
// their own hashes (see `balance_pieces`): for fewer, the sample costs
// more than the crowding.
constexpr std::size_t kBalancedMembers = std::size_t{1} << 16;
// The keys a balance is measured on.
constexpr std::size_t kBalanceSample = 8192;

// Cuts the bits of `keys` (a sample of the table's entries) into the
// layout's pieces anew, each as wide as before: piece by piece in turn,
// each takes the bit left that splits its buckets of the sample most
// evenly (the least sum of their squared sizes). Which cut the pieces
// take changes no pair found, only the crowding of the buckets: hashes of
// real pictures hold bits that are nearly always set or clear, or that
// follow each other, which interleaved pieces can put together, so that
// one piece value holds hundreds of times what random hashes would give.
void balance_pieces(PieceLayout& layout, const std::array<bool, 128>& used, const std::vector<Key>& keys) {
  std::vector<int> left;
  for (int k = 0; k < 128; ++k)
    if (used[static_cast<std::size_t>(k)]) left.push_back(k);
  auto bit_of = [](const Key& key, int bit) {
    return static_cast<uint32_t>(((bit < 64 ? key.low >> bit : key.high >> (bit - 64))) & 1);
  };
  const auto pieces = static_cast<std::size_t>(layout.pieces);
  const std::size_t n = keys.size();
  // Each key's bucket in each piece so far, numbered densely.
  std::vector<std::vector<uint32_t>> bucket(pieces, std::vector<uint32_t>(n, 0));
  std::vector<uint32_t> buckets(pieces, 1);
  std::vector<std::vector<int>> piece_bits(pieces);
  std::vector<uint32_t> count;
  std::vector<uint32_t> renumber;
  for (std::size_t round = 0; !left.empty(); ++round) {
    const std::size_t p = round % pieces;
    if (piece_bits[p].size() >= static_cast<std::size_t>(layout.width[p])) continue;
    // The bit whose split of this piece's buckets is most even; the first
    // such in bit order on a tie.
    std::size_t best = 0;
    uint64_t best_score = UINT64_MAX;
    for (std::size_t c = 0; c < left.size(); ++c) {
      count.assign(2 * std::size_t{buckets[p]}, 0);
      for (std::size_t k = 0; k < n; ++k) ++count[2 * std::size_t{bucket[p][k]} + bit_of(keys[k], left[c])];
      uint64_t score = 0;
      for (const uint32_t m : count) score += uint64_t{m} * m;
      if (score < best_score) {
        best_score = score;
        best = c;
      }
    }
    const int bit = left[best];
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
    piece_bits[p].push_back(bit);
    renumber.assign(2 * std::size_t{buckets[p]}, UINT32_MAX);
    uint32_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
      uint32_t& to = renumber[2 * std::size_t{bucket[p][k]} + bit_of(keys[k], bit)];
      if (to == UINT32_MAX) to = next++;
      bucket[p][k] = to;
    }
    buckets[p] = next;
  }
  set_pieces(layout, piece_bits);
}

// Every mask of `width` bits with at most `radius` bits set, fewest first.
std::vector<uint32_t> masks_within(int width, int radius) {
  std::vector<uint32_t> masks{0};
  // Masks of k + 1 bits from those of k: add a bit above the highest.
  std::size_t from = 0;
  for (int k = 0; k < radius; ++k) {
    const std::size_t to = masks.size();
    for (std::size_t m = from; m < to; ++m) {
      const uint32_t mask = masks[m];
      const int lowest_free = mask == 0 ? 0 : 32 - std::countl_zero(mask);
      for (int bit = lowest_free; bit < width; ++bit) masks.push_back(mask | (uint32_t{1} << bit));
    }
    from = to;
  }
  return masks;
}

// The keys of one search: the hashes cut to their bits, and the keys a
// query is made with.
class Keys {
 public:
  explicit Keys(const HashSearch& search)
      : search_(search),
        low_mask_(search.bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << std::max(1, search.bits)) - 1),
        transforms_(search.transform == nullptr ? 1 : std::max(1, search.transforms)) {}

  int transforms() const { return transforms_; }
  bool joined() const { return search_.second_hashes != nullptr; }

  Key key(uint32_t item) const {
    return {(*search_.hashes)[item] & low_mask_, joined() ? (*search_.second_hashes)[item] : 0};
  }

  Key query(uint32_t item, int t) const { return transformed(key(item), t); }

  Key transformed(Key k, int t) const {
    if (search_.transform != nullptr) k.low = search_.transform(k.low, t) & low_mask_;
    if (joined() && search_.second_transform != nullptr) k.high = search_.second_transform(k.high, t);
    return k;
  }

  std::array<bool, 128> used_bits() const {
    std::array<bool, 128> used{};
    for (int k = 0; k < 64; ++k) used[static_cast<std::size_t>(k)] = ((low_mask_ >> k) & 1) != 0;
    for (int k = 64; k < 128; ++k) used[static_cast<std::size_t>(k)] = joined();
    return used;
  }

 private:
  const HashSearch& search_;
  uint64_t low_mask_;
  int transforms_;
};

int max_distance_of(const HashSearch& search) {
  return std::clamp(search.max_distance, 0, search.second_hashes != nullptr ? kMaxJoinedDistance : kMaxNearDistance);
}

template <typename T>
int64_t bytes_of(const std::vector<T>& v) {
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}
int64_t bytes_of(const std::vector<bool>& v) { return static_cast<int64_t>(v.capacity() / 8); }

// Sorts by (first, second) and keeps the least distance of each pair.
void settle(std::vector<NearPair>& pairs, unsigned threads) {
  sort_near_pairs(pairs, threads);
  auto same_items = [](const NearPair& a, const NearPair& b) {
    return a.first == b.first && a.second == b.second;
  };
  pairs.erase(std::unique(pairs.begin(), pairs.end(), same_items), pairs.end());
}

// Which members query: a flag per item number.
std::vector<bool> query_flags(const HashSearch& search) {
  const std::vector<uint32_t>& members = *search.members;
  const uint32_t end = members.empty() ? 0 : members.back() + 1;
  std::vector<bool> flags(end, search.queries == nullptr);
  if (search.queries != nullptr)
    for (const uint32_t item : *search.queries) flags[item] = true;
  return flags;
}

// The key folded to 64 bits: the exclusive or of its two halves. A bit
// that differs between two folded keys differs in at least one of the bits
// folded onto it, so the folded distance never exceeds the distance of the
// keys; a key of one hash is its own fold, and its distance is then known
// from the table alone. A bucket is read in folded keys, of which most
// entries of a crowded bucket are turned away without reading the items'
// hashes elsewhere in memory.
uint64_t folded(const Key& key) { return key.low ^ key.high; }

// The bits set in a half of a folded key, in shifts and adds only, so
// that the compiler counts several keys at once in the 32-bit lanes of the
// vector registers of any x86-64 or ARM machine.
inline uint32_t bit_count32(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  x = x + (x >> 8);
  return (x + (x >> 16)) & 0x3Fu;
}

// The entries k of [from, end) whose folded keys (their halves in `low`
// and `high`) lie within `limit` of `query`, into `hits` (room for
// kScanBlock); returns their number. The block of kScanBlock entries from
// `from` is counted at once, then those within and before `end` picked
// out: the folded keys are followed by kScanBlock more, so that a block
// never reads past them.
constexpr uint32_t kScanBlock = 32;
// Buckets of fewer entries are read one entry at a time.
constexpr uint32_t kFewEntries = 8;
uint32_t near_folds(const uint32_t* low, const uint32_t* high, uint32_t from, uint32_t end, uint64_t query,
                    uint32_t limit, uint32_t* hits) {
  const auto query_low = static_cast<uint32_t>(query);
  const auto query_high = static_cast<uint32_t>(query >> 32);
  std::array<uint8_t, kScanBlock> within{};
  for (uint32_t j = 0; j < kScanBlock; ++j)
    within[j] = bit_count32(low[from + j] ^ query_low) + bit_count32(high[from + j] ^ query_high) <= limit ? 1 : 0;
  const uint32_t count = std::min(kScanBlock, end - from);
  uint32_t found = 0;
  for (uint32_t j = 0; j < count; ++j) {
    hits[found] = from + j;
    found += within[j];
  }
  return found;
}

// A piece's table: every member under each of the stored transforms (an
// entry), sorted by the piece value of its transformed key, in two arrays:
// the folded keys, which a look-up reads first (and kScanBlock more behind
// them), and the entries' codes, item * stored + transform. Inside a
// bucket the items stay ascending.
struct Table {
  // The folded keys' halves, each in an array of its own for the vector
  // registers' lanes.
  std::vector<uint32_t> fold_low;
  std::vector<uint32_t> fold_high;
  uint64_t fold(std::size_t k) const { return (uint64_t{fold_high[k]} << 32) | fold_low[k]; }
  void set_fold(std::size_t k, uint64_t value) {
    fold_low[k] = static_cast<uint32_t>(value);
    fold_high[k] = static_cast<uint32_t>(value >> 32);
  }
  std::vector<uint32_t> code;
};

// The entries (member k under stored transform h at e = k * stored + h)
// sorted by their piece values `value_of` of `width` bits: place(at, e)
// puts entry e at place `at` of the table, each bucket's entries in their
// order, and `start` is where each value's bucket starts (2^width + 1
// places). A counting sort in two passes, each on every thread: by the
// value's top bits into `by_top`, each thread placing its run of entries,
// then each run of one top value by the other bits, on the thread that
// takes that run.
template <typename Place>
void sort_entries(const std::vector<uint32_t>& value_of, int width, unsigned threads, std::vector<uint32_t>& start,
                  std::vector<uint32_t>& by_top, const Place& place) {
  const std::size_t entries = value_of.size();
  const int low_bits = std::max(0, width - 8);
  const std::size_t tops = std::size_t{1} << (width - low_bits);
  const uint32_t low_mask = (uint32_t{1} << low_bits) - 1;
  threads = static_cast<unsigned>(std::clamp<std::size_t>(entries / 65536, 1, std::max(1u, threads)));
  // Pass 1: each part counts its entries by top value, then places them.
  std::vector<std::vector<uint32_t>> at(threads, std::vector<uint32_t>(tops, 0));
  run_parts(threads, [&](unsigned part) {
    for (std::size_t e = entries * part / threads; e < entries * (part + 1) / threads; ++e)
      ++at[part][value_of[e] >> low_bits];
  });
  std::vector<uint32_t> top_start(tops + 1, 0);
  uint32_t total = 0;
  for (std::size_t t = 0; t < tops; ++t) {
    top_start[t] = total;
    for (unsigned part = 0; part < threads; ++part) {
      const uint32_t count = at[part][t];
      at[part][t] = total;
      total += count;
    }
  }
  top_start[tops] = total;
  by_top.resize(entries);
  run_parts(threads, [&](unsigned part) {
    std::vector<uint32_t>& next = at[part];
    for (std::size_t e = entries * part / threads; e < entries * (part + 1) / threads; ++e)
      by_top[next[value_of[e] >> low_bits]++] = static_cast<uint32_t>(e);
  });
  // Pass 2: the runs of top values, each thread those that begin in its
  // share of the entries.
  start.assign((std::size_t{1} << width) + 1, 0u);
  run_parts(threads, [&](unsigned part) {
    std::vector<uint32_t> next(std::size_t{low_mask} + 1);
    for (std::size_t t = 0; t < tops; ++t) {
      if (top_start[t] < entries * part / threads || top_start[t] >= entries * (part + 1) / threads) {
        // An empty run at the end belongs to the last thread.
        if (!(part + 1 == threads && top_start[t] == entries)) continue;
      }
      std::fill(next.begin(), next.end(), 0u);
      for (uint32_t k = top_start[t]; k < top_start[t + 1]; ++k) ++next[value_of[by_top[k]] & low_mask];
      uint32_t position = top_start[t];
      for (std::size_t low = 0; low <= low_mask; ++low) {
        start[(t << low_bits) + low] = position;
        const uint32_t count = next[low];
        next[low] = position;
        position += count;
      }
      for (uint32_t k = top_start[t]; k < top_start[t + 1]; ++k) {
        const uint32_t e = by_top[k];
        place(next[value_of[e] & low_mask]++, e);
      }
    }
  });
  start[std::size_t{1} << width] = static_cast<uint32_t>(entries);
}

// One look-up of a query: the bucket it reads (first its piece value)
// and the transform of the query.
struct Probe {
  uint32_t from;
  uint32_t end;
  int transform;
};

// What the queries of one piece read.
struct PieceScan {
  const Table& sorted;
  const std::vector<uint32_t>& start;
  const std::vector<uint32_t>& masks;
  const Keys& keys;
  const PieceLayout& layout;
  int piece;
  const std::vector<bool>& queries_too;
  bool all_query;
  int max_distance;
  const std::function<bool(uint32_t, uint32_t)>* accept;
  uint32_t stored;  // the transforms of the table's entries: 0 .. stored - 1
  // With `HashSearch::most_partners`: the pairs found so far of each item.
  std::vector<std::atomic<uint32_t>>* partners;
  uint32_t most_partners;
  // With `most_partners` when every member queries: the partners each item
  // found by its own queries, which look up both the smaller and the
  // larger items (see `find_near_pairs`). Only the worker of an item's
  // query writes its count.
  std::vector<uint32_t>* own;
};

// In a search whose items count their own partners, a pair is kept with
// its distance and this flag when the item that found it is the larger:
// the pairs of an item found crowded are then dropped by that flag.
constexpr uint32_t kFoundBySecond = uint32_t{1} << 31;

// One query on its way: its item, its transformed keys and its look-ups.
struct QuerySlot {
  uint32_t item = 0;
  std::size_t count = 0;  // look-ups; 0 for an item that does not query
  std::vector<Probe> probes;
  std::vector<Key> queries;     // by the query's own transforms: 0, stored, 2 stored, ...
  std::vector<uint64_t> folds;  // the folded keys of `queries`
};

// The queries of the members from .. to - 1 (their places in `order`)
// against the piece's table, in three steps a query apart: the look-ups
// of one query start their reads of the table, those of the one before
// read where their buckets begin and start reading them, and the one
// before that reads its buckets, so that the reads wait on memory
// together, not one after another.
void scan_queries(const PieceScan& scan, const std::vector<uint32_t>& order, std::size_t from, std::size_t to,
                  std::array<QuerySlot, 3>& slots, std::vector<NearPair>& out) {
  const Table& sorted = scan.sorted;
  const std::vector<uint32_t>& start = scan.start;
  const auto query_transforms = static_cast<uint32_t>(scan.keys.transforms()) / scan.stored;
  auto prepare = [&](QuerySlot& slot, std::size_t m) {
    slot.item = order[m];
    slot.count = 0;
    if (!scan.queries_too[slot.item]) return;
    if (scan.own != nullptr && (*scan.own)[slot.item] > scan.most_partners) return;
    const Key key = scan.keys.key(slot.item);
    for (uint32_t q = 0; q < query_transforms; ++q) {
      const Key query = scan.keys.transformed(key, static_cast<int>(q * scan.stored));
      slot.queries[q] = query;
      slot.folds[q] = folded(query);
      const uint32_t query_piece = scan.layout.piece_of(query, scan.piece);
      for (const uint32_t mask : scan.masks) {
        const uint32_t value = query_piece ^ mask;
        __builtin_prefetch(&start[value]);
        slot.probes[slot.count++] = {value, 0, static_cast<int>(q)};
      }
    }
  };
  auto bound = [&](QuerySlot& slot) {
    for (std::size_t n = 0; n < slot.count; ++n) {
      Probe& probe = slot.probes[n];
      const uint32_t value = probe.from;
      probe.from = start[value];
      probe.end = start[value + 1];
      __builtin_prefetch(&sorted.fold_low[probe.from]);
      __builtin_prefetch(&sorted.fold_high[probe.from]);
      if (scan.all_query) __builtin_prefetch(&sorted.code[probe.from]);
    }
  };
  // An entry whose folded key is close enough: the whole key decides.
  auto crowded = [&](uint32_t x) {
    return (*scan.partners)[x].load(std::memory_order_relaxed) > scan.most_partners;
  };
  auto check = [&](uint32_t item, const Key& query, uint32_t k) {
    const uint32_t other = sorted.code[k] / scan.stored;
    if (scan.own != nullptr) {
      if (other == item) return;
      const int distance = bit_count(query.low ^ sorted.fold(k));
      if (distance > scan.max_distance) return;
      for (int p = 0; p < scan.piece; ++p)
        if (bit_count(scan.layout.piece_of(Key{query.low ^ sorted.fold(k), 0}, p)) <= scan.layout.radius) return;
      const uint32_t first = std::min(item, other);
      const uint32_t second = std::max(item, other);
      if (scan.accept != nullptr && !(*scan.accept)(first, second)) return;
      ++(*scan.own)[item];
      out.push_back({first, second, static_cast<uint32_t>(distance) | (item == second ? kFoundBySecond : 0)});
      return;
    }
    // A pair of two querying items is kept from the smaller one.
    if (other == item || (other < item && scan.queries_too[other])) return;
    // Nor is a pair of two crowded items looked at.
    if (scan.partners != nullptr && crowded(item) && crowded(other)) return;
    // A key of one hash stands whole in the table.
    const Key entry = scan.keys.joined()
                          ? scan.keys.transformed(scan.keys.key(other), static_cast<int>(sorted.code[k] % scan.stored))
                          : Key{sorted.fold(k), 0};
    const Key difference{query.low ^ entry.low, query.high ^ entry.high};
    const int distance = bit_count(difference.low) + bit_count(difference.high);
    if (distance > scan.max_distance) return;
    // Found at an earlier piece already.
    for (int p = 0; p < scan.piece; ++p)
      if (bit_count(scan.layout.piece_of(difference, p)) <= scan.layout.radius) return;
    const uint32_t first = std::min(item, other);
    const uint32_t second = std::max(item, other);
    if (scan.accept != nullptr && !(*scan.accept)(first, second)) return;
    // Each pair is found once; one of two items crowded already is not
    // kept (their partners only grow).
    if (scan.partners != nullptr) {
      const uint32_t of_first = (*scan.partners)[first].fetch_add(1, std::memory_order_relaxed) + 1;
      const uint32_t of_second = (*scan.partners)[second].fetch_add(1, std::memory_order_relaxed) + 1;
      if (of_first > scan.most_partners && of_second > scan.most_partners) return;
    }
    out.push_back({first, second, static_cast<uint32_t>(distance)});
  };
  auto read = [&](const QuerySlot& slot) {
    const uint32_t item = slot.item;
    // The codes of the item's own entries and of those before it.
    const uint32_t last_code = item * scan.stored + (scan.stored - 1);
    // The pairs of an item found crowded by this query are not held.
    const std::size_t held = out.size();
    for (std::size_t n = 0; n < slot.count; ++n) {
      const Probe& probe = slot.probes[n];
      const Key& query = slot.queries[static_cast<std::size_t>(probe.transform)];
      const uint64_t query_fold = slot.folds[static_cast<std::size_t>(probe.transform)];
      uint32_t k = probe.from;
      // Only the larger items of the bucket (ascending) when every member
      // queries.
      if (scan.own == nullptr && scan.all_query && k < probe.end && sorted.code[k] <= last_code)
        k = static_cast<uint32_t>(
            std::upper_bound(sorted.code.begin() + k, sorted.code.begin() + probe.end, last_code) -
            sorted.code.begin());
      const uint32_t* low = sorted.fold_low.data();
      const uint32_t* high = sorted.fold_high.data();
      const auto limit = static_cast<uint32_t>(scan.max_distance);
      // A bucket of few entries is read one entry at a time: counting a
      // whole block costs more than its entries.
      if (probe.end - k < kFewEntries) {
        const auto query_low = static_cast<uint32_t>(query_fold);
        const auto query_high = static_cast<uint32_t>(query_fold >> 32);
        for (; k < probe.end; ++k)
          if (bit_count32(low[k] ^ query_low) + bit_count32(high[k] ^ query_high) <= limit) check(item, query, k);
        if (scan.own != nullptr && (*scan.own)[item] > scan.most_partners) {
          out.resize(held);
          return;
        }
        continue;
      }
      std::array<uint32_t, kScanBlock> hits;
      for (; k < probe.end; k += kScanBlock) {
        const uint32_t found = near_folds(low, high, k, probe.end, query_fold, limit, hits.data());
        for (uint32_t h = 0; h < found; ++h) check(item, query, hits[h]);
        // An item found crowded looks no further: its pairs are dropped.
        if (scan.own != nullptr && (*scan.own)[item] > scan.most_partners) {
          out.resize(held);
          return;
        }
      }
    }
  };
  for (std::size_t m = from; m < to + 2; ++m) {
    if (m < to) prepare(slots[m % 3], m);
    if (m > from && m - 1 < to) bound(slots[(m - 1) % 3]);
    if (m >= from + 2) read(slots[(m - 2) % 3]);
  }
}

// The pairs of equal keys, for a search within distance 0 without
// transforms: the members sorted by key, each run of equal keys gives its
// pairs. A table of pieces would find the same pairs at the cost of
// reading every bucket their piece values crowd into.
std::vector<NearPair> equal_key_pairs(const HashSearch& search, const Keys& keys,
                                      const std::vector<bool>& queries_too) {
  struct Member {
    Key key;
    uint32_t item;
  };
  std::vector<Member> by_key;
  by_key.reserve(search.members->size());
  for (const uint32_t item : *search.members) by_key.push_back({keys.key(item), item});
  std::sort(by_key.begin(), by_key.end(), [](const Member& a, const Member& b) {
    if (a.key.low != b.key.low) return a.key.low < b.key.low;
    if (a.key.high != b.key.high) return a.key.high < b.key.high;
    return a.item < b.item;
  });
  std::vector<NearPair> pairs;
  if (search.peak_bytes != nullptr) *search.peak_bytes = bytes_of(by_key);
  for (std::size_t from = 0; from < by_key.size();) {
    std::size_t to = from + 1;
    while (to < by_key.size() && by_key[to].key.low == by_key[from].key.low &&
           by_key[to].key.high == by_key[from].key.high)
      ++to;
    for (std::size_t a = from; a < to; ++a)
      for (std::size_t b = a + 1; b < to; ++b) {
        const uint32_t first = by_key[a].item;
        const uint32_t second = by_key[b].item;
        if (!queries_too[first] && !queries_too[second]) continue;
        if (search.accept != nullptr && !(*search.accept)(first, second)) continue;
        pairs.push_back({first, second, 0});
      }
    from = to;
  }
  if (search.peak_bytes != nullptr) *search.peak_bytes += bytes_of(pairs) + bytes_of(queries_too);
  settle(pairs, 1);
  return pairs;
}

// With `most_partners`: the items of more partners marked crowded, and the
// pairs of two of them dropped.
void mark_crowded(const HashSearch& search, const std::vector<uint32_t>& partners, std::vector<NearPair>& pairs) {
  if (search.most_partners == 0) return;
  auto crowded = [&](uint32_t item) { return partners[item] > search.most_partners; };
  std::erase_if(pairs, [&](const NearPair& p) { return crowded(p.first) && crowded(p.second); });
  if (search.crowded == nullptr) return;
  for (const uint32_t item : *search.members)
    if (crowded(item)) (*search.crowded)[item] = true;
}

}  // namespace

std::vector<NearPair> find_near_pairs(const HashSearch& search, unsigned threads) {
  const std::vector<uint32_t>& members = *search.members;
  const Keys keys(search);
  const int max_distance = max_distance_of(search);
  const std::size_t item_end = members.empty() ? 0 : std::size_t{members.back()} + 1;
  // A few members are compared pair by pair: the tables of the pieces
  // would cost more than their pairs.
  if (members.size() <= kComparedMembers && search.pieces == 0) {
    std::vector<NearPair> pairs = find_near_pairs_exhaustive(search);
    if (search.most_partners != 0 && keys.transforms() == 1) {
      std::vector<uint32_t> partners(item_end, 0);
      for (const NearPair& p : pairs) {
        ++partners[p.first];
        ++partners[p.second];
      }
      mark_crowded(search, partners, pairs);
    }
    if (search.peak_bytes != nullptr) *search.peak_bytes = 2 * bytes_of(pairs);
    return pairs;
  }
  if (max_distance == 0 && keys.transforms() == 1) {
    std::vector<NearPair> pairs = equal_key_pairs(search, keys, query_flags(search));
    if (search.most_partners != 0) {
      std::vector<uint32_t> partners(item_end, 0);
      for (const NearPair& p : pairs) {
        ++partners[p.first];
        ++partners[p.second];
      }
      mark_crowded(search, partners, pairs);
      if (search.peak_bytes != nullptr) *search.peak_bytes = std::max(*search.peak_bytes, bytes_of(pairs) + bytes_of(partners));
    }
    return pairs;
  }
  PieceLayout layout = choose_layout(keys.used_bits(), max_distance, members.size(), search.pieces);
  const std::vector<bool> queries_too = query_flags(search);
  // A few thousand queries take less time than starting threads for them.
  threads = static_cast<unsigned>(std::clamp<std::size_t>(members.size() / kMembersPerThread, 1, std::max(1u, threads)));
  // When every member queries, a pair is found from its smaller item under
  // every transform: the distance under transform t from the larger item
  // is that under the inverse of t from the smaller, and the transforms
  // form a group. A query then reads only the larger items of a bucket.
  const bool all_query = search.queries == nullptr;

  // The transforms the table's entries are made with; the others, the
  // multiples of `stored`, are the queries'. Items and transforms are
  // coded in 32 bits.
  auto stored = static_cast<uint32_t>(std::max(1, search.stored_transforms));
  if (keys.transforms() % static_cast<int>(stored) != 0 ||
      (members.empty() ? 0 : uint64_t{members.back()} + 1) * stored > UINT32_MAX)
    stored = 1;
  const uint32_t query_transforms = static_cast<uint32_t>(keys.transforms()) / stored;
  const std::size_t entries = members.size() * stored;
  if (search.pieces == 0 && layout.pieces > 1 &&
      members.size() >= (search.balanced_members != 0 ? search.balanced_members : kBalancedMembers)) {
    // A sample of the table's entries, spread evenly over them.
    std::vector<Key> sample;
    for (std::size_t k = 0; k < kBalanceSample; ++k) {
      const std::size_t e = k * entries / kBalanceSample;
      sample.push_back(keys.transformed(keys.key(members[e / stored]), static_cast<int>(e % stored)));
    }
    balance_pieces(layout, keys.used_bits(), sample);
  }

  // Partners are counted where each pair is found once: one transform.
  const bool counting = search.most_partners != 0 && keys.transforms() == 1;
  // When every member queries, each counts its own partners, looking up
  // the smaller items too: an item is crowded by its own count, so it
  // stops at the first partner past the limit, and a cluster of many
  // close hashes costs most_partners pairs an item, not its square. An
  // item not crowded keeps every pair it found, so the pairs kept are
  // those of at least one item not crowded, as when counted per pair.
  const bool own_counting = counting && all_query && !keys.joined();
  std::vector<std::atomic<uint32_t>> partners(counting && !own_counting ? item_end : 0);
  std::vector<uint32_t> own(own_counting ? item_end : 0, 0);
  std::vector<NearPair> pairs;
  int64_t peak = 0;
  Table sorted;
  sorted.fold_low.resize(entries + kScanBlock);
  sorted.fold_high.resize(entries + kScanBlock);
  sorted.code.resize(entries);
  // The piece value of every entry (member k under transform h at
  // k * stored + h), made on every thread.
  std::vector<uint32_t> value_of(entries);
  std::vector<uint32_t> start;
  std::vector<uint32_t> by_top;  // the entries by their piece values' top bits
  std::vector<uint32_t> order;  // the members in the order they query
  const std::size_t probes_per_query =
      static_cast<std::size_t>(query_transforms) * masks_within(layout.width[0], layout.radius).size();
  for (int piece = 0; piece < layout.pieces; ++piece) {
    const int width = layout.width[static_cast<std::size_t>(piece)];
    const std::vector<uint32_t> masks = masks_within(width, layout.radius);
    run_parts(threads, [&](unsigned part) {
      const std::size_t from = members.size() * part / threads;
      const std::size_t to = members.size() * (part + 1) / threads;
      for (std::size_t k = from; k < to; ++k) {
        const Key key = keys.key(members[k]);
        for (uint32_t h = 0; h < stored; ++h)
          value_of[k * stored + h] = layout.piece_of(keys.transformed(key, static_cast<int>(h)), piece);
      }
    });
    // The entries sorted by this piece's value, in their order inside a
    // bucket.
    // bucket, by their codes.
    sort_entries(value_of, width, threads, start, by_top, [&](uint32_t at, uint32_t e) {
      sorted.code[at] = members[e / stored] * stored + e % stored;
    });
    // The folded keys, made again in the table's order on every thread.
    run_parts(threads, [&](unsigned part) {
      for (std::size_t at = entries * part / threads; at < entries * (part + 1) / threads; ++at) {
        const uint32_t code = sorted.code[at];
        sorted.set_fold(at, folded(keys.transformed(keys.key(code / stored), static_cast<int>(code % stored))));
      }
    });
    // The queries are made in the order of this piece's table: queries of
    // equal or neighbouring piece values look up the same buckets, which
    // are then still in the cache. Each worker takes every threads-th run
    // of them.
    order.clear();
    for (const uint32_t code : sorted.code)
      if (code % stored == 0) order.push_back(code / stored);
    const std::size_t run = std::max<std::size_t>(1024, members.size() / (16 * std::size_t{threads}) + 1);
    std::vector<std::vector<NearPair>> found(threads);
    const PieceScan scan{sorted,       start,         masks,  keys,     layout,
                         piece,        queries_too,   all_query, max_distance, search.accept,
                         stored,       counting && !own_counting ? &partners : nullptr, search.most_partners,
                         own_counting ? &own : nullptr};
    auto work = [&](unsigned worker) {
      std::vector<NearPair>& out = found[worker];
      std::array<QuerySlot, 3> slots;
      for (QuerySlot& slot : slots) {
        slot.probes.resize(std::max(probes_per_query, static_cast<std::size_t>(query_transforms) * masks.size()));
        slot.queries.resize(query_transforms);
        slot.folds.resize(query_transforms);
      }
      for (std::size_t from = worker * run; from < order.size(); from += threads * run)
        scan_queries(scan, order, from, std::min(order.size(), from + run), slots, out);
    };
    run_parts(threads, work);
    int64_t found_bytes = 0;
    for (const std::vector<NearPair>& part : found) found_bytes += bytes_of(part);
    if (own_counting) {
      // The pairs found by an item found crowded so far are dropped at the
      // end: they are not kept from piece to piece.
      auto of_crowded = [&](const NearPair& p) {
        return own[(p.distance & kFoundBySecond) != 0 ? p.second : p.first] > search.most_partners;
      };
      std::erase_if(pairs, of_crowded);
      for (std::vector<NearPair>& part : found) std::erase_if(part, of_crowded);
    }
    // Held at once: the tables, the queries' order and their buffers, the
    // pairs of this piece and of those before, and the pairs joined.
    const int64_t table_bytes = bytes_of(sorted.fold_low) + bytes_of(sorted.fold_high) + bytes_of(sorted.code) +
                                bytes_of(value_of) + bytes_of(start) + bytes_of(by_top) + bytes_of(order) + bytes_of(queries_too) +
                                bytes_of(own) + static_cast<int64_t>(partners.size() * sizeof(uint32_t)) +
                                static_cast<int64_t>(threads * 3 * probes_per_query * sizeof(Probe));
    std::size_t joined = pairs.size();
    for (const std::vector<NearPair>& part : found) joined += part.size();
    peak = std::max(peak, table_bytes + found_bytes +
                              static_cast<int64_t>(std::max(pairs.capacity(), joined) * sizeof(NearPair)));
    for (const std::vector<NearPair>& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  }
  if (own_counting) {
    std::erase_if(pairs, [&](const NearPair& p) {
      return own[(p.distance & kFoundBySecond) != 0 ? p.second : p.first] > search.most_partners;
    });
    for (NearPair& p : pairs) p.distance &= ~kFoundBySecond;
  }
  // The tables are not needed any more; the pairs are sorted in their place.
  sorted = Table();
  value_of = std::vector<uint32_t>();
  start = std::vector<uint32_t>();
  by_top = std::vector<uint32_t>();
  order = std::vector<uint32_t>();
  peak = std::max(peak, 2 * bytes_of(pairs) + bytes_of(own) +
                            static_cast<int64_t>(partners.size() * sizeof(uint32_t)) + bytes_of(queries_too));
  settle(pairs, threads);
  if (own_counting) {
    mark_crowded(search, own, pairs);
  } else if (counting) {
    std::vector<uint32_t> counts(item_end);
    for (std::size_t i = 0; i < item_end; ++i) counts[i] = partners[i].load(std::memory_order_relaxed);
    mark_crowded(search, counts, pairs);
  }
  if (search.peak_bytes != nullptr) *search.peak_bytes = peak;
  return pairs;
}

std::vector<NearPair> find_near_pairs_exhaustive(const HashSearch& search) {
  const std::vector<uint32_t>& members = *search.members;
  const Keys keys(search);
  const int max_distance = max_distance_of(search);
  const std::vector<bool> queries_too = query_flags(search);
  std::vector<NearPair> pairs;
  std::vector<Key> queries(static_cast<std::size_t>(keys.transforms()));
  for (std::size_t a = 0; a < members.size(); ++a) {
    for (int t = 0; t < keys.transforms(); ++t) queries[static_cast<std::size_t>(t)] = keys.query(members[a], t);
    for (std::size_t b = a + 1; b < members.size(); ++b) {
      if (!queries_too[members[a]] && !queries_too[members[b]]) continue;
      const Key other = keys.key(members[b]);
      int best = max_distance + 1;
      for (const Key& query : queries) best = std::min(best, distance_of(query, other));
      if (best > max_distance) continue;
      if (search.accept != nullptr && !(*search.accept)(members[a], members[b])) continue;
      pairs.push_back({members[a], members[b], static_cast<uint32_t>(best)});
    }
  }
  settle(pairs, 1);
  return pairs;
}

void sort_near_pairs(std::vector<NearPair>& pairs, unsigned threads) {
  auto less = [](const NearPair& a, const NearPair& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return a.distance < b.distance;
  };
  constexpr std::size_t kSortedPerThread = std::size_t{1} << 16;
  const std::size_t n = pairs.size();
  const auto parts = static_cast<unsigned>(std::clamp<std::size_t>(n / kSortedPerThread, 1, std::max(1u, threads)));
  if (parts == 1) {
    std::sort(pairs.begin(), pairs.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (unsigned p = 0; p <= parts; ++p) bounds[p] = n * p / parts;
  run_parts(parts, [&](unsigned p) {
    std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
              pairs.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), less);
  });
  std::vector<NearPair> merged(n);
  while (bounds.size() > 2) {
    const std::size_t runs = bounds.size() - 1;
    const auto merges = static_cast<unsigned>((runs + 1) / 2);
    run_parts(merges, [&](unsigned m) {
      const std::size_t a = bounds[2 * std::size_t{m}];
      const std::size_t b = bounds[std::min<std::size_t>(2 * std::size_t{m} + 1, runs)];
      const std::size_t c = bounds[std::min<std::size_t>(2 * std::size_t{m} + 2, runs)];
      std::merge(pairs.begin() + static_cast<std::ptrdiff_t>(a), pairs.begin() + static_cast<std::ptrdiff_t>(b),
                 pairs.begin() + static_cast<std::ptrdiff_t>(b), pairs.begin() + static_cast<std::ptrdiff_t>(c),
                 merged.begin() + static_cast<std::ptrdiff_t>(a), less);
    });
    std::vector<std::size_t> next;
    for (std::size_t k = 0; k < runs; k += 2) next.push_back(bounds[k]);
    next.push_back(n);
    bounds.swap(next);
    pairs.swap(merged);
  }
}

}  // namespace twinex
