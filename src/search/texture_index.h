// An index over the catalogue that links each texture to the next later
// texture (in catalogue order) with an equal key, so that the duplicate
// search visits only pairs that can matter instead of every pair.
//
// Keys are what the first step compares: the quick-test key (width, height,
// head sample and the level 0 sample; only the pixel sum with -p) and the texture
// name (exact, or with A-Z folded). Textures are hashed, partitioned by
// hash into cache-sized buckets, and grouped within each bucket; equal
// hashes are confirmed on the full key, so a hash collision never joins two
// groups.
#ifndef TWINEX_SEARCH_TEXTURE_INDEX_H_
#define TWINEX_SEARCH_TEXTURE_INDEX_H_

#include <cstdint>
#include <vector>

#include "catalogue/catalogue.h"

namespace twinex {

inline constexpr uint32_t kNoTexture = 0xFFFFFFFFu;

enum class IndexKey {
  kQuickSamples,    // width, height, head sample, the level 0 sample
  kQuickPixelSum,   // the pixel sum alone (-p)
  kNameExact,       // the name, letter case significant (-c)
  kNameFolded,      // the name with A-Z folded to a-z
};

// For every global texture g: the next texture after g with an equal key, or
// kNoTexture. Textures numbered below `first_linked` are not part of any
// chain; for them the entry holds the first texture numbered at or above
// `first_linked` with an equal key (the head of that chain), or kNoTexture.
// Built on several threads where the catalogue holds at least
// `least_thread_textures` textures for each: a smaller catalogue is linked
// in less time than the threads of the three rounds take to start and stop.
inline constexpr uint32_t kLeastIndexThreadTextures = 16384;
std::vector<uint32_t> link_equal_keys(const WadCatalogue& catalogue, IndexKey key,
                                      uint32_t first_linked = 0,
                                      uint32_t least_thread_textures = kLeastIndexThreadTextures);

// True when the two textures have equal keys.
bool keys_equal(const WadCatalogue& catalogue, IndexKey key, TextureRef first, TextureRef second);

}  // namespace twinex

#endif  // TWINEX_SEARCH_TEXTURE_INDEX_H_
