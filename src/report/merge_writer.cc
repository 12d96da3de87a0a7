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

// The entry's header and, for WAD3, the palette behind the levels; the
// levels themselves are read in between.
void fill_entry_frame(const WadCatalogue& catalogue, const MergeEntry& entry, bool wad3,
                      uint8_t* out) {
  const TextureRef ref = entry.source;
  const TextureLocation& location = catalogue.location(ref);
  put_name(out, catalogue.name(ref).view());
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
  std::memcpy(palette + kOwnPaletteCountSize, catalogue.palette_of(ref).rgb.data(), kPaletteBytes);
  const int64_t used = offset + static_cast<int64_t>(kOwnPaletteSize);
  std::memset(out + used, 0, static_cast<std::size_t>(entry.length - used));
}

// Reads the levels of the entries [begin, end) into `buffer`, where entry
// `begin` starts at its first byte; archive by archive in file order,
// nearby textures in one read.
int read_batch(const WadCatalogue& catalogue, const MergePlan& plan, std::size_t begin,
               std::size_t end, ArchiveFiles& files, std::vector<uint8_t>& buffer,
               std::vector<uint8_t>& block, std::string& reason, Diagnostics& diagnostics) {
  std::vector<TextureRef> textures;
  textures.reserve(end - begin);
  for (std::size_t k = begin; k < end; ++k) textures.push_back(plan.entries[k].source);
  const std::vector<uint32_t> order = file_order(catalogue, textures);
  const int64_t base = plan.entries[begin].position;
  std::vector<MergeRead> pieces;
  for (std::size_t run = 0; run < order.size();) {
    const uint32_t wad = textures[order[run]].wad;
    pieces.clear();
    std::size_t stop = run;
    for (; stop < order.size() && textures[order[stop]].wad == wad; ++stop) {
      const MergeEntry& entry = plan.entries[begin + order[stop]];
      uint8_t* out = buffer.data() + (entry.position - base);
      fill_entry_frame(catalogue, entry, plan.wad3, out);
      pieces.push_back(
          {static_cast<int64_t>(catalogue.location(entry.source).file_offset) + kLevel0Offset,
           static_cast<uint32_t>(mip_levels_bytes(catalogue.location(entry.source))), out + kLevel0Offset, false});
    }
    files.require(wad, diagnostics);
    if (File* file = files.file(wad)) read_pieces(*file, pieces, block);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (pieces[p].done) continue;
      reason = "\"" + catalogue.archive(wad).file_name + "\" no longer holds texture " +
               std::string(catalogue.name(textures[order[run + p]]).view());
      return EIO;
    }
    run = stop;
  }
  return 0;
}

}  // namespace

std::string merge_refusal(const MergePlan& plan, uint32_t max_textures) {
  if (max_textures != 0 && plan.entries.size() > max_textures) {
    return "it would hold " + std::to_string(plan.entries.size()) + " textures, more than " +
           std::to_string(max_textures) + " (--no-limits lifts the limit)";
  }
  if (plan.file_size >= kMaxArchiveBytes) return "it would reach 2 GiB";
  return std::string();
}

int write_merged_archive(const WadCatalogue& catalogue, const MergePlan& plan, ArchiveFiles& files,
                         PendingReportFile& file, std::string& reason, Diagnostics& diagnostics,
                         std::size_t batch_bytes) {
  std::vector<uint8_t> buffer(kWad2HeaderSize);
  std::vector<uint8_t> block;
  const std::string_view magic = plan.wad3 ? kWad3Magic : kWad2Magic;
  std::memcpy(buffer.data(), magic.data(), magic.size());
  put_fixed32(buffer.data() + kWad2EntryCountOffset, static_cast<int64_t>(plan.entries.size()));
  put_fixed32(buffer.data() + kWad2DirectoryOffsetOffset, plan.directory_offset);
  if (const int error = file.append(as_text(buffer, kWad2HeaderSize)); error != 0) return error;

  // Batches of consecutive entries: read in file order, written in the
  // archive's order.
  for (std::size_t begin = 0; begin < plan.entries.size();) {
    std::size_t end = begin;
    uint64_t bytes = 0;
    while (end < plan.entries.size() && (end == begin || bytes + plan.entries[end].length <= batch_bytes)) {
      bytes += plan.entries[end].length;
      ++end;
    }
    // Every byte of the batch is written below: its frames, levels and
    // padding.
    if (buffer.size() < bytes) buffer.resize(bytes);
    if (const int error =
            read_batch(catalogue, plan, begin, end, files, buffer, block, reason, diagnostics);
        error != 0) {
      return error;
    }
    if (const int error = file.append(as_text(buffer, bytes)); error != 0) return error;
    begin = end;
  }

  const uint8_t type = plan.wad3 ? kWad3TextureEntryType : kMipmapEntryType;
  const std::size_t per_block = std::max<std::size_t>(1, batch_bytes / kWad2EntrySize);
  for (std::size_t begin = 0; begin < plan.entries.size(); begin += per_block) {
    const std::size_t end = std::min(plan.entries.size(), begin + per_block);
    buffer.assign((end - begin) * kWad2EntrySize, 0);
    for (std::size_t k = begin; k < end; ++k) {
      const MergeEntry& entry = plan.entries[k];
      uint8_t* out = buffer.data() + (k - begin) * kWad2EntrySize;
      put_fixed32(out, entry.position);
      put_fixed32(out + kEntryDiskSizeOffset, entry.length);
      put_fixed32(out + kEntryDataSizeOffset, entry.length);
      out[kEntryTypeOffset] = type;
      out[kEntryCompressionOffset] = 0;
      put_name(out + kEntryNameOffset, catalogue.name(entry.source).view());
    }
    if (const int error = file.append(as_text(buffer, buffer.size())); error != 0) return error;
  }
  return 0;
}

}  // namespace twinex
