#include "near/near_groups.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

#include "search/worker_pool.h"

namespace twinex {
namespace {

int colour_distance(const NearSignature& a, const NearSignature& b) {
  int worst = 0;
  for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{a.mean_rgb[k]} - int{b.mean_rgb[k]}));
  return worst;
}

LookAlikeKind mip_kind(const NearSignature& a, const NearTexture& ta, const NearSignature& b,
                       const NearTexture& tb) {
  const bool a_larger = int64_t{ta.width} * ta.height >= int64_t{tb.width} * tb.height;
  const NearSignature& big = a_larger ? a : b;
  const NearSignature& small = a_larger ? b : a;
  const NearTexture& big_texture = a_larger ? ta : tb;
  const NearTexture& small_texture = a_larger ? tb : ta;
  for (int level = 1; level <= 3; ++level) {
    if ((big_texture.width >> level) != small_texture.width ||
        (big_texture.height >> level) != small_texture.height || small_texture.width == 0)
      continue;
    const uint8_t print = big.mip_fingerprint[static_cast<std::size_t>(level)];
    if (print != 0 && print == small.mip_fingerprint[0]) return static_cast<LookAlikeKind>(level);
  }
  return LookAlikeKind::kAlike;
}

// Two pictures of unlike mean colours need closer hashes to be alike: a
// recoloured copy keeps its structure exactly, where two pictures of one
// style that only share their layout seldom also share their colours.
uint32_t colour_penalty(int colour_distance) {
  return static_cast<uint32_t>(std::clamp((colour_distance - kColourFree) / 3, 0, kMaxColourPenalty));
}

// Two small pictures (glyphs of a font, icons on one background) share
// most of their blocks and low frequencies even when a reader tells them
// apart at once: their distance counts more.
uint32_t small_penalty(const NearTexture& a, const NearTexture& b) {
  auto small = [](const NearTexture& t) { return int64_t{t.width} * t.height <= kSmallPixels; };
  return small(a) && small(b) ? kSmallPenalty : 0;
}

// The same for a pair proposed by its block hash or grid signs alone,
// which the pixel stage must find one drawing.
uint32_t small_alone_penalty(const NearTexture& a, const NearTexture& b) {
  return small_penalty(a, b) != 0 ? kSmallAlonePenalty : 0;
}

// Past twice the side the smaller texture is a copy of a mip level (found
// by its bytes) or another picture: a texture of 16 x 16 and one of 64 x 64
// that look alike, or share a colour, are seldom one picture.
bool sizes_may_match(const NearTexture& a, const NearTexture& b) {
  const int64_t area_a = int64_t{a.width} * a.height;
  const int64_t area_b = int64_t{b.width} * b.height;
  return area_a <= 4 * area_b && area_b <= 4 * area_a;
}

// Whether the caller's rules let the pair (a, b), a < b, be reported.
bool pair_allowed(uint32_t a, uint32_t b, const std::vector<NearTexture>& textures,
                  const NearOptions& options, const NearCallbacks& callbacks) {
  if (!sizes_may_match(textures[a], textures[b])) return false;
  const bool same_archive = textures[a].archive == textures[b].archive;
  if (options.scope == PairScope::kAcrossArchives && same_archive) return false;
  if (options.scope == PairScope::kInsideArchives && !same_archive) return false;
  if (callbacks.name && same_animation(callbacks.name(a), callbacks.name(b))) return false;
  if (callbacks.excluded && callbacks.excluded(a, b)) return false;
  return true;
}

uint64_t block_transform(uint64_t hash, int t) { return dihedral_detail_hash(hash, t); }

// The index holds every hash under the four mirrors, and a query adds the
// transposition (see `HashSearch::stored_transforms`).
constexpr int kStoredSymmetries = kDihedralTransforms / 2;

bool small_texture(const NearTexture& t) { return int64_t{t.width} * t.height <= kSmallPixels; }

// The block hash and the grid signs at the mean, low and high levels, and
// what each adds to the bits by which a pair differs to make its distance.
// And the ramp hash (see `NearSignature::ramp_hash`), last.
constexpr std::size_t kAloneHashes = 5;
constexpr std::size_t kRampAlone = kAloneHashes - 1;
constexpr std::array<int, kAloneHashes> kAloneBase = {kBlockOnlyBase, kBlockOnlyBase, kLevelSignsBase,
                                                      kLevelSignsBase, kRampSignsBase};
std::array<uint64_t, kAloneHashes> alone_hashes(const NearSignature& s) {
  return {s.detail_hash, grid_signs(s.grid, kMeanSignLevel), grid_signs(s.grid, kLowSignLevel),
          grid_signs(s.grid, kHighSignLevel), s.ramp_hash};
}
uint64_t alone_hash(const NearSignature& s, std::size_t k) {
  constexpr std::array<int, kAloneHashes> kLevels = {0, kMeanSignLevel, kLowSignLevel, kHighSignLevel, 0};
  if (k == kRampAlone) return s.ramp_hash;
  return k == 0 ? s.detail_hash : grid_signs(s.grid, kLevels[k]);
}

constexpr std::size_t kHashedPerThread = 16384;

// Hash k of `alone_hashes` of every signature, made on `threads` threads:
// each is made when its search or its proposers need it, so that one of
// them is held at a time.
std::vector<uint64_t> alone_hash_list(const std::vector<NearSignature>& signatures, std::size_t k, unsigned threads) {
  const std::size_t n = signatures.size();
  std::vector<uint64_t> hashes(n);
  const auto parts = static_cast<unsigned>(std::clamp<std::size_t>(n / kHashedPerThread, 1, std::max(1u, threads)));
  run_parts(parts, [&](unsigned part) {
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) hashes[i] = alone_hash(signatures[i], k);
  });
  return hashes;
}

template <typename T>
int64_t bytes_of(const std::vector<T>& v) {
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}
int64_t bytes_of(const std::vector<bool>& v) { return static_cast<int64_t>(v.capacity() / 8); }

// The most bytes the proposals held at once: each step tells what it holds
// besides what stands in `held`.
struct HeldPeak {
  int64_t held = 0;
  int64_t peak = 0;
  void at(int64_t more) { peak = std::max(peak, held + more); }
};

struct Candidates {
  std::vector<uint64_t> block;
  std::vector<uint64_t> plain;
  std::vector<uint64_t> shifted;
  // The hashes that may propose a pair alone (see `alone_hash_list`): the
  // block hash and the grids' signs from the mean, the low and the high
  // level, each with the textures whose value may (see `lone_proposers`).
  const std::vector<NearSignature>* signatures = nullptr;
  std::array<std::vector<uint32_t>, kAloneHashes> proposers;
  std::vector<uint32_t> structured;
  std::vector<uint32_t> large;  // structured, more than kSmallPixels pixels
  std::vector<uint32_t> small;  // structured, at most kSmallPixels pixels
  std::vector<uint32_t> flat;

  int64_t bytes() const {
    int64_t total = bytes_of(block) + bytes_of(plain) + bytes_of(shifted) + bytes_of(structured) + bytes_of(large) +
                    bytes_of(small) + bytes_of(flat);
    for (std::size_t k = 0; k < kAloneHashes; ++k) total += bytes_of(proposers[k]);
    return total;
  }
};

// The structured textures whose hash (a block hash or grid signs) may
// propose pairs on its own: busy enough, and not one value that more than
// kMostAlonePartners others hold too (the tiles of one layout share one
// block hash; each would have more partners than `drop_crowded` keeps, and
// finding their pairs would cost the square of their number). Ascending.
std::vector<uint32_t> lone_proposers(const std::vector<uint64_t>& hashes, const std::vector<uint32_t>& structured) {
  std::vector<uint32_t> busy;
  for (const uint32_t item : structured)
    if (sign_edges(hashes[item]) >= kBusySignEdges) busy.push_back(item);
  // Sorted with their values beside them, read in one run of memory.
  std::vector<std::pair<uint64_t, uint32_t>> by_value;
  by_value.reserve(busy.size());
  for (const uint32_t item : busy) by_value.emplace_back(hashes[item], item);
  std::sort(by_value.begin(), by_value.end());
  std::vector<bool> crowded(hashes.size(), false);
  for (std::size_t from = 0; from < by_value.size();) {
    std::size_t to = from + 1;
    while (to < by_value.size() && by_value[to].first == by_value[from].first) ++to;
    if (to - from > kMostAlonePartners + 1)
      for (std::size_t k = from; k < to; ++k) crowded[by_value[k].second] = true;
    from = to;
  }
  std::erase_if(busy, [&](uint32_t item) { return crowded[item]; });
  return busy;
}

// The hashes of every signature, made on `threads` threads, and the lists
// of items by kind.
Candidates split(const std::vector<NearSignature>& signatures, const std::vector<NearTexture>& textures,
                 unsigned threads) {
  Candidates c;
  c.signatures = &signatures;
  const std::size_t n = signatures.size();
  c.block.resize(n);
  c.plain.resize(n);
  c.shifted.resize(n);
  const auto parts = static_cast<unsigned>(std::clamp<std::size_t>(n / kHashedPerThread, 1, std::max(1u, threads)));
  run_parts(parts, [&](unsigned part) {
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
      c.block[i] = signatures[i].detail_hash;
      c.plain[i] = signatures[i].plain_hash;
      c.shifted[i] = signatures[i].fourier_bits();
    }
  });
  for (std::size_t i = 0; i < n; ++i) {
    const auto item = static_cast<uint32_t>(i);
    if (signatures[i].flat()) {
      c.flat.push_back(item);
      continue;
    }
    c.structured.push_back(item);
    (small_texture(textures[i]) ? c.small : c.large).push_back(item);
  }
  // Each hash's proposers on a thread of its own.
  const unsigned proposer_parts = parts > 1 ? static_cast<unsigned>(kAloneHashes) : 1u;
  run_parts(proposer_parts, [&](unsigned part) {
    for (std::size_t k = part; k < kAloneHashes; k += proposer_parts)
      c.proposers[k] = lone_proposers(alone_hash_list(signatures, k, 1), c.structured);
  });
  return c;
}

// The Fourier bits of a shifted hash, the only ones its search reads.
constexpr int kShiftFourierBits = std::popcount(kShiftFourierMask);

uint64_t plain_transform(uint64_t hash, int t) { return dihedral_hash(hash, t); }

// One search of the proposals: run(threads, crowded, held) gives its
// pairs, marks the items it finds crowded and writes the most bytes it
// held beside the lists the pairs are added to (kNotSearched when it had
// too few items to search); `alone` for a search whose pairs propose
// alone (see `drop_crowded`), and `ramp` for the search of the ramp
// hashes, whose pairs and crowded items are kept apart from those of the
// other hashes that propose alone: a texture many pictures share a ramp
// hash with keeps the partners its block hash or grid signs give it.
constexpr int64_t kNotSearched = -1;
struct ProposalSearch {
  std::function<std::vector<NearPair>(unsigned threads, std::vector<bool>& crowded, int64_t& held)> run;
  bool alone = false;
  bool ramp = false;
};

// The pairs `search` finds, with what it held at most (its tables or the
// pairs found, whichever was more) in `held`.
std::vector<NearPair> find_pairs_held(HashSearch& search, unsigned threads, int64_t& held) {
  int64_t peak = 0;
  search.peak_bytes = &peak;
  std::vector<NearPair> found = find_near_pairs(search, threads);
  held = std::max(peak, bytes_of(found));
  return found;
}

