#include "report/merge_plan.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"

namespace twinex {
namespace {

// The name with A-Z lower-cased: the key names are looked up by.
std::string folded_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The offsets of the four levels from the texture's start, one after the
// other behind the header; false when they do not fit 32 bits.
bool level_offsets(int64_t pixels, std::array<int64_t, kMipLevels>& offsets) {
  int64_t offset = kLevel0Offset;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    offsets[level] = offset;
    offset += pixels / kMipLevelDivisor[level];
  }
  return offset <= INT32_MAX;
}

// True when the stored header describes the layout the merged archive
// writes, so that the levels can be copied as they lie: sides that draw no
// complaint, the levels one after the other behind the header and, for
// archives without palettes of their own, an entry just as long.
bool header_is_clean(const uint8_t* header, const TextureLocation& location,
                     bool own_palette) {
  const MipmapHeader fields = decode_mipmap_header(header + kMipmapFieldsOffset);
  if (fields.width != location.width || fields.height != location.height) return false;
  if (fields.width < 0 || fields.height < 0) return false;
  if (fields.width % kMipmapSideUnit != 0 && fields.height % kMipmapSideUnit != 0) return false;
  const int64_t pixels = static_cast<int64_t>(fields.width) * fields.height;
  std::array<int64_t, kMipLevels> offsets{};
  if (!level_offsets(pixels, offsets)) return false;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    if (fields.mip_offset[level] != offsets[level]) return false;
  }
  const int64_t end = offsets[kMipLevels - 1] + pixels / kMipLevelDivisor[kMipLevels - 1];
  return own_palette || location.disk_size == end;
}

}  // namespace

int64_t merged_texture_length(const TextureLocation& texture, bool wad3) {
  if (texture.width < 0 || texture.height < 0) return -1;
  const int64_t pixels = static_cast<int64_t>(texture.width) * texture.height;
  std::array<int64_t, kMipLevels> offsets{};
  if (!level_offsets(pixels, offsets)) return -1;
  int64_t length = offsets[kMipLevels - 1] + pixels / kMipLevelDivisor[kMipLevels - 1];
  if (wad3) {
    length += static_cast<int64_t>(kOwnPaletteSize);
    length = (length + 3) / 4 * 4;
  }
  return length <= INT32_MAX ? length : -1;
}

MergeSummary merge_summary(const WadCatalogue& catalogue, const MergePlan& plan,
                           const std::string& file) {
  MergeSummary summary;
  summary.file = file;
  summary.wad3 = plan.wad3;
  summary.textures = plan.entries.size();
  summary.left_out.reserve(plan.left_out.size());
  for (const uint32_t global : plan.left_out) {
    summary.left_out.emplace_back(catalogue.name(catalogue.ref_of(global)).view());
  }
  return summary;
}

MergePlan select_merge_textures(const WadCatalogue& catalogue, bool first_wins) {
  MergePlan plan;
  plan.is_kept.assign(catalogue.total_textures, false);
  // For each name: its place in `kept`.
  std::unordered_map<std::string, uint32_t> place_of;
  place_of.reserve(catalogue.total_textures);
  for (uint32_t global = 0; global < catalogue.total_textures; ++global) {
    const TextureRef ref = catalogue.ref_of(global);
    const auto [place, added] = place_of.try_emplace(
        folded_name(catalogue.name(ref).view()), static_cast<uint32_t>(plan.kept.size()));
    if (added) {
      plan.kept.push_back(global);
      continue;
    }
    // A later archive holding the name takes it over; a later entry of the
    // same archive does not.
    uint32_t& kept = plan.kept[place->second];
    if (!first_wins && catalogue.ref_of(kept).wad != ref.wad) kept = global;
  }
  for (const uint32_t global : plan.kept) {
    plan.is_kept[global] = true;
    if (kind_has_own_palettes(catalogue.archive(catalogue.ref_of(global).wad).kind)) {
      plan.wad3 = true;
    }
  }
  return plan;
}

void check_merge_textures(const WadCatalogue& catalogue, ArchiveFiles& files, MergePlan& plan,
                          Diagnostics& diagnostics) {
  // The headers are read archive by archive in file order.
  std::vector<uint32_t> order(plan.kept.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const TextureRef a = catalogue.ref_of(plan.kept[x]);
    const TextureRef b = catalogue.ref_of(plan.kept[y]);
    if (a.wad != b.wad) return a.wad < b.wad;
    return catalogue.location(a).file_offset < catalogue.location(b).file_offset;
  });
  std::vector<bool> clean(plan.kept.size(), false);
  uint8_t header[kMipmapHeaderSize];
  for (const uint32_t k : order) {
    const TextureRef ref = catalogue.ref_of(plan.kept[k]);
    const ArchiveRecord& archive = catalogue.archive(ref.wad);
    const TextureLocation& location = catalogue.location(ref);
    if (!plan.wad3 && catalogue.name(ref).view().size() > kMaxTextureNameLength) continue;
    if (merged_texture_length(location, plan.wad3) < 0) continue;
    files.require(ref.wad, diagnostics);
    File* file = files.file(ref.wad);
    if (file == nullptr || location.file_offset < 0 ||
        file->read_at(location.file_offset, header, sizeof header) != sizeof header) {
      continue;
    }
    clean[k] = header_is_clean(header, location, kind_has_own_palettes(archive.kind));
  }
  plan.left_out.clear();
  plan.entries.clear();
  int64_t position = static_cast<int64_t>(kWad2HeaderSize);
  for (std::size_t k = 0; k < plan.kept.size(); ++k) {
    const uint32_t global = plan.kept[k];
    if (!clean[k]) {
      plan.left_out.push_back(global);
      continue;
    }
    const int64_t length = merged_texture_length(catalogue.location(catalogue.ref_of(global)),
                                                 plan.wad3);
    plan.entries.push_back({global, position, static_cast<uint32_t>(length)});
    position += length;
  }
  plan.directory_offset = position;
  plan.file_size =
      position + static_cast<int64_t>(plan.entries.size()) * static_cast<int64_t>(kWad2EntrySize);
  plan.checked = true;
}

}  // namespace twinex
