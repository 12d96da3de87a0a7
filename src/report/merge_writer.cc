#include "report/merge_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"

namespace twinex {
namespace {

// Archives stop short of 2 GiB: every offset of the format is a signed
// 32-bit number.
constexpr int64_t kMaxArchiveBytes = int64_t{1} << 31;

void put_fixed32(uint8_t* out, int64_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(bits >> (8 * k));
}

void put_name(uint8_t* out, std::string_view name) {
  std::memset(out, 0, kTextureNameFieldSize);
  std::memcpy(out, name.data(), std::min(name.size(), kTextureNameFieldSize));
}

std::string_view as_text(const std::vector<uint8_t>& bytes, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), length);
}

// The bytes a texture takes in its archive as the merge reads it: the
// header and the four levels.
int64_t source_length(const WadCatalogue& catalogue, TextureRef texture) {
  return kLevel0Offset + mip_levels_bytes(catalogue.location(texture));
}

// Completes the entry of `texture` at `out`, whose levels are in place
// behind the header: the header with its name and, for WAD3, the colour
// count, the texture's colours and zeros up to `length`.
void complete_entry(const WadCatalogue& catalogue, TextureRef texture, bool wad3, int64_t length,
                    uint8_t* out) {
  const TextureLocation& location = catalogue.location(texture);
  put_name(out, catalogue.name(texture).view());
  const int64_t pixels = static_cast<int64_t>(location.width) * location.height;
  put_fixed32(out + kMipmapFieldsOffset, location.width);
  put_fixed32(out + kMipmapFieldsOffset + 4, location.height);
  int64_t offset = kLevel0Offset;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    put_fixed32(out + kMipmapFieldsOffset + 8 + 4 * level, offset);
    offset += pixels / kMipLevelDivisor[level];
  }
  if (!wad3) return;
  uint8_t* palette = out + offset;
  palette[0] = static_cast<uint8_t>(kOwnPaletteColours & 0xFF);
  palette[1] = static_cast<uint8_t>(kOwnPaletteColours >> 8);
  std::memcpy(palette + kOwnPaletteCountSize, catalogue.palette_of(texture).rgb.data(),
              kPaletteBytes);
  const int64_t used = offset + static_cast<int64_t>(kOwnPaletteSize);
  std::memset(out + used, 0, static_cast<std::size_t>(length - used));
}

// Reads the textures [begin, end) of `sources` as they lie (header and
// levels) into `out` from `out_offset[k - begin]`; archive by archive in
// file order, nearby textures in one read. `done[k - begin]` tells which
// came in full; a texture of no length is not read.
void read_sources(const WadCatalogue& catalogue, const std::vector<TextureRef>& sources,
                  bool wad3, std::size_t begin, std::size_t end,
                  const std::vector<std::size_t>& out_offset, uint8_t* out,
                  std::vector<bool>& done, ArchiveFiles& files, std::vector<uint8_t>& block,
                  Diagnostics& diagnostics) {
  const std::vector<TextureRef> batch(sources.begin() + static_cast<std::ptrdiff_t>(begin),
                                      sources.begin() + static_cast<std::ptrdiff_t>(end));
  const std::vector<uint32_t> order = file_order(catalogue, batch);
  done.assign(batch.size(), false);
  std::vector<MergeRead> pieces;
  std::vector<uint32_t> places;
  for (std::size_t run = 0; run < order.size();) {
    const uint32_t wad = batch[order[run]].wad;
    pieces.clear();
    places.clear();
    std::size_t stop = run;
    for (; stop < order.size() && batch[order[stop]].wad == wad; ++stop) {
      const uint32_t k = order[stop];
      if (!can_merge(catalogue, batch[k], wad3)) continue;
      const TextureLocation& location = catalogue.location(batch[k]);
      pieces.push_back({location.file_offset, static_cast<uint32_t>(source_length(catalogue, batch[k])),
                        static_cast<uint32_t>(merged_texture_length(location, wad3)),
                        out + out_offset[k], false});
      places.push_back(k);
    }
    if (!pieces.empty()) {
      files.require(wad, diagnostics);
      if (File* file = files.file(wad)) read_pieces(*file, pieces, block);
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) done[places[p]] = pieces[p].done;
    run = stop;
  }
}

}  // namespace

std::string merge_refusal(const MergePlan& plan, uint32_t max_textures) {
  if (max_textures != 0 && plan.entries.size() > max_textures) {
    return "it would hold more than " + std::to_string(max_textures) +
           " textures (--no-limits lifts the limit)";
  }
  if (plan.file_size >= kMaxArchiveBytes) return "it would reach 2 GiB";
  return std::string();
}