// The searches for every pair of `members` with one item in `queries`
// (null: all) whose block and plain hashes together may be within `budget`
// under one symmetry, with the block hashes within kBlockDistanceLimit.
// Both hashes are searched joined, within the budget: the block hashes
// alone crowd together in collections of pictures of one kind (checks,
// gradients, small pictures of a few blocks of a few pixels), where a
// search of them within the limit finds nearly every pair. Past the
// distance a joined search looks for, the block hashes alone within the
// limit are searched. Then the close plain hashes alone, and the close
// block hashes and grid signs alone within `alone_budget`.
void add_hash_searches(const Candidates& c, const std::vector<uint32_t>& members,
                       const std::vector<uint32_t>* queries, int budget, int alone_budget,
                       std::vector<ProposalSearch>& searches) {
  if (budget < 0 || members.size() < 2 || (queries != nullptr && queries->empty())) return;
  const Candidates* candidates = &c;
  const std::vector<uint32_t>* among = &members;
  searches.push_back({[=](unsigned threads, std::vector<bool>&, int64_t& held) {
                        HashSearch search{&candidates->block, among, block_transform, kDihedralTransforms,
                                          std::min(budget, kBlockDistanceLimit), queries};
                        if (budget <= kMaxJoinedDistance) {
                          search.hashes = &candidates->plain;
                          search.transform = plain_transform;
                          search.max_distance = budget;
                          search.second_hashes = &candidates->block;
                          search.second_transform = block_transform;
                        }
                        search.stored_transforms = kStoredSymmetries;
                        return find_pairs_held(search, threads, held);
                      },
                      false});
  // Close plain hashes alone, whatever the block hashes.
  const int plain_radius = (budget - kPlainOnlyBase) / kPlainOnlyWeight;
  if (plain_radius < 0) return;
  searches.push_back({[=](unsigned threads, std::vector<bool>&, int64_t& held) {
                        HashSearch plain{&candidates->plain, among, plain_transform, kDihedralTransforms,
                                         std::min(plain_radius, kMaxNearDistance), queries};
                        plain.stored_transforms = kStoredSymmetries;
                        return find_pairs_held(plain, threads, held);
                      },
                      false});
  // Close block hashes alone, and close grid signs alone.
  for (std::size_t k = 0; k < kAloneHashes; ++k) {
    const int alone_radius = alone_budget - kAloneBase[k];
    if (alone_radius < 0) continue;
    searches.push_back({[=](unsigned threads, std::vector<bool>& crowded, int64_t& held) {
                          const std::vector<uint32_t>* proposers = &candidates->proposers[k];
                          std::vector<uint32_t> busy;
                          std::vector<uint32_t> busy_queries;
                          std::set_intersection(among->begin(), among->end(), proposers->begin(), proposers->end(),
                                                std::back_inserter(busy));
                          if (queries != nullptr)
                            std::set_intersection(busy.begin(), busy.end(), queries->begin(), queries->end(),
                                                  std::back_inserter(busy_queries));
                          if (busy.size() < 2 || (queries != nullptr && busy_queries.empty())) {
                            held = kNotSearched;
                            return std::vector<NearPair>{};
                          }
                          const std::vector<uint64_t> hashes = alone_hash_list(*candidates->signatures, k, threads);
                          HashSearch alone{&hashes, &busy, nullptr, 1, std::min(alone_radius, kMaxNearDistance),
                                           queries != nullptr ? &busy_queries : nullptr};
                          // A texture of more partners keeps none (see
                          // `drop_crowded`): the index keeps few pairs of it.
                          alone.most_partners = kMostAlonePartners;
                          alone.crowded = &crowded;
                          std::vector<NearPair> found = find_pairs_held(alone, threads, held);
                          held += bytes_of(busy) + bytes_of(busy_queries) + bytes_of(hashes);
                          return found;
                        },
                        true, k == kRampAlone});
  }
}

// Searches of fewer structured pictures than this run side by side, each
// on a thread of its own: each would take one thread alone, and a few
// thousand pictures take less time to search than the threads take to
// start.
constexpr std::size_t kSideBySideSearches = 4096;

// Runs `searches` one after another on `threads` threads, or side by side
// when `side_by_side`, each on one of `threads` threads, and adds their
// pairs to `out` (or `alone_out`, or `ramp_out` with its items crowded in
// `ramp_crowded`) in the searches' order, so that the lists do not depend
// on the way they ran. Side by side, each marks its crowded items apart,
// joined after, and the bytes held are those of all at once, whatever the
// number of threads.
void run_searches(const std::vector<ProposalSearch>& searches, bool side_by_side, unsigned threads,
                  std::vector<NearPair>& out, std::vector<NearPair>& alone_out, std::vector<bool>& crowded,
                  std::vector<NearPair>& ramp_out, std::vector<bool>& ramp_crowded, HeldPeak& memory) {
  auto add = [&](const ProposalSearch& search, const std::vector<NearPair>& found) {
    std::vector<NearPair>& to = !search.alone ? out : search.ramp ? ramp_out : alone_out;
    to.insert(to.end(), found.begin(), found.end());
  };
  auto crowded_of = [&](const ProposalSearch& search) -> std::vector<bool>& {
    return search.ramp ? ramp_crowded : crowded;
  };
  if (!side_by_side) {
    for (const ProposalSearch& search : searches) {
      int64_t held = 0;
      const std::vector<NearPair> found = search.run(threads, crowded_of(search), held);
      if (held == kNotSearched) continue;
      memory.at(bytes_of(out) + bytes_of(alone_out) + bytes_of(ramp_out) + held);
      add(search, found);
    }
    return;
  }
  std::vector<std::vector<NearPair>> found(searches.size());
  std::vector<std::vector<bool>> marked(searches.size(), std::vector<bool>(crowded.size(), false));
  std::vector<int64_t> held(searches.size(), 0);
  std::atomic<std::size_t> next{0};
  run_parts(static_cast<unsigned>(std::min<std::size_t>(threads, searches.size())), [&](unsigned) {
    for (std::size_t k = next++; k < searches.size(); k = next++) found[k] = searches[k].run(1, marked[k], held[k]);
  });
  int64_t all_held = 0;
  for (std::size_t k = 0; k < searches.size(); ++k)
    all_held += std::max<int64_t>(held[k], 0) + bytes_of(marked[k]) + bytes_of(found[k]);
  memory.at(bytes_of(out) + bytes_of(alone_out) + bytes_of(ramp_out) + all_held);
  for (std::size_t k = 0; k < searches.size(); ++k) {
    add(searches[k], found[k]);
    std::vector<bool>& into = crowded_of(searches[k]);
    for (std::size_t item = 0; item < into.size(); ++item)
      if (marked[k][item]) into[item] = true;
  }
}

// The pairs the block hashes or grid signs alone propose, less those of a
// texture with more than kMostAlonePartners of them: a hash that many
// pictures share (tiles of one layout, panels of one frame) says nothing
// of which of them are one drawing, and their pairs would cost the
// pixel stage the square of their number. Sorted and each pair once.
// A texture `crowded` had more in one search already.
void drop_crowded(std::vector<NearPair>& pairs, std::size_t items, const std::vector<bool>& crowded = {},
                  unsigned threads = 1) {
  sort_near_pairs(pairs, threads);
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const NearPair& a, const NearPair& b) { return a.first == b.first && a.second == b.second; }),
              pairs.end());
  std::vector<uint32_t> partners(items, 0);
  for (const NearPair& p : pairs) {
    ++partners[p.first];
    ++partners[p.second];
  }
  auto dropped = [&](uint32_t item) {
    return partners[item] > kMostAlonePartners || (!crowded.empty() && crowded[item]);
  };
  std::erase_if(pairs, [&](const NearPair& p) { return dropped(p.first) || dropped(p.second); });
}

// The pairs the ramp hashes propose alone, less those of their crowded
// textures, joined to the other pairs proposed alone (`alone`, dropped
// already): each kind counts its partners apart, so that the ramp hashes
// only add pairs. Sorted and each pair once.
void join_ramp_pairs(std::vector<NearPair>& alone, std::vector<NearPair> ramp, std::size_t items,
                     const std::vector<bool>& ramp_crowded = {}, unsigned threads = 1) {
  if (ramp.empty()) return;
  drop_crowded(ramp, items, ramp_crowded, threads);
  alone.insert(alone.end(), ramp.begin(), ramp.end());
  sort_near_pairs(alone, threads);
  alone.erase(std::unique(alone.begin(), alone.end(),
                          [](const NearPair& a, const NearPair& b) { return a.first == b.first && a.second == b.second; }),
              alone.end());
}

// The flat textures, in cells of kFlatColourDistance + 1 levels of each
// channel of their mean colours, so that those of close colours are found
// in a cell and its 26 neighbours; while groups are formed, a texture put
// in a group leaves its cell, so that later leaders read only what is left.
class FlatCells {
 public:
  explicit FlatCells(const std::vector<NearSignature>& signatures) : signatures_(signatures) {
    cell_of_.assign(signatures.size(), kNone);
    slot_.assign(signatures.size(), 0);
    for (uint32_t i = 0; i < signatures.size(); ++i) {
      if (!signatures[i].flat()) continue;
      std::vector<uint32_t>& cell = cells_[key_of(i, 0, 0, 0)];
      cell_of_[i] = key_of(i, 0, 0, 0);
      slot_[i] = static_cast<uint32_t>(cell.size());
      cell.push_back(i);
    }
  }

  bool flat(uint32_t i) const { return signatures_[i].flat(); }

  // Calls visit(j) for every flat texture j still in a cell whose mean
  // colour is within kFlatColourDistance of that of `i`.
  template <typename Visit>
  void for_each_near(uint32_t i, Visit&& visit) const {
    for (int dr = -1; dr <= 1; ++dr)
      for (int dg = -1; dg <= 1; ++dg)
        for (int db = -1; db <= 1; ++db) {
          const auto found = cells_.find(key_of(i, dr, dg, db));
          if (found == cells_.end()) continue;
          for (const uint32_t j : found->second)
            if (j != i && colour_distance(signatures_[i], signatures_[j]) <= kFlatColourDistance) visit(j);
        }
  }

  void remove(uint32_t i) {
    if (cell_of_[i] == kNone) return;
    std::vector<uint32_t>& cell = cells_[cell_of_[i]];
    const uint32_t last = cell.back();
    cell[slot_[i]] = last;
    slot_[last] = slot_[i];
    cell.pop_back();
    cell_of_[i] = kNone;
  }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  static constexpr int kCell = kFlatColourDistance + 1;

  uint64_t key_of(uint32_t i, int dr, int dg, int db) const {
    const NearSignature& s = signatures_[i];
    auto channel = [&](std::size_t k, int d) { return static_cast<uint64_t>(s.mean_rgb[k] / kCell + 1 + d); };
    return (channel(0, dr) << 16) | (channel(1, dg) << 8) | channel(2, db);
  }

  const std::vector<NearSignature>& signatures_;
  std::map<uint64_t, std::vector<uint32_t>> cells_;
  std::vector<uint64_t> cell_of_;
  std::vector<uint32_t> slot_;
};

// Pairs of flat textures with close mean colours, each found from the
// table of their colours.
std::vector<NearPair> flat_pairs(const std::vector<NearSignature>& signatures,
                                 const std::vector<uint32_t>& flat) {
  const FlatCells cells(signatures);
  std::vector<NearPair> pairs;
  for (const uint32_t item : flat)
    cells.for_each_near(item, [&](uint32_t other) {
      if (other > item) pairs.push_back({item, other, 0});
    });
  return pairs;
}

