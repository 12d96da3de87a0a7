// Look-alike pairs and their groups.
//
// Pairs come from the signatures: two textures with structure are alike
// when their plain hashes, under one of the mirrors and turns, or their
// shifted hashes are within the search's distance; two flat textures when
// their mean colours are close; a flat and a structured texture never.
// Frames of one animation, pairs the caller excludes (already reported as
// identical or same-pixels) and pairs outside the chosen scope are dropped.
//
// Groups are formed around leaders: in the order of most pixels, then
// first in load order, every texture not yet in a group that has alike
// textures not yet in a group leads a group of them. Every member is within
// the distance of its own leader, never by a chain of neighbours, and the
// groups depend only on the signatures and the load order.
#ifndef TWINEX_NEAR_NEAR_GROUPS_H_
#define TWINEX_NEAR_NEAR_GROUPS_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "near/near_index.h"
#include "near/near_signature.h"

namespace twinex {

// The default largest distance (in hash bits) that counts as alike.
inline constexpr int kDefaultNearDistance = 10;
// Flat textures are alike when no channel of their mean colours differs by
// more than this.
inline constexpr int kFlatColourDistance = 12;
// A pair's colours differ (a recoloured or shaded copy) when a channel of
// their mean colours differs by more than this.
inline constexpr int kColourDifference = 12;

// Texture i of a search, numbered in load order from 0.
struct NearTexture {
  uint32_t archive = 0;
  int32_t width = 0;
  int32_t height = 0;
};

enum class PairScope : uint8_t { kAll, kAcrossArchives, kInsideArchives };

struct NearOptions {
  int max_distance = kDefaultNearDistance;  // 0 .. kMaxNearDistance
  PairScope scope = PairScope::kAll;
  unsigned threads = 1;
};

enum class LookAlikeKind : uint8_t {
  kAlike,        // perceptually alike
  kHalfSize,     // the smaller one's level 0 is the other's mip level 1
  kQuarterSize,  // ... mip level 2
  kEighthSize,   // ... mip level 3
};

struct LookAlikePair {
  uint32_t first = 0;  // the smaller texture number
  uint32_t second = 0;
  uint32_t distance = 0;
  bool colours_differ = false;
  LookAlikeKind kind = LookAlikeKind::kAlike;
};

// What the search asks of its caller besides the signatures: the name of
// texture i, and whether the pair (a, b), a < b, is excluded (for pairs
// already reported). Either may be empty.
struct NearCallbacks {
  std::function<std::string_view(uint32_t)> name;
  std::function<bool(uint32_t, uint32_t)> excluded;
};

struct LookAlikeMember {
  uint32_t texture = 0;
  uint32_t distance = 0;  // to the leader; 0 for the leader
  bool colours_differ = false;
  LookAlikeKind kind = LookAlikeKind::kAlike;
};

struct LookAlikeGroup {
  std::vector<LookAlikeMember> members;  // the leader first, then load order
};

// Every alike pair, sorted by (first, second). `signatures` and `textures`
// have one entry per texture.
std::vector<LookAlikePair> find_look_alike_pairs(const std::vector<NearSignature>& signatures,
                                                 const std::vector<NearTexture>& textures,
                                                 const NearOptions& options,
                                                 const NearCallbacks& callbacks);

// The same pairs by comparing every pair of textures (tests and benchmark).
std::vector<LookAlikePair> find_look_alike_pairs_exhaustive(
    const std::vector<NearSignature>& signatures, const std::vector<NearTexture>& textures,
    const NearOptions& options, const NearCallbacks& callbacks);

// The groups of `pairs` (as found above), in the load order of their
// leaders.
std::vector<LookAlikeGroup> form_look_alike_groups(const std::vector<LookAlikePair>& pairs,
                                                   const std::vector<NearTexture>& textures);

// Both steps.
std::vector<LookAlikeGroup> find_look_alikes(const std::vector<NearSignature>& signatures,
                                             const std::vector<NearTexture>& textures,
                                             const NearOptions& options,
                                             const NearCallbacks& callbacks);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_GROUPS_H_
