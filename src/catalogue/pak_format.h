// PAK files as they are read here: containers of named members.
//
// A PAK file starts with "PACK", the directory's offset and its length in
// bytes (32-bit little-endian). The directory is a run of 64-byte entries:
// the member's name (56 bytes, zero-terminated, "/" between folders), its
// offset and its length. Members lie anywhere in the file.
#ifndef TWINEX_CATALOGUE_PAK_FORMAT_H_
#define TWINEX_CATALOGUE_PAK_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace twinex {

inline constexpr std::string_view kPakMagic = "PACK";
inline constexpr std::size_t kPakHeaderSize = 12;
inline constexpr std::size_t kPakDirectoryOffsetOffset = 4;
inline constexpr std::size_t kPakDirectoryLengthOffset = 8;

inline constexpr std::size_t kPakEntrySize = 64;
inline constexpr std::size_t kPakNameSize = 56;
inline constexpr std::size_t kPakMemberOffsetOffset = 56;
inline constexpr std::size_t kPakMemberLengthOffset = 60;

static_assert(kPakMemberLengthOffset + 4 == kPakEntrySize);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_PAK_FORMAT_H_
