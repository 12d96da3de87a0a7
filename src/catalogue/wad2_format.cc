/*
 * Turns raw archive bytes into structs, field by field at fixed offsets, so neither the host's
 * byte order nor struct padding matters. Nothing is checked: callers must pass enough bytes and
 * test the values themselves.
 */
#include "catalogue/wad2_format.h"

namespace twinex {

Wad2Header decode_wad2_header(const uint8_t* bytes) {
  Wad2Header header;
  std::memcpy(header.magic.data(), bytes, header.magic.size());
  header.entry_count = decode_fixed32(bytes + kWad2EntryCountOffset);
  header.directory_offset = decode_fixed32(bytes + kWad2DirectoryOffsetOffset);
  return header;
}

Wad2Entry decode_wad2_entry(const uint8_t* bytes) {
  Wad2Entry entry;
  entry.file_offset = decode_fixed32(bytes);
  entry.disk_size = decode_fixed32(bytes + kEntryDiskSizeOffset);
  entry.data_size = decode_fixed32(bytes + kEntryDataSizeOffset);
  entry.entry_type = bytes[kEntryTypeOffset];
  entry.compression = bytes[kEntryCompressionOffset];
  std::memcpy(entry.name.data(), bytes + kEntryNameOffset, kTextureNameFieldSize);
  return entry;
}

// Two sides and four offsets make 24 bytes; the last offset is read at 8 + 4 * 3 = 20.
MipmapHeader decode_mipmap_header(const uint8_t* bytes) {
  MipmapHeader header;
  header.width = decode_fixed32(bytes);
  header.height = decode_fixed32(bytes + 4);
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    header.mip_offset[k] = decode_fixed32(bytes + 8 + 4 * k);
  }
  return header;
}

// The view points into `field`, which must outlive it.
std::string_view name_field_text(const std::array<uint8_t, kTextureNameFieldSize>& field,
                                 bool& terminated) {
  const std::size_t length = name_field_length(field.data());
  terminated = length < field.size();
  return std::string_view(reinterpret_cast<const char*>(field.data()), length);
}

}  // namespace twinex
