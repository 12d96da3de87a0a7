// The WAD2 archive format as it is read here.
//
// A WAD2 archive is a 12-byte header, mipmap textures, and a directory of
// 32-byte entries that ends at the end of the file. Every integer is
// little-endian and signed 32-bit; arithmetic on them wraps at 32 bits
// (see the wrapping helpers below), as the format's tools did.
#ifndef TWINEX_CATALOGUE_WAD2_FORMAT_H_
#define TWINEX_CATALOGUE_WAD2_FORMAT_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace twinex {

inline constexpr std::size_t kWad2HeaderSize = 12;
inline constexpr std::size_t kWad2EntrySize = 32;
inline constexpr std::size_t kMipmapHeaderSize = 40;
inline constexpr std::size_t kTextureNameFieldSize = 16;
inline constexpr std::size_t kMaxTextureNameLength = 15;
inline constexpr uint8_t kMipmapEntryType = 'D';
inline constexpr std::string_view kWad2Magic = "WAD2";

struct Wad2Header {
  std::array<char, 4> magic{};
  int32_t entry_count = 0;
  int32_t directory_offset = 0;
};

struct Wad2Entry {
  int32_t file_offset = 0;
  int32_t disk_size = 0;
  int32_t data_size = 0;
  uint8_t entry_type = 0;
  uint8_t compression = 0;
  std::array<uint8_t, kTextureNameFieldSize> name{};
};

// The mipmap header fields that are read: the texture's own 16-byte name at
// its start is never used (the directory's name is the texture's name).
struct MipmapHeader {
  int32_t width = 0;
  int32_t height = 0;
  std::array<int32_t, 4> mip_offset{};
};

inline int32_t decode_fixed32(const uint8_t* bytes) {
  const uint32_t value = static_cast<uint32_t>(bytes[0]) |
                         (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int32_t>(value);
}

Wad2Header decode_wad2_header(const uint8_t* bytes);
Wad2Entry decode_wad2_entry(const uint8_t* bytes);
// `bytes` starts at the mipmap header's width field (texture start + 16).
MipmapHeader decode_mipmap_header(const uint8_t* bytes);

// The name text of a name field: the bytes before its first zero byte.
// `terminated` is false when none of the 16 bytes is zero.
std::string_view name_field_text(const std::array<uint8_t, kTextureNameFieldSize>& field,
                                 bool& terminated);

// 32-bit signed arithmetic that wraps on overflow, done on unsigned values
// so that it is well defined.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Division truncating toward zero; only used with positive constant divisors.
inline int32_t div_toward_zero(int32_t a, int32_t divisor) { return a / divisor; }

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_WAD2_FORMAT_H_