int write_merged_archive(const WadCatalogue& catalogue, MergePlan& plan, ArchiveFiles& files,
                         PendingReportFile& file, uint32_t max_textures, std::string& reason,
                         Diagnostics& diagnostics, std::size_t batch_bytes) {
  // A checked plan names the textures to write; otherwise every kept one
  // is a candidate, and its header decides.
  const bool checked = plan.checked;
  std::vector<TextureRef> checked_sources;
  if (checked) {
    checked_sources.reserve(plan.entries.size());
    for (const MergeEntry& entry : plan.entries) checked_sources.push_back(entry.source);
  }
  const std::vector<TextureRef>& sources = checked ? checked_sources : plan.kept;
  std::vector<MergeEntry> entries;
  entries.reserve(sources.size());
  std::vector<TextureRef> left_out;

  // The header's counts are known at the end: room for it first.
  std::vector<uint8_t> header(kWad2HeaderSize, 0);
  if (const int error = file.append(as_text(header, kWad2HeaderSize)); error != 0) return error;
  int64_t position = static_cast<int64_t>(kWad2HeaderSize);

  std::vector<uint8_t> block;
  std::vector<std::size_t> offset;
  std::vector<bool> done;
  for (std::size_t begin = 0; begin < sources.size();) {
    // A batch of consecutive candidates, at least one, of at most
    // `batch_bytes` in the new archive. Each is read straight to its place
    // in the file's room, its header where the new header goes.
    offset.clear();
    std::size_t bytes = 0;
    std::size_t end = begin;
    for (; end < sources.size(); ++end) {
      const int64_t length = can_merge(catalogue, sources[end], plan.wad3)
                                 ? merged_texture_length(catalogue.location(sources[end]), plan.wad3)
                                 : 0;
      if (end > begin && bytes + static_cast<std::size_t>(length) > batch_bytes) break;
      offset.push_back(bytes);
      bytes += static_cast<std::size_t>(length);
    }
    uint8_t* room = file.room(bytes);
    if (room == nullptr) return EBADF;
    read_sources(catalogue, sources, plan.wad3, begin, end, offset, room, done, files, block,
                 diagnostics);

    // The entries that pass move down over the places of those left out.
    std::size_t kept_bytes = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const TextureRef texture = sources[k];
      uint8_t* at = room + offset[k - begin];
      const TextureLocation& location = catalogue.location(texture);
      const bool own_palette = kind_has_own_palettes(catalogue.archive(texture.wad).kind);
      if (!done[k - begin] || !header_is_clean(at, location, own_palette)) {
        if (checked) {
          reason = "\"" + catalogue.archive(texture.wad).file_name + "\" no longer holds texture " +
                   std::string(catalogue.name(texture).view());
          return EIO;
        }
        left_out.push_back(texture);
        continue;
      }
      const int64_t length = merged_texture_length(location, plan.wad3);
      if (position + length >= kMaxArchiveBytes) {
        reason = "it would reach 2 GiB";
        return EFBIG;
      }
      uint8_t* place = room + kept_bytes;
      if (place != at) {
        std::memmove(place, at, static_cast<std::size_t>(source_length(catalogue, texture)));
      }
      complete_entry(catalogue, texture, plan.wad3, length, place);
      kept_bytes += static_cast<std::size_t>(length);
      entries.push_back(
          {texture, static_cast<uint32_t>(position), static_cast<uint32_t>(length)});
      position += length;
    }
    if (max_textures != 0 && entries.size() > max_textures) break;
    if (const int error = file.append_room(kept_bytes); error != 0) return error;
    begin = end;
  }

  plan.entries = std::move(entries);
  if (!checked) plan.left_out = std::move(left_out);
  plan.directory_offset = position;
  plan.file_size =
      position + static_cast<int64_t>(plan.entries.size()) * static_cast<int64_t>(kWad2EntrySize);
  if (const std::string refusal = merge_refusal(plan, max_textures); !refusal.empty()) {
    reason = refusal;
    return EFBIG;
  }

  const uint8_t type = plan.wad3 ? kWad3TextureEntryType : kMipmapEntryType;
  const std::size_t per_block = std::max<std::size_t>(1, batch_bytes / kWad2EntrySize);
  for (std::size_t begin = 0; begin < plan.entries.size(); begin += per_block) {
    const std::size_t end = std::min(plan.entries.size(), begin + per_block);
    const std::size_t bytes = (end - begin) * kWad2EntrySize;
    uint8_t* room = file.room(bytes);
    if (room == nullptr) return EBADF;
    std::memset(room, 0, bytes);
    for (std::size_t k = begin; k < end; ++k) {
      const MergeEntry& entry = plan.entries[k];
      uint8_t* at = room + (k - begin) * kWad2EntrySize;
      put_fixed32(at, entry.position);
      put_fixed32(at + kEntryDiskSizeOffset, entry.length);
      put_fixed32(at + kEntryDataSizeOffset, entry.length);
      at[kEntryTypeOffset] = type;
      at[kEntryCompressionOffset] = 0;
      put_name(at + kEntryNameOffset, catalogue.name(entry.source).view());
    }
    if (const int error = file.append_room(bytes); error != 0) return error;
  }

  const std::string_view magic = plan.wad3 ? kWad3Magic : kWad2Magic;
  std::memcpy(header.data(), magic.data(), magic.size());
  put_fixed32(header.data() + kWad2EntryCountOffset, static_cast<int64_t>(plan.entries.size()));
  put_fixed32(header.data() + kWad2DirectoryOffsetOffset, plan.directory_offset);
  return file.write_at(0, as_text(header, kWad2HeaderSize));
}

}  // namespace twinex
