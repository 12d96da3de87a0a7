// The 64-bit finalizer that spreads every input bit over every output bit,
// for the search's hash tables.
#ifndef TWINEX_SEARCH_HASH_MIX_H_
#define TWINEX_SEARCH_HASH_MIX_H_

#include <cstdint>

namespace twinex {

inline uint64_t mix_bits(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_HASH_MIX_H_
