// Compiled maps (BSP files) as they are read here: only their textures.
//
// A map starts with its version (a 32-bit little-endian number: 29, or 30
// for Half-Life's maps) or a four-byte magic ("BSP2", "2PSB"), then 15
// lumps of {offset, length}, both 32-bit little-endian, from the file's
// start. The texture lump is lump 2: a 32-bit count, then that many 32-bit
// offsets from the lump's start, one per slot. A slot of -1 is missing.
// Each texture is a mipmap texture of the WAD2 layout (wad2_format.h) whose
// 16-byte name is the texture's name; one whose four level offsets are all
// 0 only names a texture kept in a WAD archive. Maps of version 30 carry
// each texture's own palette behind level 3, as WAD3 archives do
// (wad3_format.h).
#ifndef TWINEX_CATALOGUE_BSP_FORMAT_H_
#define TWINEX_CATALOGUE_BSP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace twinex {

inline constexpr int32_t kBsp29Version = 29;
inline constexpr int32_t kBsp30Version = 30;
inline constexpr std::string_view kBsp2Magic = "BSP2";
inline constexpr std::string_view kBsp2PsbMagic = "2PSB";

inline constexpr std::size_t kBspLumpCount = 15;
inline constexpr std::size_t kBspLumpSize = 8;
inline constexpr std::size_t kBspLumpsOffset = 4;
inline constexpr std::size_t kBspHeaderSize = kBspLumpsOffset + kBspLumpCount * kBspLumpSize;
inline constexpr std::size_t kBspEntitiesLump = 0;
inline constexpr std::size_t kBspTextureLump = 2;
inline constexpr std::size_t kBspVerticesLump = 3;

// The texture lump: a count, then one offset per slot.
inline constexpr std::size_t kBspTextureCountSize = 4;
inline constexpr std::size_t kBspSlotSize = 4;
inline constexpr int32_t kBspMissingSlot = -1;

static_assert(kBspHeaderSize == 124);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_BSP_FORMAT_H_
