// Builds texture archives in memory for tests and sample generation: WAD2
// and WAD3 archives, compiled maps (their texture lump and stand-in bytes
// for the other lumps) and PAK files of members.
//
// Everything is produced as plain byte vectors. Default field values give a
// well-formed archive; every header, directory and mipmap field has
// an override so a test can produce exactly one inconsistency at a time.
//
// Layout written by build_wad2():
//   first      the header: magic, entry_count, directory_offset
//   then       textures back to back (each optionally followed by gap_after
//              zero bytes), then slack_before_directory zero bytes
//   then       the directory entries, one per texture, in the same order
//   then       ArchiveSpec::trailing
// Every size and offset of that layout is taken from catalogue/wad2_format.h,
// the reader's description of the format.
//
// Overrides only change the value written into a field; they never move
// bytes. In particular an overridden file_offset leaves the texture's bytes
// where they would have been, and an overridden directory_offset leaves the
// directory at the end. Use layout_wad2() to learn where things really are.
// The two pad bytes of a directory entry are always zero; poke the built
// vector directly for anything the knobs do not cover.
#ifndef TWINEX_TOOLS_WAD_WRITER_H
#define TWINEX_TOOLS_WAD_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/palette.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"

namespace twinex::testing {

// The layout numbers come from the reader's own description of the format;
// the field positions below follow from the field order and widths.
inline constexpr std::size_t kHeaderSize = kWad2HeaderSize;      // archive header
inline constexpr std::size_t kEntrySize = kWad2EntrySize;        // one directory entry
inline constexpr std::size_t kMipHeaderSize = kMipmapHeaderSize;  // name, size, offsets
inline constexpr std::size_t kNameSize = kTextureNameFieldSize;  // name fields
inline constexpr std::uint8_t kTypeMipTexture = kMipmapEntryType;
inline constexpr std::size_t kFieldSize = sizeof(std::int32_t);  // every integer field

// Mip levels per texture, and the smaller ones derived from level 0.
inline constexpr std::size_t kMipLevels =
    std::tuple_size_v<decltype(MipmapHeader::mip_offset)>;
inline constexpr std::size_t kSmallerMips = kMipLevels - 1;

// Byte offsets of the header fields: magic, entry count, directory offset.
inline constexpr std::size_t kHeaderEntryCount = kWad2Magic.size();
inline constexpr std::size_t kHeaderDirectoryOffset = kHeaderEntryCount + kFieldSize;
static_assert(kHeaderDirectoryOffset + kFieldSize == kHeaderSize);

// Byte offsets of the fields inside one directory entry: three integers, the
// type and compression bytes, two pad bytes, and the name filling the rest.
inline constexpr std::size_t kEntryFileOffset = 0;
inline constexpr std::size_t kEntryDiskSize = kEntryFileOffset + kFieldSize;
inline constexpr std::size_t kEntryDataSize = kEntryDiskSize + kFieldSize;
inline constexpr std::size_t kEntryType = kEntryDataSize + kFieldSize;
inline constexpr std::size_t kEntryCompression = kEntryType + 1;
inline constexpr std::size_t kEntryName = kEntrySize - kNameSize;
static_assert(kEntryCompression < kEntryName);

// Byte offsets inside a mipmap header: the name, width, height, then one
// offset per mip level.
inline constexpr std::size_t kMipWidth = kNameSize;
inline constexpr std::size_t kMipHeight = kMipWidth + kFieldSize;
inline constexpr std::size_t kMipOffsets = kMipHeight + kFieldSize;
static_assert(kMipOffsets + kMipLevels * kFieldSize == kMipHeaderSize);

// The magic as the array a header starts with.
constexpr std::array<char, kWad2Magic.size()> wad2_magic() {
  std::array<char, kWad2Magic.size()> magic{};
  for (std::size_t i = 0; i < magic.size(); ++i) magic[i] = kWad2Magic[i];
  return magic;
}

// Bytes of mip level k of a texture of `pixels` level-0 pixels: each level
// halves both sides, so it holds a quarter of the one above.
constexpr std::int64_t mip_level_bytes(std::int64_t pixels, std::size_t level) {
  return pixels >> (2 * level);
}

struct TextureSpec {
  // Name written into both the directory entry and the mipmap header,
  // zero-padded. Up to kNameSize bytes; exactly kNameSize leaves the field
  // unterminated.
  std::string name;

  // Pixel layout. These decide how many bytes are stored: P = width*height
  // bytes for level 0, then P/4, P/16, P/64 (integer division) for levels
  // 1..3. Must not be negative; 0x0 and odd sizes are fine.
  std::int32_t width = 16;
  std::int32_t height = 16;

  // Level-0 pixels. Empty means pattern_pixels(width, height, fill_seed);
  // otherwise it must hold exactly width*height bytes. Two textures of the
  // same size and fill_seed get identical pixels, so give each texture its
  // own seed unless it is meant to be a copy.
  std::uint64_t fill_seed = 0;
  std::vector<std::uint8_t> mip0;