// The symmetries under which two textures can be one picture: a mirror
// keeps the sides of a texture and a quarter turn swaps them, so two
// textures of the same shape (1 : 2 and 32 x 64 to 64 x 128, say) may be
// mirrored, those of turned shapes turned, square ones either; textures of
// other shapes are reduced to the grid with other stretches and are not one
// picture, however alike their hashes.
std::pair<int, int> symmetries_of(const NearTexture& a, const NearTexture& b) {
  if (!sizes_may_match(a, b)) return {0, 0};
  const bool same_shape = int64_t{a.width} * b.height == int64_t{b.width} * a.height;
  const bool turned_shape = int64_t{a.width} * b.width == int64_t{a.height} * b.height;
  if (same_shape && turned_shape) return {0, kDihedralTransforms};
  if (same_shape) return {0, kDihedralTransforms / 2};
  if (turned_shape) return {kDihedralTransforms / 2, kDihedralTransforms};
  return {0, 0};
}

// The least distance over `symmetries`: the plain and detail hashes
// together where the detail (block) hashes are within kBlockDistanceLimit,
// the plain hash alone on its own scale under every symmetry. Unrelated
// hashes, about half of whose bits differ, land far past any default.
struct Distances {
  uint32_t narrow = 0;  // by the plain and block hashes together, or the plain hash alone
  uint32_t alone = 0;   // by the block hash or the grid signs alone
  uint32_t ramp = 0;    // by the ramp hash alone
};
Distances combined_distance(const NearSignature& a, const NearSignature& b, std::pair<int, int> symmetries,
                            uint32_t colour_penalty) {
  uint32_t best = kPlainOnlyWeight * 64 + kPlainOnlyBase + colour_penalty;
  uint32_t alone = best;
  uint32_t ramp = best;
  for (int t = symmetries.first; t < symmetries.second; ++t) {
    const int plain = bit_count(dihedral_hash(a.plain_hash, t) ^ b.plain_hash);
    best = std::min(best, static_cast<uint32_t>(kPlainOnlyWeight * plain + kPlainOnlyBase) + colour_penalty);
    const int detail = bit_count(dihedral_detail_hash(a.detail_hash, t) ^ b.detail_hash);
    if (detail <= kBlockDistanceLimit) best = std::min(best, static_cast<uint32_t>(plain + detail) + colour_penalty);
  }
  // The hashes that propose alone are compared as drawn only.
  if (symmetries.first == 0 && symmetries.second > 0) {
    const std::array<uint64_t, kAloneHashes> of_a = alone_hashes(a);
    const std::array<uint64_t, kAloneHashes> of_b = alone_hashes(b);
    for (std::size_t k = 0; k < kAloneHashes; ++k)
      if (sign_edges(of_a[k]) >= kBusySignEdges && sign_edges(of_b[k]) >= kBusySignEdges) {
        const auto by = static_cast<uint32_t>(bit_count(of_a[k] ^ of_b[k]) + kAloneBase[k]) + colour_penalty;
        alone = std::min(alone, by);
        if (k == kRampAlone) ramp = by;
      }
  }
  return {best, alone, ramp};
}

// A cyclic shift keeps the size and every pixel, so the mean colour and
// the quartiles of luminance too.
bool may_be_shifted(const std::vector<NearSignature>& signatures, const std::vector<NearTexture>& textures,
                    uint32_t x, uint32_t y) {
  const NearSignature& a = signatures[x];
  const NearSignature& b = signatures[y];
  if (textures[x].width != textures[y].width || textures[x].height != textures[y].height) return false;
  if (colour_distance(a, b) > kShiftColourDistance) return false;
  return std::abs(a.quartile(0) - b.quartile(0)) <= kShiftColourDistance &&
         std::abs(a.quartile(1) - b.quartile(1)) <= kShiftColourDistance;
}

