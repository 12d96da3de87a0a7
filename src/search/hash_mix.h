// The 64-bit finalizer that spreads every input bit over every output bit,
// and the hash of byte streams built on it, for the search's hash tables.
#ifndef TWINEX_SEARCH_HASH_MIX_H_
#define TWINEX_SEARCH_HASH_MIX_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace twinex {

inline uint64_t mix_bits(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

// A hash of a byte stream, fed in pieces: words of eight bytes read as
// little-endian numbers (the same on every machine), four lanes at a time.
class DataHasher {
 public:
  explicit DataHasher(uint64_t length) : state_(mix_bits(length + 0x9e3779b97f4a7c15ULL)) {}
  void add(const uint8_t* bytes, std::size_t length) {
    std::size_t k = 0;
    // Bytes that complete a word begun by an earlier piece.
    while (k < length && filled_ != 0) take(bytes[k++]);
    // Whole words, four lanes at a time, folded into the state after.
    for (; k + 32 <= length; k += 32) {
      for (std::size_t lane = 0; lane < 4; ++lane) {
        lanes_[lane] = (lanes_[lane] ^ word(bytes + k + 8 * lane)) * 0x9fb21c651e98df25ULL;
        lanes_[lane] ^= lanes_[lane] >> 31;
      }
    }
    while (k < length) take(bytes[k++]);
  }
  uint64_t finish() const {
    uint64_t state = state_;
    for (const uint64_t lane : lanes_) state = mix_bits(state ^ lane);
    return mix_bits(state ^ tail_ ^ (static_cast<uint64_t>(filled_) << 59));
  }

 private:
  static uint64_t word(const uint8_t* bytes) {
    // One load where the machine is little-endian, which compilers do not
    // all make of the shifts.
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t value;
      std::memcpy(&value, bytes, sizeof(value));
      return value;
    } else {
      uint64_t value = 0;
      for (std::size_t k = 0; k < 8; ++k) value |= uint64_t{bytes[k]} << (8 * k);
      return value;
    }
  }
  void take(uint8_t byte) {
    tail_ |= static_cast<uint64_t>(byte) << (8 * filled_);
    if (++filled_ == 8) {
      state_ = (state_ ^ tail_) * 0x9fb21c651e98df25ULL;
      state_ ^= state_ >> 31;
      tail_ = 0;
      filled_ = 0;
    }
  }

  uint64_t state_;
  uint64_t lanes_[4] = {1, 2, 3, 4};
  uint64_t tail_ = 0;
  unsigned filled_ = 0;
};

// The hash of `size` bytes in one piece.
inline uint64_t hash_bytes(const uint8_t* bytes, std::size_t size) {
  DataHasher hasher(size);
  hasher.add(bytes, size);
  return hasher.finish();
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_HASH_MIX_H_
