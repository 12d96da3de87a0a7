/*
 * Numbers the textures of the loaded archives in one run, so that a texture is known by a single
 * number and can be traced back to its archive and its place there. Adding an archive extends the
 * run, and removing the last one shortens it again. A side list of first texture numbers speeds up
 * the lookup while it keeps step with the archives. Palettes are pooled across archives, equal
 * ones sharing a number.
 */
#include "catalogue/catalogue.h"

#include <algorithm>

#include "catalogue/wad2_format.h"

namespace twinex {

// Archives count from 1. With first textures 0, 10 and 25, texture 12 moves base past 0 and 10,
// and 25 is too large, so the result is 2. An empty archive shares its first number with the next,
// and the later one wins.
uint32_t WadCatalogue::wad_of(uint32_t texture) const {
  if (first_textures_.size() == archives.size() && !first_textures_.empty()) {
    // The archives whose first texture is at most `texture`, counted by
    // halving without branches: the lookup runs for many textures at random.
    const uint32_t* base = first_textures_.data();
    std::size_t length = first_textures_.size();
    while (length > 1) {
      const std::size_t half = length / 2;
      base += base[half - 1] <= texture ? half : 0;
      length -= half;
    }
    return static_cast<uint32_t>(base - first_textures_.data()) + (*base <= texture ? 1u : 0u);
  }
  // Used when archives were added without add_archive, which leaves the side list out of step.
  auto after = std::upper_bound(
      archives.begin(), archives.end(), texture,
      [](uint32_t t, const ArchiveRecord& record) { return t < record.first_texture; });
  return static_cast<uint32_t>(after - archives.begin());
}

TextureRef WadCatalogue::ref_of(uint32_t texture) const {
  const uint32_t wad = wad_of(texture);
  return {wad, texture - archive(wad).first_texture};
}

ArchiveRecord& WadCatalogue::add_archive(uint32_t texture_count) {
  ArchiveRecord& record = archives.emplace_back();
  record.texture_count = texture_count;
  record.first_texture = total_textures;
  total_textures += texture_count;
  if (first_textures_.size() + 1 == archives.size()) first_textures_.push_back(record.first_texture);
  return record;
}

std::string_view kind_name(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kWad2:
      return "wad2";
    case ArchiveKind::kWad3:
      return "wad3";
    case ArchiveKind::kBsp29:
      return "bsp29";
    case ArchiveKind::kBsp2:
      return "bsp2";
    case ArchiveKind::kBsp30:
      return "bsp30";
  }
  return "wad2";
}

// The run's own palette is not in the map, so it is compared first.
uint32_t WadCatalogue::take_palette(const Palette& palette) {
  if (palette.rgb == palettes[kRunColours].rgb) return kRunColours;
  std::string key(reinterpret_cast<const char*>(palette.rgb.data()), palette.rgb.size());
  const auto [place, added] =
      palette_numbers_.try_emplace(std::move(key), static_cast<uint32_t>(palettes.size()));
  if (added) palettes.push_back(palette);
  return place->second;
}

// Call once per record: the own palettes are gone afterwards, so a second call would turn every
// texture to kRunColours.
void WadCatalogue::take_palettes(ArchiveRecord& record) {
  if (record.colours) {
    std::vector<uint32_t> numbers(record.own_palettes.size());
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      numbers[k] = take_palette(record.own_palettes[k]);
    }
    // A load that ended before its texture pass has colours of no palette
    // yet: the run ends with it, and they stay the run's.
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      const uint32_t own = record.colours[i];
      record.colours[i] = own < numbers.size() ? numbers[own] : kRunColours;
    }
  }
  // Assigning a new vector releases the memory, which clear() would keep.
  record.own_palettes = std::vector<Palette>();
}

void WadCatalogue::remove_last_archive() {
  total_textures -= archives.back().texture_count;
  archives.pop_back();
  if (first_textures_.size() > archives.size()) first_textures_.resize(archives.size());
}

// Wraps as the texture pass does when it reads the header; a negative position there yields only
// zeros.
bool mipmap_header_was_complete(int32_t file_offset, int64_t file_size) {
  const int32_t position = wrap_add(file_offset, static_cast<int32_t>(kMipmapFieldsOffset));
  return position >= 0 &&
         static_cast<int64_t>(position) + static_cast<int64_t>(kTextureHeadReadSize) <= file_size;
}

// Leaves out the optional number and colour tables.
int64_t catalogue_table_bytes(uint32_t count, bool pixel_compare) {
  std::size_t per_texture =
      sizeof(TextureName) + sizeof(TextureLocation) + sizeof(TextureFingerprint);
  if (!pixel_compare) per_texture += sizeof(HeadSample);
  return static_cast<int64_t>(per_texture) * static_cast<int64_t>(count);
}

}  // namespace twinex
