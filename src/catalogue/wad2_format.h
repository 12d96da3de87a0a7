// The WAD2 archive format as it is read here.
//
// A WAD2 archive is a 12-byte header, mipmap textures, and a directory of
// 32-byte entries that ends at the end of the file. Every integer is
// little-endian and signed 32-bit; arithmetic on them wraps at 32 bits
// (see the wrapping helpers below), as the format's tools did.
#ifndef TWINEX_CATALOGUE_WAD2_FORMAT_H_
#define TWINEX_CATALOGUE_WAD2_FORMAT_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace twinex {

// The archive header: magic, entry count, directory offset.
inline constexpr std::size_t kWad2HeaderSize = 12;
inline constexpr std::string_view kWad2Magic = "WAD2";
inline constexpr std::size_t kWad2EntryCountOffset = 4;
inline constexpr std::size_t kWad2DirectoryOffsetOffset = 8;

// A directory entry: file offset, disk size, data size, type, compression,
// two padding bytes, and the 16-byte name field.
inline constexpr std::size_t kWad2EntrySize = 32;
inline constexpr std::size_t kEntryDiskSizeOffset = 4;
inline constexpr std::size_t kEntryDataSizeOffset = 8;
inline constexpr std::size_t kEntryTypeOffset = 12;
inline constexpr std::size_t kEntryCompressionOffset = 13;
inline constexpr std::size_t kEntryNameOffset = 16;
inline constexpr std::size_t kTextureNameFieldSize = 16;
inline constexpr std::size_t kMaxTextureNameLength = kTextureNameFieldSize - 1;
inline constexpr uint8_t kMipmapEntryType = 'D';

// A mipmap texture: a 40-byte header (its own 16-byte name, width, height
// and the offsets of its four mip levels from the texture's start), then
// the four levels, each a quarter of the one before.
inline constexpr std::size_t kMipmapHeaderSize = 40;
// The width field follows the texture's own name.
inline constexpr std::size_t kMipmapFieldsOffset = 16;
inline constexpr std::size_t kMipmapFieldsSize = kMipmapHeaderSize - kMipmapFieldsOffset;
inline constexpr std::size_t kMipLevels = 4;
// Level 0 starts right after the header; level k holds pixels / 4^k bytes.
inline constexpr int32_t kLevel0Offset = static_cast<int32_t>(kMipmapHeaderSize);
inline constexpr int32_t kMipLevelDivisor[kMipLevels] = {1, 4, 16, 64};
// Textures are drawn in tiles of 16 pixels: a side should be a multiple.
inline constexpr int32_t kMipmapSideUnit = 16;

static_assert(kMipmapFieldsSize == 4 * (2 + kMipLevels));
static_assert(kEntryNameOffset + kTextureNameFieldSize == kWad2EntrySize);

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
  std::array<int32_t, kMipLevels> mip_offset{};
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
// `bytes` starts at the mipmap header's width field (texture start +
// kMipmapFieldsOffset) and holds kMipmapFieldsSize bytes.
MipmapHeader decode_mipmap_header(const uint8_t* bytes);

// The bytes of the name field at `field` (kTextureNameFieldSize of them)
// before its first zero byte, all of them when none is zero. Names are
// looked at for every entry, line and key: the zero is found a word at a
// time, where a call to memchr would cost more than the search.
inline std::size_t name_field_length(const void* field) {
  static_assert(kTextureNameFieldSize == 2 * sizeof(uint64_t));
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t half[2];
    std::memcpy(half, field, sizeof half);
    for (std::size_t h = 0; h < 2; ++h) {
      // A zero byte's top bit is marked; no borrow reaches the bytes
      // below the first zero, so the lowest mark is that zero.
      const uint64_t marked = (half[h] - 0x0101010101010101ULL) & ~half[h] & 0x8080808080808080ULL;
      if (marked != 0) return 8 * h + static_cast<std::size_t>(std::countr_zero(marked)) / 8;
    }
    return kTextureNameFieldSize;
  } else {
    const void* zero = std::memchr(field, 0, kTextureNameFieldSize);
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) -
                                                      static_cast<const char*>(field))
                           : kTextureNameFieldSize;
  }
}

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

// The archive's size when every texture is well formed: the header, the
// textures' disk sizes (summed in 32 bits) and the directory.
inline int32_t expected_archive_size(int32_t texture_bytes, int32_t entry_count) {
  return wrap_add(texture_bytes,
                  wrap_add(wrap_mul(static_cast<int32_t>(kWad2EntrySize), entry_count),
                           static_cast<int32_t>(kWad2HeaderSize)));
}

// Where a texture's level 0 starts in the file, in 32-bit offsets.
inline int32_t level0_position(int32_t texture_offset) {
  return wrap_add(texture_offset, kLevel0Offset);
}


}  // namespace twinex

#endif  // TWINEX_CATALOGUE_WAD2_FORMAT_H_