// Pairs of large structured textures that `may_be_shifted` keeps, whatever
// their shifted hashes: a shift by part of a cell of the grid moves the
// Fourier bits of a picture of fine, repeated detail (bricks, planks) far
// apart, while its size, colours and quartiles stay. The textures are
// sorted by size, mean colour and quartiles, and each reads the runs of
// those within kShiftColourDistance of its colours. A texture with more
// than kMostAlonePartners such partners, or whose runs hold more than
// kMostShiftRun textures, keeps none: many pictures of one size and one
// colour say nothing of which of them are shifted copies, and reading
// them all would cost the square of their number. Sorted by items, each
// pair once, its distance that of the Fourier bits.
std::vector<NearPair> alike_by_size_and_colours(const std::vector<NearSignature>& signatures,
                                                const std::vector<NearTexture>& textures,
                                                const std::vector<uint32_t>& large, unsigned threads) {
  using Key = std::array<int32_t, 7>;
  auto key_of = [&](uint32_t i) {
    const NearSignature& s = signatures[i];
    return Key{textures[i].width, textures[i].height, s.mean_rgb[0], s.mean_rgb[1], s.mean_rgb[2], s.quartile(0),
               s.quartile(1)};
  };
  std::vector<std::pair<Key, uint32_t>> sorted;
  sorted.reserve(large.size());
  for (const uint32_t item : large) sorted.emplace_back(key_of(item), item);
  std::sort(sorted.begin(), sorted.end());
  constexpr std::size_t kReadPerThread = 4096;
  const auto parts = static_cast<unsigned>(
      std::clamp<std::size_t>(sorted.size() / kReadPerThread, 1, std::max(1u, threads)));
  std::vector<std::vector<NearPair>> found(parts);
  // One byte a texture, each written by the part that reads the texture.
  std::vector<uint8_t> crowded_items(signatures.size(), 0);
  run_parts(parts, [&](unsigned part) {
    std::vector<NearPair> own;
    for (std::size_t k = sorted.size() * part / parts; k < sorted.size() * (part + 1) / parts; ++k) {
      const Key& key = sorted[k].first;
      const uint32_t item = sorted[k].second;
      own.clear();
      std::size_t partners = 0;
      std::size_t read = 0;
      bool crowded = false;
      for (int dr = -kShiftColourDistance; dr <= kShiftColourDistance && !crowded; ++dr)
        for (int dg = -kShiftColourDistance; dg <= kShiftColourDistance && !crowded; ++dg) {
          Key from = key;
          from[2] += dr;
          from[3] += dg;
          from[4] -= kShiftColourDistance;
          from[5] = INT32_MIN;
          from[6] = INT32_MIN;
          Key to = from;
          to[4] += 2 * kShiftColourDistance;
          to[5] = INT32_MAX;
          to[6] = INT32_MAX;
          auto first = std::lower_bound(sorted.begin(), sorted.end(), from,
                                        [](const std::pair<Key, uint32_t>& e, const Key& v) { return e.first < v; });
          for (auto it = first; it != sorted.end() && it->first <= to; ++it) {
            if (++read > kMostShiftRun) {
              crowded = true;
              break;
            }
            const uint32_t other = it->second;
            if (other == item || !may_be_shifted(signatures, textures, item, other)) continue;
            if (++partners > kMostAlonePartners) {
              crowded = true;
              break;
            }
            if (other > item)
              own.push_back({item, other,
                             static_cast<uint32_t>(bit_count(signatures[item].fourier_bits() ^ signatures[other].fourier_bits()))});
          }
        }
      if (crowded)
        crowded_items[item] = 1;
      else
        found[part].insert(found[part].end(), own.begin(), own.end());
    }
  });
  // A pair stands only when neither texture is crowded.
  std::vector<NearPair> pairs;
  for (const std::vector<NearPair>& part : found)
    for (const NearPair& p : part)
      if (crowded_items[p.first] == 0 && crowded_items[p.second] == 0) pairs.push_back(p);
  std::sort(pairs.begin(), pairs.end(), [](const NearPair& a, const NearPair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  return pairs;
}

// The second stage: the hashes only propose a pair; the picture grids
// decide it. Two pictures are alike when, under one of the symmetries
// their shapes allow, their grids correlate closely, or a little less
// closely with most of their cells on the same levels (a retouch changes a
// few cells and leaves the others); a shifted copy when the grid of one,
// cyclically shifted by whole cells, correlates with the other's. The
// integer tests give the same answer on every machine.
// A `wide` pair, which its pixels must find one drawing, passes on a
// looser grid test as drawn (see kWideCorrelation).
// A pair its ramp hashes propose passes as drawn by kRampCorrelation: its
// luminance is bent ramp by ramp.
bool pictures_alike(const NearSignature& a, const NearSignature& b, std::pair<int, int> symmetries, bool wide,
                    bool by_ramp = false) {
  for (int t = symmetries.first; t < symmetries.second; ++t) {
    const GridMatch m = compare_grids(a.grid, b.grid, t);
    if (by_ramp && t == 0 && m.correlation >= kRampCorrelation) return true;
    if (m.correlation >= kCloseCorrelation ||
        (m.correlation >= kRetouchCorrelation && m.matching_cells >= kRetouchMatchingCells))
      return true;
    if (wide && t == 0 && m.correlation >= kWideCorrelation && m.matching_cells >= kWideMatchingCells) return true;
  }
  return false;
}

// A shift by part of a cell blurs the grid of one against the other's, so
// the shifted test asks for less; the size, colours and quartiles that
// `may_be_shifted` compares bound it already.
bool shifted_alike(const NearSignature& a, const NearSignature& b, int correlation = kShiftedCorrelation) {
  for (int dy = 0; dy < kGridSide; ++dy)
    for (int dx = 0; dx < kGridSide; ++dx)
      if (compare_grids(a.grid, b.grid, 0, dx, dy).correlation >= correlation) return true;
  return false;
}

// The candidates a thread judges at least.
constexpr std::size_t kJudgedPerThread = 16384;

// `plain` and `shifted` are the pairs the two hashes' searches found (each
// sorted by items), `flat` those of flat textures.
std::vector<LookAlikePair> finish(const std::vector<NearPair>& plain, const std::vector<NearPair>& shifted,
                                  const std::vector<NearPair>& same_colours, std::vector<NearPair> flat, const std::vector<NearSignature>& signatures,
                                  const std::vector<NearTexture>& textures, const NearOptions& options,
                                  const NearCallbacks& callbacks, const std::vector<NearPair>& alone,
                                  HeldPeak& memory) {
  // A pair only its block hash or grid signs make close enough stands
  // only when those searches kept it (see `drop_crowded`).
  auto kept_alone = [&](const NearPair& p) {
    return std::binary_search(alone.begin(), alone.end(), p, [](const NearPair& a, const NearPair& b) {
      return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
  };
  struct Found {
    uint32_t first, second, distance;
    bool shifted;
    bool wide;
  };
  // Each candidate is judged on its own, so the candidates are judged in
  // parts on several threads and the findings joined in the parts' order.
  auto judge_plain = [&](const NearPair& p, std::vector<Found>& out) {
    const Distances d =
        combined_distance(signatures[p.first], signatures[p.second], symmetries_of(textures[p.first], textures[p.second]),
                          colour_penalty(colour_distance(signatures[p.first], signatures[p.second])));
    const uint32_t small = small_penalty(textures[p.first], textures[p.second]);
    const uint32_t distance = std::min(d.narrow + small, d.alone + small_alone_penalty(textures[p.first], textures[p.second]));
    const bool wide = d.narrow + small > static_cast<uint32_t>(options.max_distance);
    if (distance > static_cast<uint32_t>(options.max_distance)) return;
    if (wide && !kept_alone(p)) return;
    const bool by_ramp =
        d.ramp + small_alone_penalty(textures[p.first], textures[p.second]) <= static_cast<uint32_t>(options.max_distance);
    if (!pictures_alike(signatures[p.first], signatures[p.second],
                        symmetries_of(textures[p.first], textures[p.second]), wide, wide && by_ramp))
      return;
    out.push_back({p.first, p.second, distance, false, wide});
  };
  auto judge_shifted = [&](const NearPair& p, std::vector<Found>& out) {
    if (!may_be_shifted(signatures, textures, p.first, p.second)) return;
    if (!shifted_alike(signatures[p.first], signatures[p.second])) return;
    out.push_back({p.first, p.second, 2 * p.distance, true, false});
  };
  // Proposed by their sizes and colours alone: the grids must agree more
  // closely under a shift by whole cells, and the pixels must be the same
  // shifted (see `drawings_agree`).
  auto judge_same_colours = [&](const NearPair& p, std::vector<Found>& out) {
    if (!shifted_alike(signatures[p.first], signatures[p.second], kSameColoursCorrelation)) return;
    out.push_back({p.first, p.second, 2 * p.distance, true, true});
  };
  const std::size_t candidates = plain.size() + shifted.size() + same_colours.size();
  const auto parts = static_cast<unsigned>(
      std::clamp<std::size_t>(candidates / kJudgedPerThread, 1, std::max(1u, options.threads)));
  std::vector<std::vector<Found>> judged(parts);
  run_parts(parts, [&](unsigned part) {
    const std::size_t from = candidates * part / parts;
    const std::size_t to = candidates * (part + 1) / parts;
    for (std::size_t k = from; k < to; ++k) {
      if (k < plain.size())
        judge_plain(plain[k], judged[part]);
      else if (k < plain.size() + shifted.size())
        judge_shifted(shifted[k - plain.size()], judged[part]);
      else
        judge_same_colours(same_colours[k - plain.size() - shifted.size()], judged[part]);
    }
  });
  std::vector<Found> found;
  for (const std::vector<Found>& part : judged) found.insert(found.end(), part.begin(), part.end());
  for (const NearPair& p : flat) found.push_back({p.first, p.second, 0, false, false});
  int64_t judged_bytes = bytes_of(flat);
  for (const std::vector<Found>& part : judged) judged_bytes += bytes_of(part);
  memory.at(judged_bytes + bytes_of(found));
  // A pair found both ways keeps its smaller distance, the unshifted
  // finding on a tie; a wide finding only when there is no other, as a
  // shifted copy that its block hash also proposes is to be judged as
  // shifted on its pixels; of two wide findings the unshifted one, as the
  // shifted one (by size and colours alone) is judged as a shifted copy
  // only.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    if (a.wide != b.wide) return b.wide;
    if (a.wide && a.shifted != b.shifted) return b.shifted;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.shifted < b.shifted;
  });
  // A finding its pixels refuse gives way to the pair's next finding, in
  // that order: a pair that one search proposes on a stricter test than
  // another's stands when either test passes.
  std::vector<LookAlikePair> pairs;
  for (std::size_t first = 0, next = 0; first < found.size(); first = next) {
    next = first + 1;
    while (next < found.size() && found[next].first == found[first].first &&
           found[next].second == found[first].second)
      ++next;
    const uint32_t a = found[first].first;
    const uint32_t b = found[first].second;
    if (!pair_allowed(a, b, textures, options, callbacks)) continue;
    const bool colours_differ = colour_distance(signatures[a], signatures[b]) > kColourDifference;
    std::size_t k = first;
    if (callbacks.drawings_agree && !signatures[a].flat()) {
      for (; k < next; ++k) {
        // A finding judged as an earlier one was has its answer already.
        const bool tried = std::any_of(found.begin() + static_cast<std::ptrdiff_t>(first),
                                       found.begin() + static_cast<std::ptrdiff_t>(k), [&](const Found& f) {
                                         return f.wide == found[k].wide && f.shifted == found[k].shifted;
                                       });
        if (!tried && callbacks.drawings_agree(a, b, colours_differ || found[k].wide, found[k].shifted)) break;
      }
      if (k == next) continue;
    }
    LookAlikePair pair;
    pair.first = a;
    pair.second = b;
    pair.distance = found[k].distance;
    pair.shifted = found[k].shifted;
    pair.colours_differ = colours_differ;
    pair.wide = found[k].wide;
    pair.kind = mip_kind(signatures[a], textures[a], signatures[b], textures[b]);
    pairs.push_back(pair);
  }
  memory.at(judged_bytes + bytes_of(found) + bytes_of(pairs));
  return pairs;
}

// The bands of a search for shifted copies searched at once, whatever
// the threads (the bytes held are counted for this many).
constexpr std::size_t kBandsAtOnce = 8;

// The pairs of `whole`, a search for shifted copies whose `accept` is
// `may_be_shifted`, found band by band: a shifted copy has the size of
// its original and a first quartile within kShiftColourDistance of it, so
// the members are cut into bands of one size and one first quartile, and
// each band's items look for partners among the members of their band and
// of the bands that close above it (on either side when only some members
// query). A band's index then holds a few of the collection's pictures,
// where the Fourier bits alone of millions of them crowd every bucket.
// The pairs are those of `whole`, sorted by items; `held` is the most
// bytes the bands held at once.
std::vector<NearPair> banded_shift_pairs(const HashSearch& whole, const std::vector<NearSignature>& signatures,
                                         const std::vector<NearTexture>& textures, unsigned threads, int64_t& held) {
  const std::vector<uint32_t>& members = *whole.members;
  auto band_of = [&](uint32_t item) {
    return (uint64_t{static_cast<uint32_t>(textures[item].width)} << 40) |
           (uint64_t{static_cast<uint32_t>(textures[item].height)} << 16) |
           static_cast<uint64_t>(signatures[item].quartile(0));
  };
  std::vector<std::pair<uint64_t, uint32_t>> by_band;
  by_band.reserve(members.size());
  for (const uint32_t item : members) by_band.emplace_back(band_of(item), item);
  std::sort(by_band.begin(), by_band.end());
  // Where each band starts in `by_band`.
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < by_band.size(); ++k)
    if (k == 0 || by_band[k].first != by_band[k - 1].first) starts.push_back(k);
  starts.push_back(by_band.size());
  const std::size_t bands = starts.size() - 1;
  std::vector<bool> querying;
  if (whole.queries != nullptr) {
    querying.assign(members.empty() ? 0 : std::size_t{members.back()} + 1, false);
    for (const uint32_t item : *whole.queries) querying[item] = true;
  }
  const auto reach = static_cast<uint64_t>(kShiftColourDistance);
  std::vector<std::vector<NearPair>> found(bands);
  std::vector<int64_t> band_held(bands, 0);
  std::atomic<std::size_t> next{0};
  auto search_band = [&](std::size_t band) {
    const uint64_t key = by_band[starts[band]].first;
    std::vector<uint32_t> queries;
    for (std::size_t k = starts[band]; k < starts[band + 1]; ++k)
      if (querying.empty() || querying[by_band[k].second]) queries.push_back(by_band[k].second);
    if (queries.empty()) return;
    // The bands of the same size whose quartiles are close enough.
    const uint64_t lowest = whole.queries == nullptr ? key : key - std::min(key & 0xFF, reach);
    const uint64_t highest = key + reach;
    std::size_t from = band;
    while (from > 0 && by_band[starts[from - 1]].first >= lowest) --from;
    std::size_t to = band + 1;
    while (to < bands && by_band[starts[to]].first <= highest) ++to;
    std::vector<uint32_t> among;
    for (std::size_t k = starts[from]; k < starts[to]; ++k) among.push_back(by_band[k].second);
    if (among.size() < 2) return;
    std::sort(among.begin(), among.end());
    std::sort(queries.begin(), queries.end());
    HashSearch search = whole;
    search.members = &among;
    search.queries = whole.queries == nullptr && queries.size() == among.size() ? nullptr : &queries;
    int64_t peak = 0;
    search.peak_bytes = &peak;
    found[band] = find_near_pairs(search, 1);
    band_held[band] = peak + bytes_of(among) + bytes_of(queries) + bytes_of(found[band]);
  };
  run_parts(static_cast<unsigned>(std::clamp<std::size_t>(std::min<std::size_t>(threads, kBandsAtOnce), 1, std::max<std::size_t>(bands, 1))),
            [&](unsigned) {
              for (std::size_t band = next++; band < bands; band = next++) search_band(band);
            });
  std::vector<NearPair> pairs;
  for (const std::vector<NearPair>& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  // A pair of two querying items of bands apart is found from each.
  std::sort(pairs.begin(), pairs.end(), [](const NearPair& a, const NearPair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const NearPair& a, const NearPair& b) { return a.first == b.first && a.second == b.second; }),
              pairs.end());
  std::sort(band_held.begin(), band_held.end(), std::greater<>());
  held = bytes_of(by_band) + bytes_of(starts) + bytes_of(querying) + bytes_of(pairs);
  for (std::size_t k = 0; k < std::min(kBandsAtOnce, band_held.size()); ++k) held += band_held[k];
  return pairs;
}

}  // namespace

