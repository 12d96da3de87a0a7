// Compiled maps: their header, their texture lump and the textures in it.
#include "catalogue/archive_reading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "catalogue/bsp_format.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"

namespace twinex::reading {
namespace {

// A map's size of a texture on disk: its header and four levels, and for
// a map of version 30 its own palette.
int32_t map_texture_size(int32_t width, int32_t height, bool own_palette) {
  // A texture in the lump carries no stored size, so one is derived from its sides. A 64 by 64
  // texture without a palette of its own gives 40 + 4096 + 1024 + 256 + 64 = 5480 bytes. Absurd
  // sides wrap at 32 bits instead of overflowing.
  const int32_t pixels = wrap_mul(width, height);
  int32_t size = kLevel0Offset;
  for (const int32_t divisor : kMipLevelDivisor) size = wrap_add(size, div_toward_zero(pixels, divisor));
  if (own_palette) size = wrap_add(size, static_cast<int32_t>(kOwnPaletteSize));
  return size;
}

}  // namespace

// Checks a map's header and texture lump, records its listing line and,
// unless the run only lists, reads the textures of the lump; returns the
// slot count the totals take.
int64_t read_map(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                 ArchiveLoad& load, const ArchiveSource& source, ArchiveKind kind) {
  const int64_t size = file.size();
  const std::string& name = source.name;
  uint8_t header[kBspHeaderSize] = {};
  // A file shorter than the header leaves `inside` false, and the loop below then looks at no lump
  // at all.
  bool inside = size >= static_cast<int64_t>(kBspHeaderSize) &&
                file.read_at(0, header, sizeof header) == sizeof header;
  int64_t lump_offset = 0;
  int64_t lump_length = 0;
  int32_t count = 0;
  // Every lump has to lie inside the file, not just the texture lump: the first that doesn't ends
  // the loop and gets the whole map ignored.
  for (std::size_t k = 0; inside && k < kBspLumpCount; ++k) {
    const int64_t offset = decode_fixed32(header + kBspLumpsOffset + k * kBspLumpSize);
    const int64_t length = decode_fixed32(header + kBspLumpsOffset + k * kBspLumpSize + 4);
    // Both values were widened to 64 bits, so two large 32-bit numbers can't wrap into a sum that
    // seems to fit.
    inside = offset >= 0 && length >= 0 && offset + length <= size;
    if (k == kBspTextureLump) {
      lump_offset = offset;
      lump_length = length;
    }
  }
  // An empty texture lump is no damage: `count` stays 0 and the map is still listed, with no
  // textures.
  if (inside && lump_length > 0) {
    uint8_t count_bytes[kBspTextureCountSize];
    inside = lump_length >= static_cast<int64_t>(kBspTextureCountSize) &&
             file.read_at(lump_offset, count_bytes, sizeof count_bytes) == sizeof count_bytes;
    if (inside) {
      count = decode_fixed32(count_bytes);
      // The count comes from the file, so the slots it promises must fit in the lump before it
      // sizes any table.
      inside = count >= 0 && static_cast<int64_t>(kBspTextureCountSize) +
                                     static_cast<int64_t>(kBspSlotSize) * count <=
                                 lump_length;
    }
  }
  if (!inside) {
    record_complaint(load, Message("Error: BSP header or texture lump outside the file.\r\nWAD:")
                               .name(name)
                               .text("\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  const uint64_t table = kBspTextureCountSize + kBspSlotSize * static_cast<uint64_t>(count);
  record_listing_line(load, source.label_name, size, static_cast<uint64_t>(count), table);
  // The cast keeps the value, since a negative count was turned away above. 4095 slots pass, 4096
  // do not.
  if (!options.no_limits && static_cast<uint32_t>(count) > kMaxTexturesPerWad) {
    record_failure(load, Message("Error: This program support max. 4095 entries per WAD2 file.\r\n"),
                   "--no-limits lifts the limit of 4095 entries per archive");
  }
  // Leaving here, before a record is started, keeps a listed or empty map out of the catalogue.
  if (options.list_only || count == 0) return count;

  const auto slots = static_cast<uint32_t>(count);
  std::vector<uint8_t> offsets(static_cast<std::size_t>(slots) * kBspSlotSize);
  // The slots are read at their place in the whole file, so this must come before `set_window`;
  // later offsets count from the start of the lump.
  if (file.read_at(lump_offset + static_cast<int64_t>(kBspTextureCountSize), offsets.data(),
                   offsets.size()) != offsets.size()) {
    record_failure(load, Message("File error reading table (Wadfile may be corrupted)\r\n"));
  }
  // From here on the map is its texture lump: every read stays inside it.
  file.set_window(lump_offset, lump_length);
  const bool own_palettes = kind == ArchiveKind::kBsp30;
  ArchiveRecord& record = start_record(load, source, file, kind);
  // The size is that of the whole map, not of its lump, and the entries include slots that turn
  // out to hold nothing; `texture_count` is set once the slots have been read.
  record.file_size = size;
  record.entry_count = slots;
  const std::size_t catalogue_place = keep_catalogue_place(load);
  // The tables get room for one texture per slot, the most that can be stored, so `stored` can't
  // run past them.
  allocate_tables(options, record, slots, true, own_palettes);
  TextureReader reader(file, buffers.window);
  uint32_t stored = 0;
  uint8_t texture_header[kMipmapHeaderSize];
  for (uint32_t s = 0; s < slots; ++s) {
    const int32_t offset = decode_fixed32(offsets.data() + static_cast<std::size_t>(s) * kBspSlotSize);
    if (offset == kBspMissingSlot) continue;
    // Only the texture's header is checked against the lump here. A bad slot costs a complaint and
    // the loop goes on with the next.
    if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(kMipmapHeaderSize) >
                          lump_length) {
      record_complaint(load, Message("Error: BSP texture outside the texture lump.\r\nWAD:")
                                 .name(name)
                                 .text("\r\ntexture:#")
                                 .number(s + 1)
                                 .text("\r\n"));
      continue;
    }
    reader.stream(offset, texture_header, sizeof texture_header, lump_length);
    const MipmapHeader fields = decode_mipmap_header(texture_header + kMipmapFieldsOffset);
    if (std::all_of(fields.mip_offset.begin(), fields.mip_offset.end(),
                    [](int32_t level) { return level == 0; })) {
      continue;  // a name of a texture kept in a WAD archive
    }
    std::array<uint8_t, kTextureNameFieldSize> field{};
    std::memcpy(field.data(), texture_header, field.size());
    bool terminated = false;
    // `texture_name` borrows its bytes from `field` or `texture_header`, which the next slot
    // replaces, so it must be used within this pass of the loop.
    std::string_view texture_name = name_field_text(field, terminated);
    if (!terminated) texture_name = std::string_view(reinterpret_cast<const char*>(texture_header), field.size());
    if (options.suspicious_checks) record_strange_characters(load, name, texture_name);
    record.texture_name[stored].assign(texture_name);
    record.location[stored].file_offset = offset;
    record.location[stored].disk_size = map_texture_size(fields.width, fields.height, own_palettes);
    // Numbers count slots from 1, as the complaint above does, while rows are filled without gaps.
    // If the second of three slots is missing, rows 0 and 1 carry the numbers 1 and 3.
    record.entry_number[stored] = s + 1;
    ++stored;
  }
  // Set before `texture_pass`, which is handed the record and would otherwise not see how many
  // rows are filled.
  record.texture_count = stored;
  TextureRules rules;
  rules.own_palettes = own_palettes;
  texture_pass(options, rules, file, record, buffers, load);
  settle_numbers(record);
  // The event is blanked rather than erased, so the events after it keep their places and order.
  if (record.texture_count == 0) load.events[catalogue_place].kind = LoadEvent::Kind::kNone;
  return count;
}

}  // namespace twinex::reading
