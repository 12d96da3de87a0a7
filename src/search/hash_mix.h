// The 64-bit finalizer that spreads every input bit over every output bit,
// and a hash of a run of bytes, for the search's hash tables.
#ifndef TWINEX_SEARCH_HASH_MIX_H_
#define TWINEX_SEARCH_HASH_MIX_H_

#include <cstddef>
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

// A hash of `size` bytes read eight at a time as little-endian numbers (the
// same on every machine), in two independent lanes so that the
// multiplications overlap: for tables of equal contents, whose members are
// then compared byte for byte.
inline uint64_t hash_bytes(const uint8_t* bytes, std::size_t size) {
  auto word = [&](std::size_t at) {
    uint64_t value = 0;
    for (std::size_t k = 0; k < 8; ++k) value |= uint64_t{bytes[at + k]} << (8 * k);
    return value;
  };
  uint64_t a = 0x9e3779b97f4a7c15ULL ^ size;
  uint64_t b = 0xc2b2ae3d27d4eb4fULL;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    a = (a ^ word(i)) * 0xff51afd7ed558ccdULL;
    a ^= a >> 29;
    b = (b ^ word(i + 8)) * 0xc4ceb9fe1a85ec53ULL;
    b ^= b >> 29;
  }
  for (; i < size; ++i) a = (a ^ bytes[i]) * 0x100000001b3ULL;
  return mix_bits(a ^ mix_bits(b));
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_HASH_MIX_H_