std::vector<LookAlikePair> find_look_alike_pairs(const std::vector<NearSignature>& signatures,
                                                 const std::vector<NearTexture>& textures,
                                                 const NearOptions& options,
                                                 const NearCallbacks& callbacks) {
  const Candidates c = split(signatures, textures, options.threads);
  // A pair with a large texture has no penalty for size; two small ones
  // need their hashes closer by kSmallPenalty.
  std::vector<NearPair> candidates;
  std::vector<NearPair> alone;
  std::vector<NearPair> ramp_alone;
  std::vector<bool> crowded(signatures.size(), false);
  std::vector<bool> ramp_crowded(signatures.size(), false);
  HeldPeak memory;
  memory.held = c.bytes() + bytes_of(crowded) + bytes_of(ramp_crowded);
  std::vector<ProposalSearch> searches;
  add_hash_searches(c, c.structured, &c.large, options.max_distance, options.max_distance, searches);
  add_hash_searches(c, c.small, nullptr, options.max_distance - kSmallPenalty, options.max_distance - kSmallAlonePenalty,
                    searches);
  run_searches(searches, c.structured.size() < kSideBySideSearches, options.threads, candidates, alone, crowded,
               ramp_alone, ramp_crowded, memory);
  drop_crowded(alone, signatures.size(), crowded, options.threads);
  join_ramp_pairs(alone, std::move(ramp_alone), signatures.size(), ramp_crowded, options.threads);
  candidates.insert(candidates.end(), alone.begin(), alone.end());
  sort_near_pairs(candidates, options.threads);
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const NearPair& a, const NearPair& b) {
                                 return a.first == b.first && a.second == b.second;
                               }),
                   candidates.end());
  // Pairs with a large texture within the shift distance, pairs of two
  // small ones within kSmallShiftDistance: a wider look-up among millions
  // of small pictures would cost more than the rest of the search.
  const int shift_radius = std::clamp(options.shift_distance, 0, kMaxNearDistance);
  HashSearch shifted{&c.shifted, &c.structured, nullptr, 1, shift_radius, &c.large, kShiftFourierBits};
  HashSearch small_shifted{&c.shifted, &c.small, nullptr, 1, std::min(shift_radius, kSmallShiftDistance), nullptr,
                           kShiftFourierBits};
  // Most pairs of close shifted hashes among many small pictures differ in
  // size, colour or quartiles: they are dropped as they are found.
  const std::function<bool(uint32_t, uint32_t)> shift_test = [&](uint32_t a, uint32_t b) {
    return may_be_shifted(signatures, textures, a, b);
  };
  shifted.accept = &shift_test;
  small_shifted.accept = &shift_test;
  int64_t search_peak = 0;
  memory.held += bytes_of(candidates) + bytes_of(alone);
  std::vector<NearPair> shift_pairs = c.large.empty() ? std::vector<NearPair>{}
                                                      : banded_shift_pairs(shifted, signatures, textures, options.threads, search_peak);
  memory.at(std::max(search_peak, bytes_of(shift_pairs)));
  if (c.small.size() >= 2) {
    const std::vector<NearPair> small_pairs =
        banded_shift_pairs(small_shifted, signatures, textures, options.threads, search_peak);
    memory.at(bytes_of(shift_pairs) + std::max(search_peak, bytes_of(small_pairs)));
    shift_pairs.insert(shift_pairs.end(), small_pairs.begin(), small_pairs.end());
  }
  memory.held += bytes_of(shift_pairs);
  std::sort(shift_pairs.begin(), shift_pairs.end(), [](const NearPair& a, const NearPair& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  const std::vector<NearPair> same_colours = alike_by_size_and_colours(signatures, textures, c.large, options.threads);
  memory.held += bytes_of(same_colours);
  std::vector<LookAlikePair> pairs =
      finish(candidates, shift_pairs, same_colours, options.flat_pairs ? flat_pairs(signatures, c.flat) : std::vector<NearPair>{},
             signatures, textures, options, callbacks, alone, memory);
  if (options.held_peak != nullptr) *options.held_peak = memory.peak;
  return pairs;
}

PairJudgement judge_pair(const NearSignature& a, const NearTexture& ta, const NearSignature& b,
                         const NearTexture& tb, const NearOptions& options) {
  PairJudgement j;
  const std::pair<int, int> symmetries = symmetries_of(ta, tb);
  const Distances d = combined_distance(a, b, symmetries, colour_penalty(colour_distance(a, b)));
  j.distance = std::min(d.narrow + small_penalty(ta, tb), d.alone + small_alone_penalty(ta, tb));
  j.proposed = j.distance <= static_cast<uint32_t>(options.max_distance);
  j.wide = d.narrow + small_penalty(ta, tb) > static_cast<uint32_t>(options.max_distance);
  j.grids_agree = pictures_alike(a, b, symmetries, j.wide,
                                 j.wide && d.ramp + small_alone_penalty(ta, tb) <= static_cast<uint32_t>(options.max_distance));
  const std::vector<NearSignature> both{a, b};
  const std::vector<NearTexture> sizes{ta, tb};
  // Two large textures of one size and close colours are proposed
  // whatever their shifted hashes, unless crowded (which one pair cannot
  // tell).
  j.shift_proposed = may_be_shifted(both, sizes, 0, 1) &&
                     (bit_count(a.fourier_bits() ^ b.fourier_bits()) <= options.shift_distance ||
                      (!small_texture(ta) && !small_texture(tb)));
  j.shifted_grids_agree =
      shifted_alike(a, b, bit_count(a.fourier_bits() ^ b.fourier_bits()) <= options.shift_distance
                              ? kShiftedCorrelation
                              : kSameColoursCorrelation);
  return j;
}

std::vector<LookAlikePair> find_look_alike_pairs_exhaustive(
    const std::vector<NearSignature>& signatures, const std::vector<NearTexture>& textures,
    const NearOptions& options, const NearCallbacks& callbacks) {
  const Candidates c = split(signatures, textures, 1);
  const int block_distance = std::clamp(std::min(options.max_distance, kBlockDistanceLimit), 0, kMaxNearDistance);
  HashSearch block{&c.block, &c.structured, block_transform, kDihedralTransforms, block_distance};
  HashSearch shifted{&c.shifted, &c.structured, nullptr, 1, std::clamp(options.shift_distance, 0, kMaxNearDistance),
                     nullptr, kShiftFourierBits};
  HashSearch plain{&c.plain, &c.structured, plain_transform, kDihedralTransforms,
                   std::clamp((options.max_distance - kPlainOnlyBase) / kPlainOnlyWeight, 0, kMaxNearDistance)};
  std::vector<NearPair> candidates = find_near_pairs_exhaustive(block);
  std::vector<NearPair> alone;
  std::vector<NearPair> ramp_alone;
  if (options.max_distance >= kBlockOnlyBase) {
    // As the index's searches: hashes busy enough, within the radius, two
    // small textures within the radius less kSmallAlonePenalty.
    for (std::size_t k = 0; k < kAloneHashes; ++k) {
      if (options.max_distance < kAloneBase[k]) continue;
      const int radius = std::min(options.max_distance - kAloneBase[k], kMaxNearDistance);
      const std::vector<uint64_t> hashes = alone_hash_list(signatures, k, 1);
      const std::vector<uint32_t> busy = lone_proposers(hashes, c.structured);
      HashSearch search{&hashes, &busy, nullptr, 1, radius};
      for (const NearPair& p : find_near_pairs_exhaustive(search))
        if (!(small_texture(textures[p.first]) && small_texture(textures[p.second])) ||
            static_cast<int>(p.distance) <= options.max_distance - kSmallAlonePenalty - kAloneBase[k])
          (k == kRampAlone ? ramp_alone : alone).push_back(p);
    }
    drop_crowded(alone, signatures.size());
    join_ramp_pairs(alone, std::move(ramp_alone), signatures.size());
    candidates.insert(candidates.end(), alone.begin(), alone.end());
  }
  if (options.max_distance >= kPlainOnlyBase) {
    const std::vector<NearPair> by_plain = find_near_pairs_exhaustive(plain);
    candidates.insert(candidates.end(), by_plain.begin(), by_plain.end());
  }
  std::vector<NearPair> flat;
  for (std::size_t x = 0; x < c.flat.size(); ++x)
    for (std::size_t y = x + 1; y < c.flat.size(); ++y)
      if (colour_distance(signatures[c.flat[x]], signatures[c.flat[y]]) <= kFlatColourDistance)
        flat.push_back({c.flat[x], c.flat[y], 0});
  std::vector<NearPair> shift_pairs = find_near_pairs_exhaustive(shifted);
  std::erase_if(shift_pairs, [&](const NearPair& p) {
    return small_texture(textures[p.first]) && small_texture(textures[p.second]) &&
           static_cast<int>(p.distance) > kSmallShiftDistance;
  });
  HeldPeak memory;
  return finish(candidates, shift_pairs, alike_by_size_and_colours(signatures, textures, c.large, 1), std::move(flat), signatures, textures, options, callbacks, alone, memory);
}

// Where the differences of two pictures lie, from the samples that differ
// and the samples in each of the 8 x 8 cells of the picture.
DifferenceSpread difference_spread(const std::array<int32_t, kGridCells>& differing,
                                   const std::array<int32_t, kGridCells>& in_cell) {
  DifferenceSpread spread;
  int64_t total = 0;
  int64_t dense = 0;
  for (std::size_t k = 0; k < differing.size(); ++k) {
    total += differing[k];
    if (in_cell[k] > 0 && 1000 * int64_t{differing[k]} >= kDenseCell * int64_t{in_cell[k]}) dense += differing[k];
  }
  if (total == 0) return spread;
  int64_t most = 0;
  constexpr int kWindow = kGridSide / 2;
  for (int wy = 0; wy + kWindow <= kGridSide; ++wy)
    for (int wx = 0; wx + kWindow <= kGridSide; ++wx) {
      int64_t inside = 0;
      for (int y = wy; y < wy + kWindow; ++y)
        for (int x = wx; x < wx + kWindow; ++x) inside += differing[static_cast<std::size_t>(y * kGridSide + x)];
      most = std::max(most, inside);
    }
  spread.dense = static_cast<int>(dense * 1000 / total);
  spread.windowed = static_cast<int>(most * 1000 / total);
  return spread;
}

namespace {

// The thousandths of the pixels of `b` whose colour is the one each colour
// of `a` most often stands for (see `one_drawing`), under the best of the
// symmetries the shapes allow, with where the others lie; a share below
// `need` (and nothing more) once `need` is out of reach.
DrawingMatch mapped_share(const TextureView& a, const TextureView& b, int64_t need) {
  const NearTexture ta{0, a.width, a.height};
  const NearTexture tb{0, b.width, b.height};
  const std::pair<int, int> symmetries = symmetries_of(ta, tb);
  // Pictures of a few colours on one ground (the glyphs of a font) share
  // most of their pixels whatever they show: two small ones must share
  // more.
  // Every step-th pixel of every step-th row of `b`: up to 4096 of them,
  // and up to 256 for a first look.
  int64_t step = 1;
  while (int64_t{b.width} * b.height / (step * step) > 4096) ++step;
  int64_t sparse = step;
  while (int64_t{b.width} * b.height / (sparse * sparse) > 256) ++sparse;
  std::array<uint8_t, 256> candidate{};
  std::array<uint32_t, 256> votes{};
  // The thousandths of the pixels on the lattice of `every` that agree,
  // under the symmetry `t`, with the colour each colour of `a` most often
  // becomes there (found by a majority vote); or, as soon as it cannot
  // reach `wanted` however many of the rest agree, a figure below it.
  // Where the pixel of `a` stands that the symmetry brings to (x, y) of
  // `b`, the centres of the pixels scaled to the other's sides: the sum
  // of a part that x gives and one that y gives, worked out once a
  // column and once a row of the lattice.
  std::vector<int64_t> column_part;
  std::vector<int64_t> row_part;
  // With `where`, the samples that disagree are counted by the cell of
  // the picture's 8 x 8 cells they lie in, and `where` is filled.
  auto agreement = [&](int t, int64_t every, int64_t wanted, DrawingMatch* where) {
    column_part.clear();
    row_part.clear();
    for (int64_t x = 0; x < b.width; x += every) {
      if (t >= 4) {
        int64_t ay = (2 * x + 1) * a.height / (2 * int64_t{b.width});
        if (t & 2) ay = a.height - 1 - ay;
        column_part.push_back(ay * a.width);
      } else {
        int64_t ax = (2 * x + 1) * a.width / (2 * int64_t{b.width});
        if (t & 1) ax = a.width - 1 - ax;
        column_part.push_back(ax);
      }
    }
    for (int64_t y = 0; y < b.height; y += every) {
      if (t >= 4) {
        int64_t ax = (2 * y + 1) * a.width / (2 * int64_t{b.height});
        if (t & 1) ax = a.width - 1 - ax;
        row_part.push_back(ax);
      } else {
        int64_t ay = (2 * y + 1) * a.height / (2 * int64_t{b.height});
        if (t & 2) ay = a.height - 1 - ay;
        row_part.push_back(ay * a.width);
      }
    }
    auto source = [&](std::size_t i, std::size_t j) {
      return a.mip[0][static_cast<std::size_t>(column_part[i] + row_part[j])];
    };
    votes.fill(0);
    std::array<uint32_t, 256> seen{};
    std::array<uint32_t, 256> seen_in_a{};
    for (std::size_t j = 0; j < row_part.size(); ++j)
      for (std::size_t i = 0; i < column_part.size(); ++i) {
        const int64_t x = static_cast<int64_t>(i) * every;
        const int64_t y = static_cast<int64_t>(j) * every;
        const uint8_t from = source(i, j);
        const uint8_t to = b.mip[0][static_cast<std::size_t>(y * b.width + x)];
        ++seen[to];
        ++seen_in_a[from];
        if (votes[from] == 0) {
          candidate[from] = to;
          votes[from] = 1;
        } else if (candidate[from] == to) {
          ++votes[from];
        } else {
          --votes[from];
        }
      }
    // Beyond what mapping every colour onto the commonest of `b` gives: a
    // picture mostly of one colour agrees with anything that way.
    const auto samples = static_cast<int64_t>(row_part.size() * column_part.size());
    const int64_t commonest = *std::max_element(seen.begin(), seen.end());
    auto figure = [&](int64_t agree) {
      if (commonest >= samples) return int64_t{agree == samples ? 1000 : 0};
      return (agree - commonest) * 1000 / (samples - commonest);
    };
    // Several colours of `a` may become one of `b` (a shade runs the end of
    // a ramp into one colour) only when they are close: a symbol on a
    // plain ground, mapped onto the plain picture, would otherwise become
    // the ground. The commonest colour of `a` that becomes a colour of
    // `b` stands for it; another one counts only when close to that one.
    std::array<bool, 256> kept{};
    {
      std::array<int16_t, 256> main_of;
      main_of.fill(-1);
      for (std::size_t c = 0; c < 256; ++c) {
        if (seen_in_a[c] == 0) continue;
        int16_t& main = main_of[candidate[c]];
        if (main < 0 || seen_in_a[c] > seen_in_a[static_cast<std::size_t>(main)]) main = static_cast<int16_t>(c);
      }
      for (std::size_t c = 0; c < 256; ++c) {
        if (seen_in_a[c] == 0) continue;
        const auto main = static_cast<uint8_t>(main_of[candidate[c]]);
        kept[c] = main == c || a.palette == nullptr ||
                  std::abs(a.palette->red(main) - a.palette->red(static_cast<uint8_t>(c))) +
                          std::abs(a.palette->green(main) - a.palette->green(static_cast<uint8_t>(c))) +
                          std::abs(a.palette->blue(main) - a.palette->blue(static_cast<uint8_t>(c))) <=
                      kMergedColours;
      }
    }
    int64_t agree = 0;
    int64_t left = samples;
    std::array<int32_t, kGridCells> differing{};
    std::array<int32_t, kGridCells> in_cell{};
    for (std::size_t j = 0; j < row_part.size(); ++j) {
      const int64_t y = static_cast<int64_t>(j) * every;
      for (std::size_t i = 0; i < column_part.size(); ++i) {
        const int64_t x = static_cast<int64_t>(i) * every;
        const uint8_t to = b.mip[0][static_cast<std::size_t>(y * b.width + x)];
        const uint8_t from = source(i, j);
        const bool same = candidate[from] == to && kept[from];
        if (same) ++agree;
        if (where != nullptr) {
          const auto cell = static_cast<std::size_t>((y * kGridSide / b.height) * kGridSide + x * kGridSide / b.width);
          ++in_cell[cell];
          if (!same) ++differing[cell];
        }
      }
      // The figure grows with the pixels that agree.
      left -= static_cast<int64_t>(column_part.size());
      if (where == nullptr && figure(agree + left) < wanted) return wanted - 1;
    }
    if (where != nullptr) {
      where->share = figure(agree);
      where->differing = (samples - agree) * 1000 / samples;
      where->ground = commonest * 1000 / samples;
      where->spread = difference_spread(differing, in_cell);
    }
    return figure(agree);
  };
  // The first symmetry that reaches `need`, or with a `need` of zero or
  // less the best of all, is measured again for where its differences lie.
  int64_t best = INT64_MIN;
  int best_t = symmetries.first;
  for (int t = symmetries.first; t < symmetries.second && (best < need || need <= 0); ++t) {
    if (need > 0 && sparse > step && agreement(t, sparse, need - 150, nullptr) + 150 < need) continue;
    const int64_t figure = agreement(t, step, need, nullptr);
    if (figure > best) {
      best = figure;
      best_t = t;
    }
  }
  DrawingMatch match;
  match.share = best;
  if (best >= need && best > INT64_MIN) agreement(best_t, step, need, &match);
  return match;
}

// The share `one_drawing` asks for.
int64_t drawing_share_needed(const TextureView& a, const TextureView& b) {
  return small_texture({0, a.width, a.height}) && small_texture({0, b.width, b.height}) ? kSmallDrawingShare
                                                                                          : kOneDrawingShare;
}

}  // namespace

// A shade that runs colours into the end of their ramp maps several onto
// one: the map is looked for both ways.
namespace {

// For two pictures of one size as drawn: whether the pixels where they
// differ (where neither a colour of `a` nor the colour of `b` it most often
// stands for is found) lie in one box of at most kPatchArea thousandths of the
// picture whose pixels, in one of the two, are those of another place of
// the other (kPatchCopied thousandths of them, cyclically): a patch painted
// over with another part of the picture, as a clone brush does. A label, a
// digit's segment or a symbol drawn on the ground is no copy of another
// part. Pictures of two sizes are taken as copied.
bool patch_copied(const TextureView& a, const TextureView& b) {
  if (a.width != b.width || a.height != b.height) return true;
  const int64_t w = a.width, h = a.height;
  const auto pixels = static_cast<std::size_t>(w * h);
  std::vector<uint32_t> votes(kPaletteColours * kPaletteColours, 0);
  for (std::size_t k = 0; k < pixels; ++k) ++votes[std::size_t{a.mip[0][k]} * kPaletteColours + b.mip[0][k]];
  std::array<uint8_t, kPaletteColours> stands_for{};
  for (std::size_t c = 0; c < kPaletteColours; ++c) {
    const auto first = votes.begin() + static_cast<std::ptrdiff_t>(c * kPaletteColours);
    stands_for[c] = static_cast<uint8_t>(std::max_element(first, first + kPaletteColours) - first);
  }
  int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const auto k = static_cast<std::size_t>(y * w + x);
      // The same colour, or the colour it stands for: a colour mostly
      // painted over stands for another, and still agrees where it stays.
      if (a.mip[0][k] == b.mip[0][k] || stands_for[a.mip[0][k]] == b.mip[0][k]) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  if (x1 < 0) return true;
  const int64_t box = (x1 - x0 + 1) * (y1 - y0 + 1);
  if (box * 1000 > kPatchArea * w * h) return false;
  // The box's pixels of `b` against those of `a` moved by (dx, dy), or the
  // other way round; a few of them first.
  auto copied = [&](int64_t dx, int64_t dy, bool b_from_a, int64_t every) {
    int64_t same = 0, seen = 0;
    for (int64_t y = y0; y <= y1; y += every)
      for (int64_t x = x0; x <= x1; x += every) {
        const auto here = static_cast<std::size_t>(y * w + x);
        const auto there = static_cast<std::size_t>(((y + dy) % h) * w + (x + dx) % w);
        ++seen;
        const uint8_t from_b = b.mip[0][b_from_a ? here : there];
        const uint8_t from_a = a.mip[0][b_from_a ? there : here];
        if (from_b == from_a || from_b == stands_for[from_a]) ++same;
      }
    return same * 1000 >= kPatchCopied * seen;
  };
  int64_t sparse = 1;
  while (box / (sparse * sparse) > 32) ++sparse;
  for (const bool b_from_a : {true, false})
    for (int64_t dy = 0; dy < h; ++dy)
      for (int64_t dx = 0; dx < w; ++dx) {
        if (dx == 0 && dy == 0) continue;
        if (copied(dx, dy, b_from_a, sparse) && copied(dx, dy, b_from_a, 1)) return true;
      }
  return false;
}

}  // namespace

bool one_drawing(const TextureView& a, const TextureView& b) {
  if (a.mip[0] == nullptr || b.mip[0] == nullptr) return false;
  const bool small = drawing_share_needed(a, b) == kSmallDrawingShare;
  const int64_t need = small ? kSmallRetouchShare : kRetouchShare;
  // Past a few differing pixels, the pixels that differ must be a patch
  // painted from another part of the picture.
  for (const bool forward : {true, false}) {
    const DrawingMatch match = forward ? mapped_share(a, b, need) : mapped_share(b, a, need);
    if (drawing_accepted(match, small) &&
        (match.differing <= kScatteredDiffering || (forward ? patch_copied(a, b) : patch_copied(b, a))))
      return true;
  }
  return false;
}

DrawingMatch drawing_match(const TextureView& a, const TextureView& b) {
  if (a.mip[0] == nullptr || b.mip[0] == nullptr) return {};
  const DrawingMatch one = mapped_share(a, b, INT32_MIN);
  const DrawingMatch other = mapped_share(b, a, INT32_MIN);
  return one.share >= other.share ? one : other;
}

bool drawing_accepted(const DrawingMatch& match, bool small) {
  const int64_t share = small ? kSmallDrawingShare : kOneDrawingShare;
  const int64_t retouch = small ? kSmallRetouchShare : kRetouchShare;
  if (match.share >= share && (match.differing <= kScatteredDiffering || match.spread.dense >= kScatteredDense))
    return true;
  // Two glyphs of a font differ in a stroke or two, which look like a
  // patch painted over: a small picture mostly of one ground must be one
  // drawing nearly everywhere.
  if (small && match.ground >= kGlyphGround) return false;
  return match.share >= retouch && match.spread.dense >= kRetouchDense && match.spread.windowed >= kRetouchWindowed;
}

namespace {

// The colours each pixel value is compared by in `colour_match`. When both
// pictures are drawn with one palette, its fullbright colours (the last
// kFullbrightColours, which the engine draws unlit) read as the ordinary
// colour nearest to them: a painting tool that saves a picture again
// leaves them out and puts that colour in their place, and a colour outside
// every ramp, replaced so, would otherwise count as a strong difference.
// Made once for each palette a thread meets in a row.
struct ComparedColours {
  bool made = false;
  Palette palette;
  Palette compared;
};
const Palette& compared_colours(const Palette& palette) {
  thread_local ComparedColours cache;
  if (cache.made && cache.palette.rgb == palette.rgb) return cache.compared;
  cache.made = true;
  cache.palette = palette;
  cache.compared = palette;
  constexpr std::size_t kOrdinary = kPaletteColours - kFullbrightColours;
  for (std::size_t c = kOrdinary; c < kPaletteColours; ++c) {
    std::size_t nearest = 0;
    int64_t least = INT64_MAX;
    for (std::size_t o = 0; o < kOrdinary; ++o) {
      int64_t d = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const int64_t e = int64_t{palette.rgb[3 * c + k]} - palette.rgb[3 * o + k];
        d += e * e;
      }
      if (d < least) {
        least = d;
        nearest = o;
      }
    }
    for (std::size_t k = 0; k < 3; ++k) cache.compared.rgb[3 * c + k] = palette.rgb[3 * nearest + k];
  }
  return cache.compared;
}

}  // namespace

