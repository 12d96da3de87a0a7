// The in-memory catalogue of every accepted archive.
//
// Each archive holds four tables of 16-byte records, one record per texture
// in directory order: names, locations, head samples (absent with -p) and
// fingerprints. Textures are also numbered globally in catalogue order
// (archive by archive, then directory order), which is the order in which
// the duplicate search visits them.
#ifndef TWINEX_CATALOGUE_CATALOGUE_H_
#define TWINEX_CATALOGUE_CATALOGUE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/palette.h"
#include "catalogue/wad2_format.h"
#include "platform/files.h"

namespace twinex {

// One texture of the catalogue: its archive's number (from 1, in load
// order) and its number in that archive's directory (from 0).
struct TextureRef {
  uint32_t wad = 0;
  uint32_t index = 0;
  bool operator==(const TextureRef&) const = default;
};

// Pixel data is read through buffers of this many bytes, chunk by chunk.
inline constexpr std::size_t kTransferBufferSize = 16384;

// Buffers A and B, through which pixel data is read chunk by chunk; made
// once for the run.
struct TransferBuffers {
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
};

inline constexpr std::size_t kMip0SampleSize = 8;

// The head sample: the bytes directly behind the mipmap header, read
// together with the header's fields.
inline constexpr std::size_t kHeadSampleSize = 16;
inline constexpr std::size_t kTextureHeadReadSize = kMipmapFieldsSize + kHeadSampleSize;

// A texture name of at most 16 characters, zero-filled: WAD2 names have at
// most 15, the fixed fields of other kinds may fill all 16.
struct TextureName {
  char text[kTextureNameFieldSize] = {};
  std::string_view view() const { return std::string_view(text, name_field_length(text)); }
  void assign(std::string_view name) {
    std::memset(text, 0, sizeof text);
    std::memcpy(text, name.data(), std::min(name.size(), sizeof text));
  }
};

struct TextureLocation {
  int32_t file_offset = 0;
  int32_t disk_size = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The 16 bytes directly behind the mipmap header.
struct HeadSample {
  uint8_t bytes[kHeadSampleSize] = {};
};

// Without -p: bytes 0-7 `mip0_sample`, 8 bytes from the middle of level 0;
// bytes 8-15 are not used.
// With -p: bytes 0-3 `pixel_sum` (little-endian); the rest is never used.
struct TextureFingerprint {
  uint8_t bytes[16] = {};
  uint32_t pixel_sum() const {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }
  void set_pixel_sum(uint32_t sum) {
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(sum >> (8 * k));
  }
};

static_assert(sizeof(TextureName) == kTextureNameFieldSize && sizeof(TextureLocation) == 16 &&
              sizeof(HeadSample) == 16 && sizeof(TextureFingerprint) == 16);

// The kinds of archive a run reads (WAD2 alone without --all-formats).
enum class ArchiveKind : uint8_t { kWad2, kWad3, kBsp29, kBsp2, kBsp30 };

// "wad2", "wad3", "bsp29", "bsp2" or "bsp30", as the reports name kinds.
std::string_view kind_name(ArchiveKind kind);

// True for the kinds whose textures carry a palette of their own.
inline bool kind_has_own_palettes(ArchiveKind kind) {
  return kind == ArchiveKind::kWad3 || kind == ArchiveKind::kBsp30;
}

// The colours of the run's palette: textures of WAD2 archives and of maps
// without palettes of their own.
inline constexpr uint32_t kRunColours = 0;

struct ArchiveRecord {
  std::string file_name;   // lower-cased: shown, stored and compared
  std::string open_path;   // the original-case path the archive opens under
  FileIdentity identity;
  int64_t file_size = 0;
  ArchiveKind kind = ArchiveKind::kWad2;
  // Texture offsets count from `window_offset` in the file at `open_path`
  // and lie inside the `window_size` bytes from there: the whole file for
  // an archive of its own, a container's member, a map's texture lump.
  int64_t window_offset = 0;
  int64_t window_size = 0;
  // For a member of a PAK file: the container's shown name and the
  // member's stored name; empty otherwise.
  std::string container;
  std::string member;
  // Every directory entry or map slot, catalogued or passed over.
  uint32_t entry_count = 0;
  uint32_t texture_count = 0;
  uint32_t first_texture = 0;  // global number of its first texture
  std::unique_ptr<TextureName[]> texture_name;
  std::unique_ptr<TextureLocation[]> location;
  std::unique_ptr<HeadSample[]> head_sample;  // null with -p
  std::unique_ptr<TextureFingerprint[]> fingerprint;
  // Each texture's number in its archive from 1 (its entry's or slot's,
  // passed-over ones counted); null when it is its place in the tables + 1.
  std::unique_ptr<uint32_t[]> entry_number;
  // Set for each texture whose directory entry drew a complaint (a disk
  // size unlike its data size, compression); null when none did.
  std::unique_ptr<uint8_t[]> entry_complaint;
  // Each texture's colours, a number into the catalogue's palettes; null
  // when every texture has the run's colours.
  std::unique_ptr<uint32_t[]> colours;
  // While the archive is read: the palettes `colours` numbers, before the
  // catalogue takes them into its own.
  std::vector<Palette> own_palettes;
};

struct WadCatalogue {
  // Archive `WadNumber` w is archives[w - 1].
  std::vector<ArchiveRecord> archives;
  uint32_t total_textures = 0;
  // Every distinct palette of the run's textures; palettes[kRunColours]
  // is the run's own. Two textures have the same colours exactly when
  // their colour numbers are equal.
  std::vector<Palette> palettes{standard_palette()};