  // Levels 1..3. An empty vector means "derive from level 0": a 2:1
  // subsample in each direction where that gives exactly P/4^k bytes,
  // otherwise every 4^k-th byte of level 0. Given levels must have exactly
  // P/4^k bytes.
  std::array<std::vector<std::uint8_t>, kSmallerMips> smaller_mips;

  // Exact bytes for the name field, replacing `name` in both places
  // (for empty, unterminated or garbage names).
  std::optional<std::array<std::uint8_t, kNameSize>> raw_name_field;
  // Exact bytes for the mipmap header's name field when it should differ
  // from the directory entry's.
  std::optional<std::array<std::uint8_t, kNameSize>> header_name_field;

  // Extra zero bytes stored after this texture, not counted in disk_size.
  std::size_t gap_after = 0;

  // The texture's own palette (WAD3 archives, version 30 maps): when not
  // empty, exactly kPaletteBytes bytes stored after level 3 behind their
  // 16-bit colour count, then palette_padding zero bytes; all of it counts
  // in the stored size.
  std::vector<std::uint8_t> palette;
  std::optional<std::uint16_t> palette_count;  // default: kOwnPaletteColours
  std::size_t palette_padding = 0;

  // --- Field overrides; unset means the well-formed value. ---
  // Mipmap header.
  std::optional<std::int32_t> header_width;   // default: width
  std::optional<std::int32_t> header_height;  // default: height
  // default: each level right after the header and the level before it
  std::array<std::optional<std::int32_t>, kMipLevels> mip_offset;
  // Directory entry.
  std::optional<std::int32_t> file_offset;  // default: where the bytes are
  std::optional<std::int32_t> disk_size;    // default: stored size
  std::optional<std::int32_t> data_size;    // default: stored size
  std::optional<std::uint8_t> entry_type;   // default: 'D'
  std::optional<std::uint8_t> compression;  // default: 0
};

struct ArchiveSpec {
  std::array<char, kWad2Magic.size()> magic = wad2_magic();
  std::vector<TextureSpec> textures;
  // The entry type of a texture whose entry_type is not overridden.
  std::uint8_t texture_type = kTypeMipTexture;
  // Header overrides. The directory always holds textures.size() entries and
  // always sits after the textures, whatever these say.
  std::optional<std::int32_t> entry_count;
  std::optional<std::int32_t> directory_offset;
  std::size_t slack_before_directory = 0;  // zero bytes before the directory
  std::vector<std::uint8_t> trailing;      // bytes after the directory
};

// Where build_wad2() actually puts things (independent of any overrides).
struct ArchiveLayout {
  std::vector<std::size_t> texture_offset;  // start of each texture's bytes
  std::vector<std::size_t> texture_size;    // stored bytes, without gap_after
  std::size_t directory_offset = 0;         // first directory entry
  std::size_t file_size = 0;