// Both views with the palette of `compared_colours` when both are drawn
// with one palette and one of them holds fullbright colours; false
// otherwise.
bool with_ordinary_colours(TextureView& a, TextureView& b) {
  if (a.mip[0] == nullptr || b.mip[0] == nullptr || a.palette == nullptr || b.palette == nullptr) return false;
  if (a.palette != b.palette && a.palette->rgb != b.palette->rgb) return false;
  auto holds_fullbright = [](const TextureView& v) {
    const std::size_t pixels = static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height);
    return std::any_of(v.mip[0], v.mip[0] + pixels,
                       [](uint8_t c) { return c >= kPaletteColours - kFullbrightColours; });
  };
  // A copy saved again by a tool that leaves them out holds none: two
  // pictures that both hold some are compared as drawn.
  if (holds_fullbright(a) == holds_fullbright(b)) return false;
  a.palette = &compared_colours(*a.palette);
  b.palette = a.palette;
  return true;
}

ColourMatch colour_match(const TextureView& a, const TextureView& b, int span, bool tolerant) {
  ColourMatch match;
  if (a.mip[0] == nullptr || b.mip[0] == nullptr || a.palette == nullptr || b.palette == nullptr) return match;
  // The smaller (`small`) is read pixel by pixel, the larger by the mean
  // colour of the block each pixel of the smaller covers.
  const bool a_small = int64_t{a.width} * a.height <= int64_t{b.width} * b.height;
  const TextureView& small = a_small ? a : b;
  const TextureView& large = a_small ? b : a;
  const std::pair<int, int> symmetries =
      symmetries_of(NearTexture{0, small.width, small.height}, NearTexture{0, large.width, large.height});
  if (small.width < 4 * span || small.height < 4 * span) span = 1;
  int64_t step = span;
  while (int64_t{small.width} * small.height / (step * step) > 4096) step += span;
  // The mean error under the symmetry `t`; with `where`, also the samples
  // whose error passes `strong_above`, counted by cell. A sample is the
  // mean colour of `span` x `span` pixels of the smaller.
  auto measure = [&](int t, int64_t strong_above, ColourMatch* where) {
    std::array<int32_t, kGridCells> strong{};
    std::array<int32_t, kGridCells> in_cell{};
    int64_t strong_samples = 0;
    int64_t moved_samples = 0;
    int64_t contrast = 0;
    // Along each axis of the smaller, the larger's axis it lies on (the
    // other one under a quarter turn) and whether it runs backwards.
    const int32_t across = t >= 4 ? large.height : large.width;
    const int32_t down = t >= 4 ? large.width : large.height;
    int64_t error = 0;
    int64_t samples = 0;
    for (int64_t y = 0; y + span <= small.height; y += step)
      for (int64_t x = 0; x + span <= small.width; x += step) {
        const int64_t u0 = x * across / small.width, u1 = std::max(u0 + 1, (x + span) * across / small.width);
        const int64_t v0 = y * down / small.height, v1 = std::max(v0 + 1, (y + span) * down / small.height);
        // The summed colours (red, green, blue and the pixels summed) of
        // the sample of the smaller at (sx, sy) and of the larger's block
        // moved by (du, dv) of its pixels, kept inside the pictures.
        auto small_mean = [&](int64_t sx, int64_t sy) {
          sx = std::clamp<int64_t>(sx, 0, small.width - span);
          sy = std::clamp<int64_t>(sy, 0, small.height - span);
          std::array<int64_t, 4> sum{0, 0, 0, span * span};
          for (int64_t py = sy; py < sy + span; ++py)
            for (int64_t px = sx; px < sx + span; ++px) {
              const uint8_t c = small.mip[0][static_cast<std::size_t>(py * small.width + px)];
              sum[0] += small.palette->red(c);
              sum[1] += small.palette->green(c);
              sum[2] += small.palette->blue(c);
            }
          return sum;
        };
        auto large_mean = [&](int64_t du, int64_t dv) {
          const int64_t mu0 = std::clamp<int64_t>(u0 + du, 0, across - (u1 - u0));
          const int64_t mv0 = std::clamp<int64_t>(v0 + dv, 0, down - (v1 - v0));
          std::array<int64_t, 4> sum{0, 0, 0, (v1 - v0) * (u1 - u0)};
          for (int64_t v = mv0; v < mv0 + (v1 - v0); ++v)
            for (int64_t u = mu0; u < mu0 + (u1 - u0); ++u) {
              int64_t lx = t >= 4 ? v : u;
              int64_t ly = t >= 4 ? u : v;
              if (t & 1) lx = large.width - 1 - lx;
              if (t & 2) ly = large.height - 1 - ly;
              const uint8_t c = large.mip[0][static_cast<std::size_t>(ly * large.width + lx)];
              sum[0] += large.palette->red(c);
              sum[1] += large.palette->green(c);
              sum[2] += large.palette->blue(c);
            }
          return sum;
        };
        // The difference of two means, each channel in whole levels.
        auto apart = [](const std::array<int64_t, 4>& p, const std::array<int64_t, 4>& q) {
          const int64_t m = p[3] * q[3];
          return std::abs(p[0] * q[3] - q[0] * p[3]) / m + std::abs(p[1] * q[3] - q[1] * p[3]) / m +
                 std::abs(p[2] * q[3] - q[2] * p[3]) / m;
        };
        const std::array<int64_t, 4> own = small_mean(x, y);
        const std::array<int64_t, 4> other = large_mean(0, 0);
        const int64_t pixel_error = apart(own, other);
        error += pixel_error;
        ++samples;
        if (where == nullptr) continue;
        contrast += apart(own, small_mean(x + span, y)) + apart(own, small_mean(x, y + span));
        const auto cell = static_cast<std::size_t>((y * kGridSide / small.height) * kGridSide + x * kGridSide / small.width);
        ++in_cell[cell];
        if (pixel_error <= strong_above) continue;
        // Where both pictures have one edge at the sample, rising the
        // same way, a re-dither or a scaling moved or quantised it; where
        // one of them is plain there, or its edges run another way (the
        // grain of a material under a drawn line), a symbol, a label or a
        // line is drawn on the other's ground.
        if (tolerant) {
          const int64_t reach_u = u1 - u0;
          const int64_t reach_v = v1 - v0;
          constexpr std::array<std::array<int, 2>, 4> kBeside = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
          // Red, green and blue added, in whole levels, signed.
          auto rise = [](const std::array<int64_t, 4>& p, const std::array<int64_t, 4>& q) {
            return ((p[0] + p[1] + p[2]) * q[3] - (q[0] + q[1] + q[2]) * p[3]) / (p[3] * q[3]);
          };
          std::array<int64_t, 4> small_rise{};
          std::array<int64_t, 4> large_rise{};
          std::size_t small_most = 0;
          std::size_t large_most = 0;
          for (std::size_t k = 0; k < kBeside.size(); ++k) {
            small_rise[k] = rise(own, small_mean(x + kBeside[k][0] * span, y + kBeside[k][1] * span));
            large_rise[k] = rise(other, large_mean(kBeside[k][0] * reach_u, kBeside[k][1] * reach_v));
            if (std::abs(small_rise[k]) > std::abs(small_rise[small_most])) small_most = k;
            if (std::abs(large_rise[k]) > std::abs(large_rise[large_most])) large_most = k;
          }
          auto shared = [&](std::size_t k) {
            return std::abs(small_rise[k]) > strong_above / 2 && std::abs(large_rise[k]) > strong_above / 2 &&
                   (small_rise[k] > 0) == (large_rise[k] > 0);
          };
          if (std::abs(small_rise[small_most]) > strong_above && std::abs(large_rise[large_most]) > strong_above &&
              shared(small_most) && shared(large_most)) {
            ++moved_samples;
            continue;
          }
        }
        ++strong[cell];
        ++strong_samples;
      }
    if (where != nullptr) {
      where->strong = strong_samples * 1000 / std::max<int64_t>(1, samples);
      where->moved = moved_samples * 1000 / std::max<int64_t>(1, samples);
      where->contrast = static_cast<int>(contrast / std::max<int64_t>(1, 2 * samples));
      where->spread = difference_spread(strong, in_cell);
    }
    return error / std::max<int64_t>(1, samples);
  };
  int64_t best = INT64_MAX;
  int best_t = symmetries.first;
  for (int t = symmetries.first; t < symmetries.second; ++t) {
    const int64_t mean = measure(t, 0, nullptr);
    if (mean < best) {
      best = mean;
      best_t = t;
    }
  }
  if (best == INT64_MAX) return match;
  // Strong against the pair's own error: the noise of a re-dither stays
  // near its mean, where the pixels of added lines or a patch stand out.
  measure(best_t, std::max<int64_t>(kStrongPixelError, kStrongTimesMean * best), &match);
  match.error = static_cast<int>(std::min<int64_t>(best, INT32_MAX));
  return match;
}

