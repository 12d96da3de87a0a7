// Builds WAD2 texture archives in memory for tests and sample generation.
//
// Everything is produced as plain byte vectors. Default field values give a
// well-formed archive; every header, directory and mipmap field has
// an override so a test can produce exactly one inconsistency at a time.
//
// Layout written by build_wad2():
//   offset 0   12-byte header: "WAD2", entry_count, directory_offset
//   offset 12  textures back to back (each optionally followed by gap_after
//              zero bytes), then slack_before_directory zero bytes
//   then       32-byte directory entries, one per texture, in the same order
//   then       ArchiveSpec::trailing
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
#include <vector>

namespace twinex::testing {

inline constexpr std::size_t kHeaderSize = 12;     // archive header
inline constexpr std::size_t kEntrySize = 32;      // one directory entry
inline constexpr std::size_t kMipHeaderSize = 40;  // name + size + 4 offsets
inline constexpr std::size_t kNameSize = 16;       // name fields
inline constexpr std::uint8_t kTypeMipTexture = 0x44;  // 'D'

// Byte offsets of the fields inside one directory entry.
inline constexpr std::size_t kEntryFileOffset = 0;
inline constexpr std::size_t kEntryDiskSize = 4;
inline constexpr std::size_t kEntryDataSize = 8;
inline constexpr std::size_t kEntryType = 12;
inline constexpr std::size_t kEntryCompression = 13;
inline constexpr std::size_t kEntryName = 16;

struct TextureSpec {
  // Name written into both the directory entry and the mipmap header,
  // zero-padded. Up to 16 bytes; exactly 16 leaves the field unterminated.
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
  std::array<std::vector<std::uint8_t>, 3> smaller_mips;

  // Exact 16 bytes for the name field, replacing `name` in both places
  // (for empty, unterminated or garbage names).
  std::optional<std::array<std::uint8_t, 16>> raw_name_field;
  // Exact 16 bytes for the mipmap header's name field when it should differ
  // from the directory entry's.
  std::optional<std::array<std::uint8_t, 16>> header_name_field;

  // Extra zero bytes stored after this texture, not counted in disk_size.
  std::size_t gap_after = 0;

  // --- Field overrides; unset means the well-formed value. ---
  // Mipmap header.
  std::optional<std::int32_t> header_width;   // default: width
  std::optional<std::int32_t> header_height;  // default: height
  // default: 40, 40+P, 40+P+P/4, 40+P+P/4+P/16
  std::array<std::optional<std::int32_t>, 4> mip_offset;
  // Directory entry.
  std::optional<std::int32_t> file_offset;  // default: where the bytes are
  std::optional<std::int32_t> disk_size;    // default: stored size
  std::optional<std::int32_t> data_size;    // default: stored size
  std::optional<std::uint8_t> entry_type;   // default: 'D'
  std::optional<std::uint8_t> compression;  // default: 0
};

struct ArchiveSpec {
  std::array<char, 4> magic{'W', 'A', 'D', '2'};
  std::vector<TextureSpec> textures;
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

// All functions throw std::invalid_argument for a fixture they cannot honour
// (negative pixel layout, wrong pixel count, name over 16 bytes, an archive
// of 2 GiB or more).
std::vector<std::uint8_t> build_wad2(const ArchiveSpec& fixture);
ArchiveLayout layout_wad2(const ArchiveSpec& fixture);

// The bytes a texture occupies in the archive: 40-byte header, then levels.
std::vector<std::uint8_t> mipmap_bytes(const TextureSpec& texture);

// Stored size of a well-formed width x height texture: 40 + P + P/4 + P/16
// + P/64. 380 for 16x16.
std::int64_t mipmap_disk_size(std::int32_t width, std::int32_t height);

// Deterministic pseudo-random pixels, uniform over 0..255. Distinct seeds
// give unrelated data; one seed gives the same prefix at every size.
std::vector<std::uint8_t> pattern_pixels(std::int32_t width,
                                         std::int32_t height,
                                         std::uint64_t seed);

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
