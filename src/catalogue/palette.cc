/*
 * Supplies the colours textures are drawn with, either from bytes built into the program or from a
 * file the user names. A named file is first judged by its size, then by its magic; in an archive
 * the directory is searched for the first lump with the right name. Each failure ends the load
 * with a reason of its own kind, and the built-in palette is not put in its place.
 */
#include "catalogue/palette.h"

#include <cstring>
#include <vector>

#include "catalogue/wad2_format.h"
#include "console/console.h"
#include "platform/files.h"

namespace twinex {

// The bytes of the shipped palette file, compiled in by the build.
extern const uint8_t kStandardPaletteBytes[kPaletteBytes];

namespace {

// Kept in lower case because entry names are lower-cased before they are compared with it.
constexpr std::string_view kPaletteLumpName = "palette";

// A short read counts as a failure. Negative positions are refused here because an entry's offset
// comes straight from the file and is signed.
bool read_exactly(File& file, int64_t position, uint8_t* destination, std::size_t length) {
  return position >= 0 && file.read_at(position, destination, length) == length;
}

}  // namespace

const Palette& standard_palette() {
  // Built on the first call and once only, even with several threads; the reference stays good
  // until the program ends.
  static const Palette palette = [] {
    Palette built;
    std::memcpy(built.rgb.data(), kStandardPaletteBytes, kPaletteBytes);
    return built;
  }();
  return palette;
}

bool load_palette(const std::string& path, Palette& palette, std::string& reason) {
  File file;
  if (open_read_only(path, file) != 0) {
    reason = "cannot open the palette file";
    return false;
  }
  // Size alone decides here: a file of exactly 768 bytes is taken as plain colours and its magic
  // is not looked at.
  if (file.size() == static_cast<int64_t>(kPaletteBytes)) {
    if (!read_exactly(file, 0, palette.rgb.data(), kPaletteBytes)) {
      reason = "cannot read the palette file";
      return false;
    }
    return true;
  }
  uint8_t header_bytes[kWad2HeaderSize];
  if (file.size() < static_cast<int64_t>(kWad2HeaderSize) ||
      !read_exactly(file, 0, header_bytes, sizeof header_bytes)) {
    reason = "not a 768-byte palette nor a WAD2 archive";
    return false;
  }
  const Wad2Header header = decode_wad2_header(header_bytes);
  if (std::string_view(header.magic.data(), header.magic.size()) != kWad2Magic) {
    reason = "not a 768-byte palette nor a WAD2 archive";
    return false;
  }
  const int64_t entries = header.entry_count;
  const int64_t directory = header.directory_offset;
  // This also bounds the table allocated below by the size of the file, whatever count the header
  // claims.
  if (entries < 0 || directory < 0 ||
      directory + entries * static_cast<int64_t>(kWad2EntrySize) > file.size()) {
    reason = "the WAD2 archive's directory is damaged";
    return false;
  }
  std::vector<uint8_t> table(static_cast<std::size_t>(entries) * kWad2EntrySize);
  if (!table.empty() && !read_exactly(file, directory, table.data(), table.size())) {
    reason = "cannot read the WAD2 archive's directory";
    return false;
  }
  for (int64_t k = 0; k < entries; ++k) {
    const Wad2Entry entry =
        decode_wad2_entry(table.data() + static_cast<std::size_t>(k) * kWad2EntrySize);
    bool terminated = false;
    const std::string_view name = name_field_text(entry.name, terminated);
    if (lowercased(name) != kPaletteLumpName) continue;
    // The first lump of that name settles the matter: if it is compressed or has another size,
    // later ones are not tried.
    if (entry.disk_size != static_cast<int32_t>(kPaletteBytes) || entry.compression != 0 ||
        !read_exactly(file, entry.file_offset, palette.rgb.data(), kPaletteBytes)) {
      reason = "the WAD2 archive's \"palette\" lump is not 768 bytes";
      return false;
    }
    return true;
  }
  reason = "the WAD2 archive holds no \"palette\" lump";
  return false;
}

}  // namespace twinex