int drawing_error(const TextureView& a, const TextureView& b) { return colour_match(a, b, 1).error; }



bool shifted_drawing(const TextureView& a, const TextureView& b, int need) {
  if (a.mip[0] == nullptr || b.mip[0] == nullptr || a.width != b.width || a.height != b.height) return false;
  const int64_t w = a.width, h = a.height;
  // A shift moves the pixels and keeps their colours: pictures whose
  // colours are not, nearly all, the same ones in the same numbers are not
  // shifted copies, which their histograms tell at the cost of one read.
  {
    std::array<int64_t, 256> count{};
    const auto pixels = static_cast<std::size_t>(w * h);
    for (std::size_t k = 0; k < pixels; ++k) {
      ++count[a.mip[0][k]];
      --count[b.mip[0][k]];
    }
    int64_t unmatched = 0;
    for (const int64_t c : count) unmatched += c > 0 ? c : 0;
    if ((w * h - unmatched) * 1000 < kShiftedColourShare * w * h) return false;
  }
  // The share of the pixels of `b` on every step-th row and column equal
  // to those of `a` shifted by (dx, dy).
  // Beyond the share of the commonest colour of `b` on those pixels: a
  // glyph on a wide ground matches any other glyph there on its ground.
  // The two lattices asked for, each with its commonest count.
  std::array<int64_t, 2> lattice{0, 0};
  std::array<int64_t, 2> commonest{0, 0};
  auto commonest_on = [&](int64_t step) {
    const std::size_t k = lattice[0] == step ? 0 : lattice[1] == step ? 1 : lattice[0] == 0 ? 0 : 1;
    if (lattice[k] != step) {
      std::array<int64_t, 256> seen{};
      for (int64_t y = 0; y < h; y += step)
        for (int64_t x = 0; x < w; x += step) ++seen[b.mip[0][static_cast<std::size_t>(y * w + x)]];
      lattice[k] = step;
      commonest[k] = *std::max_element(seen.begin(), seen.end());
    }
    return commonest[k];
  };
  auto equal_share = [&](int64_t dx, int64_t dy, int64_t step) {
    const int64_t ground = commonest_on(step);
    int64_t same = 0, samples = 0;
    for (int64_t y = 0; y < h; y += step)
      for (int64_t x = 0; x < w; x += step) {
        ++samples;
        same += a.mip[0][static_cast<std::size_t>(((y + dy) % h) * w + (x + dx) % w)] ==
                        b.mip[0][static_cast<std::size_t>(y * w + x)]
                    ? 1
                    : 0;
      }
    if (ground >= samples) return int64_t{same == samples ? 1000 : 0};
    return std::max<int64_t>(0, same - ground) * 1000 / (samples - ground);
  };
  int64_t step = 1;
  while (w * h / (step * step) > 4096) ++step;
  int64_t sparse = step;
  while (w * h / (sparse * sparse) > 256) ++sparse;
  // Each shift on a few pixels first; the shifts that look best on those
  // are measured on all the samples.
  auto measure = [&](int64_t dx, int64_t dy, int64_t& best) {
    if (equal_share(dx, dy, sparse) + 100 >= need)
      best = std::max(best, equal_share(dx, dy, step));
  };
  int64_t best = -1;
  // First the shifts under which the column sums and the row sums of the
  // two agree best: a cyclic shift moves them by its own steps and keeps
  // them otherwise, so the true shift is among the first few even where a
  // repeated pattern makes several agree about as well.
  {
    const bool coloured = a.palette != nullptr && b.palette != nullptr;
    auto value = [&](const TextureView& v, std::size_t k) -> int64_t {
      const uint8_t c = v.mip[0][k];
      return coloured ? 77 * v.palette->red(c) + 150 * v.palette->green(c) + 29 * v.palette->blue(c) : c;
    };
    auto best_steps = [&](bool along_x) {
      const int64_t n = along_x ? w : h;
      std::vector<int64_t> of_a(static_cast<std::size_t>(n), 0), of_b(static_cast<std::size_t>(n), 0);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const auto k = static_cast<std::size_t>(y * w + x);
          const auto at = static_cast<std::size_t>(along_x ? x : y);
          of_a[at] += value(a, k);
          of_b[at] += value(b, k);
        }
      std::vector<std::pair<int64_t, int64_t>> ranked(static_cast<std::size_t>(n));
      for (int64_t d = 0; d < n; ++d) {
        int64_t difference = 0;
        for (int64_t i = 0; i < n; ++i) {
          const int64_t e = of_a[static_cast<std::size_t>((i + d) % n)] - of_b[static_cast<std::size_t>(i)];
          difference += e < 0 ? -e : e;
        }
        ranked[static_cast<std::size_t>(d)] = {difference, d};
      }
      const auto tried = std::min<std::size_t>(ranked.size(), kShiftedStepsTried);
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tried), ranked.end());
      ranked.resize(tried);
      return ranked;
    };
    const auto across = best_steps(true);
    const auto down = best_steps(false);
    for (std::size_t j = 0; j < down.size() && best < need; ++j)
      for (std::size_t i = 0; i < across.size() && best < need; ++i)
        measure(across[i].second, down[j].second, best);
    if (best >= need) return true;
  }
  // Then, for a picture larger than 64 x 64, around the best shifts by
  // whole eighths.
  if (w <= 64 && h <= 64) return false;
  if (a.palette == nullptr || b.palette == nullptr) return false;
  auto block_means = [&](const TextureView& v) {
    std::array<int64_t, 64> mean{};
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t c = v.mip[0][static_cast<std::size_t>(y * w + x)];
        mean[static_cast<std::size_t>((y * 8 / h) * 8 + x * 8 / w)] +=
            77 * v.palette->red(c) + 150 * v.palette->green(c) + 29 * v.palette->blue(c);
      }
    return mean;
  };
  const std::array<int64_t, 64> ma = block_means(a);
  const std::array<int64_t, 64> mb = block_means(b);
  // The shifts by whole eighths ranked by how well the means agree (the
  // first in order on a tie): a picture of a repeated pattern (bricks,
  // planks) agrees about as well under the shift by one repeat as under
  // the true one, and the true one may rank below it.
  std::array<std::pair<int64_t, int64_t>, 64> ranked{};
  for (int64_t cy = 0; cy < 8; ++cy)
    for (int64_t cx = 0; cx < 8; ++cx) {
      int64_t difference = 0;
      for (int64_t y = 0; y < 8; ++y)
        for (int64_t x = 0; x < 8; ++x) {
          const int64_t d = ma[static_cast<std::size_t>(((y + cy) % 8) * 8 + (x + cx) % 8)] -
                            mb[static_cast<std::size_t>(y * 8 + x)];
          difference += d < 0 ? -d : d;
        }
      ranked[static_cast<std::size_t>(cy * 8 + cx)] = {difference, cy * 8 + cx};
    }
  std::partial_sort(ranked.begin(), ranked.begin() + kShiftedCellsTried, ranked.end());
  const int64_t reach_x = w / 8 + 1, reach_y = h / 8 + 1;
  for (std::size_t k = 0; k < static_cast<std::size_t>(kShiftedCellsTried) && best < need; ++k) {
    const int64_t cell_x = ranked[k].second % 8, cell_y = ranked[k].second / 8;
    for (int64_t dy = cell_y * h / 8 - reach_y; dy <= cell_y * h / 8 + reach_y && best < need; ++dy)
      for (int64_t dx = cell_x * w / 8 - reach_x; dx <= cell_x * w / 8 + reach_x && best < need; ++dx)
        measure(((dx % w) + w) % w, ((dy % h) + h) % h, best);
  }
  return best >= need;
}

