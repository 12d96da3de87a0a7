#include "catalogue/catalogue.h"

#include <algorithm>

#include "catalogue/wad2_format.h"

namespace twinex {

uint32_t WadCatalogue::wad_of(uint32_t texture) const {
  auto after = std::upper_bound(
      archives.begin(), archives.end(), texture,
      [](uint32_t t, const ArchiveRecord& record) { return t < record.first_texture; });
  return static_cast<uint32_t>(after - archives.begin());
}

ArchiveRecord& WadCatalogue::add_archive(uint32_t texture_count) {
  ArchiveRecord& record = archives.emplace_back();
  record.texture_count = texture_count;
  record.first_texture = total_textures;
  total_textures += texture_count;
  return record;
}

bool mipmap_header_was_complete(int32_t file_offset, int64_t file_size) {
  const int32_t position = wrap_add(file_offset, 16);
  return position >= 0 &&
         static_cast<int64_t>(position) + static_cast<int64_t>(kMipmapHeaderSize) <= file_size;
}

}  // namespace twinex