  std::size_t entry_offset(std::size_t index) const {
    return directory_offset + kEntrySize * index;
  }
};

// Shorthands for the common case. g++ 12 warns (-Wmissing-field-initializers)
// about designated initializers that leave members out, so prefer these plus
// member assignment for the knobs a case needs:
//   TextureSpec t = make_texture("wall1", 32, 32, 7);
//   t.disk_size = 10;
TextureSpec make_texture(std::string name, std::int32_t width = 16,
                         std::int32_t height = 16, std::uint64_t fill_seed = 0);
ArchiveSpec make_archive(std::vector<TextureSpec> textures);
// A WAD3 archive: its magic, the WAD3 texture type, and every texture that
// has no palette of its own given test_palette(0).
ArchiveSpec make_wad3_archive(std::vector<TextureSpec> textures);

// All functions throw std::invalid_argument for a fixture they cannot honour
// (negative pixel layout, wrong pixel count, name over kNameSize bytes, a
// palette of another size than kPaletteBytes, an archive of 2 GiB or more).
// build_wad2 writes whatever magic and texture type the ArchiveSpec holds, so it
// writes the WAD3 archives of make_wad3_archive too.
std::vector<std::uint8_t> build_wad2(const ArchiveSpec& fixture);
ArchiveLayout layout_wad2(const ArchiveSpec& fixture);

// A deterministic palette of kPaletteBytes bytes; distinct seeds give
// distinct palettes.
std::vector<std::uint8_t> test_palette(std::uint64_t seed);

// ------------------------------------------------------------------ maps --
//
// Layout written by build_map():
//   first      the header: version (or magic) and kBspLumpCount pairs
//   then       the entities lump (stand-in text: other_lumps_size bytes)
//   then       the texture lump: the count, one offset per slot, then the
//              textures of the texture slots back to back
//   then       the vertices lump (stand-in geometry: geometry_size
//              pattern bytes)
// Every other lump is empty, at the end of the file. As for archives,
// overrides change the values written, never where bytes are.

enum class MapVersion { kBsp29, kBsp2, kBsp2Psb, kBsp30 };

struct MapSlot {
  enum class Kind {
    kTexture,    // a texture with its four levels
    kMissing,    // the offset kBspMissingSlot
    kReference,  // a header only, its four level offsets 0
  };
  Kind kind = Kind::kTexture;
  // The texture; for a reference only its name, width and height are used.
  // The name (up to kNameSize bytes) is written into the texture's header.
  TextureSpec texture;
  // The slot's offset from the lump's start; default: where the bytes are
  // (kBspMissingSlot for a missing slot).
  std::optional<std::int32_t> offset;
};

MapSlot map_texture(TextureSpec texture);
MapSlot missing_slot();
MapSlot reference_slot(std::string name, std::int32_t width = 16, std::int32_t height = 16);

struct MapSpec {
  MapVersion version = MapVersion::kBsp29;
  std::vector<MapSlot> slots;
  std::size_t other_lumps_size = 64;  // bytes of the entities, before the textures
  std::size_t geometry_size = 256;    // bytes of the vertices, after the textures
  std::uint64_t geometry_seed = 0;
  // Overrides of the count at the lump's start and of the header's pairs.
  std::optional<std::int32_t> texture_count;
  std::array<std::optional<std::int32_t>, kBspLumpCount> lump_offset;
  std::array<std::optional<std::int32_t>, kBspLumpCount> lump_length;
};

// A map of the given version whose every slot holds one of `textures`;
// version 30 maps give every texture without a palette test_palette(0).
MapSpec make_map(MapVersion version, std::vector<TextureSpec> textures);

struct MapLayout {
  std::size_t texture_lump_offset = 0;  // from the file's start
  std::size_t texture_lump_size = 0;
  // Each slot's bytes from the lump's start (0 for a missing slot).
  std::vector<std::size_t> slot_offset;
  std::size_t file_size = 0;
};

std::vector<std::uint8_t> build_map(const MapSpec& map);
MapLayout layout_map(const MapSpec& map);

// ------------------------------------------------------------------- PAK --
//
// Layout written by build_pak(): the header, the members' bytes back to
// back in order, then the directory of kPakEntrySize-byte entries.

struct PakMember {
  std::string name;  // stored name, "/" between folders; up to kPakNameSize bytes
  std::vector<std::uint8_t> bytes;
  // Exact bytes of the name field (for a name without a terminator).
  std::optional<std::array<std::uint8_t, kPakNameSize>> raw_name;
  // Overrides of the directory entry; default: where the bytes are.
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> length;
};

struct PakSpec {
  std::vector<PakMember> members;
  std::optional<std::int32_t> directory_offset;
  std::optional<std::int32_t> directory_length;
};

struct PakLayout {
  std::vector<std::size_t> member_offset;
  std::size_t directory_offset = 0;
  std::size_t file_size = 0;
};

std::vector<std::uint8_t> build_pak(const PakSpec& pak);
PakLayout layout_pak(const PakSpec& pak);

// Writes a well-formed PAK file member by member, so that a large one
// never sits in memory whole: the header is written by finish(). Throws
// std::runtime_error naming the path on a failed write, std::invalid_argument
// for a name too long or a file beyond 32-bit offsets.
class PakFileWriter {
 public:
  explicit PakFileWriter(const std::string& path);
  ~PakFileWriter();
  PakFileWriter(const PakFileWriter&) = delete;
  PakFileWriter& operator=(const PakFileWriter&) = delete;
  void add(const std::string& name, const std::vector<std::uint8_t>& bytes);
  // Writes the directory and the header; returns the file's size.
  std::size_t finish();

 private:
  void write_at(std::size_t offset, const std::uint8_t* bytes, std::size_t size);
  std::string path_;
  int fd_ = -1;
  std::size_t end_ = kPakHeaderSize;
  std::vector<std::uint8_t> directory_;
};

// The bytes a texture occupies in the archive: mipmap header, then levels.
std::vector<std::uint8_t> mipmap_bytes(const TextureSpec& texture);

// Stored size of a well-formed width x height texture: the mipmap header
// and every level's mip_level_bytes.
std::int64_t mipmap_disk_size(std::int32_t width, std::int32_t height);

// Deterministic pseudo-random pixels, uniform over 0..255. Distinct seeds
// give unrelated data; one seed gives the same prefix at every size.
std::vector<std::uint8_t> pattern_pixels(std::int32_t width,
                                         std::int32_t height,
                                         std::uint64_t seed);

// A texture named `name` with `source`'s pattern pixels in level 0, its rows in
// reverse order: other bytes, the same colour counts (and the same pixel
// sum for a width that is a multiple of 4).
TextureSpec level0_rows_reversed(const TextureSpec& source, std::string name);

// Writes the whole file (created 0644, truncated). Throws
// std::runtime_error naming the path and the system error on failure.
void write_file(const std::string& path,
                const std::vector<std::uint8_t>& bytes);

// Overwrites 4 bytes at `offset` with `value` in little-endian order.
// Throws std::out_of_range if the bytes do not fit.
void put_le32(std::vector<std::uint8_t>& bytes, std::size_t offset,
              std::int32_t value);

}  // namespace twinex::testing

#endif  // TWINEX_TOOLS_WAD_WRITER_H