bool colours_accepted(const ColourMatch& match, int most_error, int most_strong) {
  return match.error <= most_error && (match.strong <= most_strong || match.spread.dense >= kScatteredDense);
}

namespace {

// The tests of `drawings_agree` on the colours of the two views.
bool colours_agree(const TextureView& a, const TextureView& b, bool one_drawing_only) {
  if (!one_drawing_only && colours_accepted(colour_match(a, b, 1), kDrawingError, kScatteredStrong)) return true;
  // A re-dithered or scaled copy in the same colours: the means of its
  // 2 x 2 pixels agree closely, with hardly a strong difference (outside
  // a retouched patch, for two small pictures, whose patches are a few
  // pixels; a larger one painted with a symbol on a plain ground shows it
  // as a patch too); a pair that must be one drawing, closer still.
  const ColourMatch blurred = colour_match(a, b, 2, true);
  // A re-dither errs more where the picture has more detail: in the same
  // colours, up to a kContrastPerError-th of the picture's own contrast,
  // unless both are small (their few samples of noise agree as often).
  const int most_error = one_drawing_only ? kBlurredError : kLooseBlurredError;
  if (!small_texture({0, a.width, a.height}) || !small_texture({0, b.width, b.height}))
    return blurred.error <=
               (one_drawing_only ? most_error : std::max(most_error, blurred.contrast / kContrastPerError)) &&
           blurred.strong <= kBlurredStrong;
  return colours_accepted(blurred, most_error, kBlurredStrong);
}

}  // namespace

bool drawings_agree(const TextureView& a, const TextureView& b, bool one_drawing_only, bool shifted) {
  // A shifted pair that must be one drawing was proposed by its size and
  // colours alone: only its pixels shifted, nearly all of them, make it one
  // picture (pictures of one frame and one ground, with a symbol drawn
  // another way, keep most of their pixels in place).
  if (shifted && one_drawing_only) return shifted_drawing(a, b, kSameColoursShiftedShare);
  if (shifted && shifted_drawing(a, b)) return true;
  if (one_drawing(a, b)) return true;
  // The colours as drawn, then (for a pair drawn with one palette that
  // uses fullbright colours) with each fullbright colour read as the
  // ordinary colour nearest to it, which a re-dithered copy holds in its
  // place.
  if (colours_agree(a, b, one_drawing_only)) return true;
  TextureView ordinary_a = a;
  TextureView ordinary_b = b;
  return with_ordinary_colours(ordinary_a, ordinary_b) && colours_agree(ordinary_a, ordinary_b, true);
}

bool is_mip_copy(const uint8_t* small_level0, const uint8_t* big_mip_level, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  return std::memcmp(small_level0, big_mip_level, static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) == 0;
}

namespace {

// The groups of `pairs`, and with `flats` of the flat textures alike by
// their mean colours under `allowed`.
// With `confirm`, a pair counts only once it is confirmed, which is asked
// when a leader reaches it: only the pairs of leaders are confirmed, so a
// family of N alike textures costs N confirmations, not N squared.
std::vector<LookAlikeGroup> form_groups(const std::vector<LookAlikePair>& pairs,
                                        const std::vector<NearTexture>& textures, FlatCells* flats,
                                        const std::function<bool(uint32_t, uint32_t)>& allowed,
                                        const std::function<bool(const LookAlikePair&)>& confirm = {},
                                        const std::function<void(const std::vector<uint32_t>&)>& leader_pairs = {}) {
  // Each texture's pairs, as indices into `pairs`, in a compact adjacency.
  const std::size_t n = textures.size();
  std::vector<uint32_t> start(n + 1, 0);
  for (const LookAlikePair& p : pairs) {
    ++start[p.first + 1];
    ++start[p.second + 1];
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> adjacent(start[n]);
  {
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t k = 0; k < pairs.size(); ++k) {
      adjacent[next[pairs[k].first]++] = k;
      adjacent[next[pairs[k].second]++] = k;
    }
  }
  // Only textures with a pair (or flat ones, which may have) can lead;
  // most pixels first, then load order.
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < n; ++i)
    if (start[i + 1] > start[i] || (flats != nullptr && flats->flat(i))) order.push_back(i);
  auto pixels = [&](uint32_t i) { return int64_t{textures[i].width} * textures[i].height; };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (pixels(a) != pixels(b)) return pixels(a) > pixels(b);
    return a < b;
  });

  std::vector<bool> taken(n, false);
  // The leader whose group a texture joined last, so that a flat texture
  // paired by a copy of a mip level is not added twice.
  std::vector<uint32_t> in_group(n, UINT32_MAX);
  std::vector<LookAlikeGroup> groups;
  std::vector<uint32_t> asked;
  for (const uint32_t leader : order) {
    if (taken[leader]) continue;
    LookAlikeGroup group;
    if (confirm && leader_pairs) {
      asked.clear();
      for (uint32_t k = start[leader]; k < start[leader + 1]; ++k) {
        const LookAlikePair& p = pairs[adjacent[k]];
        if (!taken[p.first == leader ? p.second : p.first]) asked.push_back(adjacent[k]);
      }
      leader_pairs(asked);
    }
    for (uint32_t k = start[leader]; k < start[leader + 1]; ++k) {
      const LookAlikePair& p = pairs[adjacent[k]];
      const uint32_t other = p.first == leader ? p.second : p.first;
      if (taken[other]) continue;
      if (confirm && !confirm(p)) continue;
      in_group[other] = leader;
      group.members.push_back({other, p.distance, p.colours_differ, p.shifted, p.kind});
    }
    if (flats != nullptr && flats->flat(leader))
      flats->for_each_near(leader, [&](uint32_t other) {
        if (taken[other] || in_group[other] == leader) return;
        if (!allowed(std::min(leader, other), std::max(leader, other))) return;
        in_group[other] = leader;
        group.members.push_back({other, 0, false, false, LookAlikeKind::kAlike});
      });
    if (group.members.empty()) continue;
    taken[leader] = true;
    if (flats != nullptr) flats->remove(leader);
    for (const LookAlikeMember& m : group.members) {
      taken[m.texture] = true;
      if (flats != nullptr) flats->remove(m.texture);
    }
    std::sort(group.members.begin(), group.members.end(),
              [](const LookAlikeMember& a, const LookAlikeMember& b) { return a.texture < b.texture; });
    group.members.insert(group.members.begin(), LookAlikeMember{leader, 0, false, false, LookAlikeKind::kAlike});
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(), [](const LookAlikeGroup& a, const LookAlikeGroup& b) {
    return a.members.front().texture < b.members.front().texture;
  });
  return groups;
}

// The pixel stage as `form_groups` confirms a pair: structured textures
// found alike (not exact copies of a mip level) through the caller's
// `drawings_agree`.
std::function<bool(const LookAlikePair&)> pixel_confirmation(const std::vector<NearSignature>& signatures,
                                                             const NearCallbacks& callbacks) {
  if (!callbacks.drawings_agree) return {};
  return [&signatures, &callbacks](const LookAlikePair& p) {
    if (p.kind != LookAlikeKind::kAlike || signatures[p.first].flat()) return true;
    return callbacks.drawings_agree(p.first, p.second, p.colours_differ || p.wide, p.shifted);
  };
}

}  // namespace

std::vector<LookAlikeGroup> form_look_alike_groups(const std::vector<LookAlikePair>& pairs,
                                                   const std::vector<NearTexture>& textures) {
  return form_groups(pairs, textures, nullptr, {});
}

std::vector<LookAlikeGroup> form_look_alike_groups(const std::vector<LookAlikePair>& pairs,
                                                   const std::vector<NearTexture>& textures,
                                                   const std::vector<NearSignature>& signatures,
                                                   const NearOptions& options,
                                                   const NearCallbacks& callbacks) {
  FlatCells flats(signatures);
  return form_groups(
      pairs, textures, &flats,
      [&](uint32_t a, uint32_t b) { return pair_allowed(a, b, textures, options, callbacks); },
      pixel_confirmation(signatures, callbacks), callbacks.leader_pairs);
}

std::vector<LookAlikeGroup> find_look_alikes(const std::vector<NearSignature>& signatures,
                                             const std::vector<NearTexture>& textures,
                                             const NearOptions& options,
                                             const NearCallbacks& callbacks) {
  NearCallbacks candidates = callbacks;
  candidates.drawings_agree = nullptr;
  return form_groups(find_look_alike_pairs(signatures, textures, options, candidates), textures, nullptr, {},
                     pixel_confirmation(signatures, callbacks));
}

}  // namespace twinex