  uint32_t wad_count() const { return static_cast<uint32_t>(archives.size()); }
  ArchiveRecord& archive(uint32_t wad) { return archives[wad - 1]; }
  const ArchiveRecord& archive(uint32_t wad) const { return archives[wad - 1]; }

  // The WadNumber holding global texture `texture`.
  uint32_t wad_of(uint32_t texture) const;
  // The archive and directory number of global texture `texture`.
  TextureRef ref_of(uint32_t texture) const;
  // The global number of a texture.
  uint32_t global_of(TextureRef texture) const {
    return archive(texture.wad).first_texture + texture.index;
  }
  const TextureName& name(TextureRef texture) const {
    return archive(texture.wad).texture_name[texture.index];
  }
  const TextureLocation& location(TextureRef texture) const {
    return archive(texture.wad).location[texture.index];
  }
  // The texture's number in its archive, from 1.
  uint32_t entry_number(TextureRef texture) const {
    const ArchiveRecord& record = archive(texture.wad);
    return record.entry_number ? record.entry_number[texture.index] : texture.index + 1;
  }
  // True when the texture's directory entry drew a complaint.
  bool entry_complained(TextureRef texture) const {
    const ArchiveRecord& record = archive(texture.wad);
    return record.entry_complaint && record.entry_complaint[texture.index] != 0;
  }
  // The texture's colours: kRunColours or the number of its own palette.
  uint32_t colours(TextureRef texture) const {
    const ArchiveRecord& record = archive(texture.wad);
    return record.colours ? record.colours[texture.index] : kRunColours;
  }
  const Palette& palette_of(TextureRef texture) const { return palettes[colours(texture)]; }

  // The number of `palette` among the catalogue's palettes, taken in if it
  // is new; the run's palette is kRunColours.
  uint32_t take_palette(const Palette& palette);
  // Replaces the numbers of an archive's own palettes in `record.colours`
  // with the catalogue's, and lets the record's copies go.
  void take_palettes(ArchiveRecord& record);

  // Adds an empty archive record and returns it; tables are allocated by
  // the caller once the count is known.
  ArchiveRecord& add_archive(uint32_t texture_count);
  // Takes the last archive added out again, with its textures.
  void remove_last_archive();

 private:
  // Palettes beyond the run's, by their bytes.
  std::unordered_map<std::string, uint32_t> palette_numbers_;
  // Each archive's first texture, by archive number - 1, kept beside the
  // records so that finding a texture's archive searches a small table.
  std::vector<uint32_t> first_textures_;
};

// True when the header fields and head sample read at `file_offset` +
// kMipmapFieldsOffset lay inside a file of `file_size` bytes, that is when
// that read delivered all of them.
bool mipmap_header_was_complete(int32_t file_offset, int64_t file_size);

// The catalogue's bytes for `count` textures: names, locations and
// fingerprints, and head samples unless `pixel_compare`.
int64_t catalogue_table_bytes(uint32_t count, bool pixel_compare);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_CATALOGUE_H_
