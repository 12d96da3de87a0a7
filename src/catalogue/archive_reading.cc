#include "catalogue/archive_reading.h"

#include <unordered_map>
#include <utility>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"

namespace twinex::reading {
namespace {

// Textures of at most this many bytes are read through a window that holds
// a block of the archive, many small textures at a time; larger ones field
// by field, which skips their pixels. A system call costs about as much as
// copying a few kilobytes.
constexpr int32_t kWindowedTextureSize = 16 * 1024;
// Small textures with at most this many unneeded bytes between them share
// one block read.
constexpr int64_t kWindowGap = 4096;

// The bytes of texture i that the texture pass reads when it is well
// formed: from its header fields to its end.
bool small_texture(const TextureLocation& location) {
  return location.disk_size > static_cast<int32_t>(kMipmapHeaderSize + kHeadSampleSize) &&
         location.disk_size <= kWindowedTextureSize;
}

// Makes the window hold texture i of a run of small textures that lie close
// together, read in one block with the ones after it.
void prepare_small_textures(TextureReader& reader, const ArchiveRecord& record, uint32_t i) {
  const TextureLocation& first = record.location[i];
  const int64_t start =
      static_cast<int64_t>(first.file_offset) + static_cast<int64_t>(kMipmapFieldsOffset);
  int64_t end = static_cast<int64_t>(first.file_offset) + first.disk_size;
  if (start < 0 || reader.holds(start, end)) return;
  for (uint32_t j = i + 1; j < record.texture_count; ++j) {
    const TextureLocation& next = record.location[j];
    const int64_t next_start = next.file_offset;
    const int64_t next_end = next_start + next.disk_size;
    if (!small_texture(next) || next_start < end || next_start - end > kWindowGap ||
        next_end - start > static_cast<int64_t>(kReadWindowSize)) {
      break;
    }
    end = next_end;
  }
  reader.fill(start, end);
}

bool is_plain_name_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// Sums mip level 0 as little-endian 32-bit words, streamed through buffer A
// in chunks; the bytes after the last whole word of the last chunk are left
// out. Positions past the end of the file read as zeros, which add nothing,
// so the sum stops there.
uint32_t sum_pixels(TransferBuffers& transfer, TextureReader& reader, int32_t position,
                    int32_t pixels) {
  uint32_t sum = 0;
  int32_t remaining = pixels;
  uint8_t* buffer = transfer.a.data();
  while (remaining > 0) {
    if (reader.beyond_end(position)) break;
    const int32_t chunk = std::min<int32_t>(remaining, static_cast<int32_t>(kTransferBufferSize));
    reader.stream(position, buffer, static_cast<std::size_t>(chunk),
                  static_cast<int64_t>(position) + remaining);
    const int32_t words = chunk / 4;
    for (int32_t k = 0; k < words; ++k) {
      sum += static_cast<uint32_t>(decode_fixed32(buffer + 4 * k));
    }
    remaining -= chunk;
    position = wrap_add(position, chunk);
  }
  return sum;
}

// The colours of a texture's own palette, taken in among the archive's
// palettes; false when the count in front of them is not 256 or they do not
// end where they must.
bool read_own_palette(TextureReader& reader, File& file, const TextureLocation& location,
                      const MipmapHeader& header, int32_t pixels, const TextureRules& rules,
                      ArchiveRecord& record, std::unordered_map<std::string, uint32_t>& known,
                      uint32_t& colours) {
  const int64_t start =
      static_cast<int64_t>(location.file_offset) + own_palette_position(header.mip_offset[3], pixels);
  const int64_t end = start + static_cast<int64_t>(kOwnPaletteSize);
  const int64_t limit = rules.palette_inside_entry
                            ? static_cast<int64_t>(location.file_offset) + location.disk_size
                            : file.size();
  if (start < location.file_offset || start < 0 || end > limit || end > file.size() ||
      start > INT32_MAX) {
    return false;
  }
  uint8_t bytes[kOwnPaletteSize];
  reader.read(static_cast<int32_t>(start), bytes, sizeof bytes);
  if (decode_fixed16(bytes) != kOwnPaletteColours) return false;
  std::string key(reinterpret_cast<const char*>(bytes + kOwnPaletteCountSize), kPaletteBytes);
  const auto [place, added] =
      known.try_emplace(std::move(key), static_cast<uint32_t>(record.own_palettes.size()));
  if (added) {
    Palette& palette = record.own_palettes.emplace_back();
    std::memcpy(palette.rgb.data(), bytes + kOwnPaletteCountSize, kPaletteBytes);
  }
  colours = place->second;
  return true;
}

}  // namespace

void record_event(ArchiveLoad& load, LoadEvent::Kind kind, Message message,
                  std::string_view hint) {
  LoadEvent& event = load.events.emplace_back();
  event.kind = kind;
  event.message = std::move(message);
  event.hint = std::string(hint);
}

void record_totals(ArchiveLoad& load, int64_t size, int64_t entries) {
  LoadEvent& event = load.events.emplace_back();
  event.kind = LoadEvent::Kind::kTotals;
  event.size = size;
  event.entries = entries;
}

void record_archive(ArchiveLoad& load, const std::string& name) {
  LoadEvent& event = load.events.emplace_back();
  event.kind = LoadEvent::Kind::kArchive;
  event.name = name;
}

void record_write(ArchiveLoad& load, Message message) {
  record_event(load, LoadEvent::Kind::kWrite, std::move(message));
}

void record_complaint(ArchiveLoad& load, Message message) {
  record_event(load, LoadEvent::Kind::kComplain, std::move(message));
}

[[noreturn]] void record_failure(ArchiveLoad& load, Message message, std::string_view hint) {
  record_event(load, hint.empty() ? LoadEvent::Kind::kFail : LoadEvent::Kind::kFailWithHint,
               std::move(message), hint);
  throw ReadingEnds{};
}

// Notes that texture `index`'s -t line follows, joining the run of lines
// recorded last where nothing came between.
void record_texture_line(ArchiveLoad& load, uint32_t index) {
  if (!load.events.empty()) {
    LoadEvent& last = load.events.back();
    if (last.kind == LoadEvent::Kind::kTextureLines && last.last == index) {
      last.last = index + 1;
      return;
    }
  }
  LoadEvent& event = load.events.emplace_back();
  event.kind = LoadEvent::Kind::kTextureLines;
  event.first = index;
  event.last = index + 1;
}

// A signed number as Console::write_number shows it.
Message& signed_number(Message& message, int64_t value) {
  if (value < 0) return message.text("-").number(0 - static_cast<uint64_t>(value));
  return message.number(static_cast<uint64_t>(value));
}

// The common tail of every texture-pass complaint.
Message texture_complaint(std::string_view first_line, const std::string& wad_name,
                          std::string_view texture) {
  Message message;
  message.text(first_line).text("\r\nWAD:").name(wad_name).text("\r\ntexture:").name(texture).text("\r\n");
  return message;
}

bool is_strange_at(std::string_view name, std::size_t k) {
  const auto c = static_cast<unsigned char>(name[k]);
  if (is_plain_name_character(c)) return false;
  return !(k == 0 && (c == '*' || c == '+'));
}

// The -r name check: one complaint for each strange character.
void record_strange_characters(ArchiveLoad& load, const std::string& archive,
                               std::string_view name) {
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (!is_strange_at(name, k)) continue;
    record_complaint(load, Message("Strange characters in texture name:\r\nWAD:")
                               .name(archive)
                               .text("\r\ntexture:")
                               .name(name)
                               .text("\r\n"));
  }
}

// Checks every texture header, completes its location and takes its
// samples or pixel sum. Textures that are not catalogued after all (raw
// lumps, bad own palettes) are dropped from the tables as the pass goes,
// so that the tables end up holding the catalogued ones in order.
TexturePass texture_pass(const LoaderOptions& options, const TextureRules& rules, File& file,
                         ArchiveRecord& record, LoadBuffers& buffers, ArchiveLoad& load) {
  const uint32_t count = record.texture_count;
  TextureReader reader(file, buffers.window);
  TexturePass pass;
  std::unordered_map<std::string, uint32_t> known_palettes;
  uint8_t header_bytes[kTextureHeadReadSize];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TextureLocation location = record.location[i];
    // The name stays readable at place i: only later textures move there.
    const std::string_view name = record.texture_name[i].view();
    if (small_texture(location)) prepare_small_textures(reader, record, i);
    reader.read(wrap_add(location.file_offset, static_cast<int32_t>(kMipmapFieldsOffset)),
                header_bytes, sizeof header_bytes);
    const MipmapHeader header = decode_mipmap_header(header_bytes);
    const int32_t width = header.width;
    const int32_t height = header.height;
    if (rules.pass_over_empty && width == 0 && height == 0) {
      pass.size_sum = wrap_add(pass.size_sum, location.disk_size);
      pass.passed_over.push_back(i + 1);
      continue;
    }
    // The texture moves to its place among the catalogued ones.
    const uint32_t k = kept;
    if (k != i) {
      record.texture_name[k] = record.texture_name[i];
      record.location[k] = location;
      if (record.entry_number) record.entry_number[k] = record.entry_number[i];
      if (record.entry_complaint) record.entry_complaint[k] = record.entry_complaint[i];
    }
    if (width % kMipmapSideUnit != 0 && height % kMipmapSideUnit != 0) {
      record_complaint(load, texture_complaint("Error: invalid mipmap texture size.", record.file_name, name));
    }
    if (record.head_sample) {
      std::memcpy(record.head_sample[k].bytes, header_bytes + kMipmapFieldsSize, kHeadSampleSize);
    }
    const int32_t pixels = wrap_mul(width, height);
    const std::array<int32_t, 4>& mip = header.mip_offset;
    if (mip[0] != kLevel0Offset) {
      record_complaint(load, texture_complaint("Error: strange mipmap offset 1.", record.file_name, name));
    }
    if (mip[1] != wrap_add(pixels, kLevel0Offset)) {
      record_complaint(load, texture_complaint("Error: strange mipmap offset 2.", record.file_name, name));
    }
    if (mip[2] != wrap_add(mip[1], div_toward_zero(pixels, kMipLevelDivisor[1]))) {
      record_complaint(load, texture_complaint("Error: strange mipmap offset 3.", record.file_name, name));
    }
    if (mip[3] != wrap_add(mip[2], div_toward_zero(pixels, kMipLevelDivisor[2]))) {
      record_complaint(load, texture_complaint("Error: strange mipmap offset 4.", record.file_name, name));
    }
    bool catalogued = true;
    if (rules.own_palettes) {
      uint32_t colours = 0;
      if (read_own_palette(reader, file, location, header, pixels, rules, record, known_palettes,
                           colours)) {
        record.colours[k] = colours;
      } else {
        record_complaint(load, texture_complaint("Error: strange mipmap size.", record.file_name, name));
        catalogued = false;
      }
    } else if (location.disk_size != wrap_add(mip[3], div_toward_zero(pixels, kMipLevelDivisor[3]))) {
      record_complaint(load, texture_complaint("Error: strange mipmap size.", record.file_name, name));
    }
    pass.size_sum = wrap_add(pass.size_sum, location.disk_size);
    if (!catalogued) continue;
    TextureLocation& stored = record.location[k];
    stored.width = width;
    stored.height = height;
    TextureFingerprint& fingerprint = record.fingerprint[k];
    if (options.pixel_compare) {
      fingerprint.set_pixel_sum(
          sum_pixels(buffers.transfer, reader, level0_position(stored.file_offset), pixels));
    } else {
      const int32_t level0 = level0_position(stored.file_offset);
      reader.read(wrap_add(level0, div_toward_zero(mip[1], 2)), fingerprint.bytes,
                  kMip0SampleSize);
    }
    ++kept;
    if (options.texture_info) record_texture_line(load, k);
  }
  record.texture_count = kept;
  return pass;
}

void record_listing_line(ArchiveLoad& load, const std::string& label_name, int64_t size,
                         uint64_t entries, uint64_t table) {
  record_write(load, Message()
                         .name(archive_label(label_name))
                         .text(" -> File size:")
                         .text(format_padded(static_cast<uint64_t>(size), 9))
                         .text("  Entries:")
                         .text(format_padded(entries, 7))
                         .text("   Table size:")
                         .text(format_padded(table, 8))
                         .text("\r\n"));
}

Content content_of(File& file) {
  uint8_t magic[4];
  if (file.size() < static_cast<int64_t>(sizeof magic) ||
      file.read_at(0, magic, sizeof magic) != sizeof magic) {
    return Content::kOther;
  }
  const std::string_view text(reinterpret_cast<const char*>(magic), sizeof magic);
  if (text == kWad2Magic) return Content::kWad2;
  if (text == kWad3Magic) return Content::kWad3;
  if (text == kPakMagic) return Content::kPak;
  if (text == kBsp2Magic || text == kBsp2PsbMagic) return Content::kMap2;
  const int32_t version = decode_fixed32(magic);
  if (version == kBsp29Version) return Content::kMap29;
  if (version == kBsp30Version) return Content::kMap30;
  return Content::kOther;
}

std::string_view content_description(Content content) {
  switch (content) {
    case Content::kWad3:
      return "a WAD3 archive";
    case Content::kMap29:
    case Content::kMap2:
    case Content::kMap30:
      return "a compiled map";
    case Content::kPak:
      return "a PAK file";
    default:
      return "an archive";
  }
}

ArchiveRecord& start_record(ArchiveLoad& load, const ArchiveSource& source, File& file,
                            ArchiveKind kind) {
  ArchiveRecord& record = load.records.emplace_back();
  record.file_name = source.name;
  record.open_path = source.open_path;
  record.identity = file.identity();
  record.file_size = file.size();
  record.kind = kind;
  record.window_offset = file.window_offset();
  record.window_size = file.size();
  record.container = source.container;
  record.member = source.member;
  return record;
}

void allocate_tables(const LoaderOptions& options, ArchiveRecord& record, uint32_t count,
                     bool numbered, bool own_palettes) {
  record.texture_count = count;
  record.texture_name = std::make_unique<TextureName[]>(count);
  record.location = std::make_unique<TextureLocation[]>(count);
  if (!options.pixel_compare) record.head_sample = std::make_unique<HeadSample[]>(count);
  record.fingerprint = std::make_unique<TextureFingerprint[]>(count);
  if (numbered) record.entry_number = std::make_unique<uint32_t[]>(count);
  if (own_palettes) record.colours = std::make_unique<uint32_t[]>(count);
}

// Lets go of the numbers table where every texture's number is its place
// in the tables + 1.
void settle_numbers(ArchiveRecord& record) {
  if (!record.entry_number) return;
  for (uint32_t i = 0; i < record.texture_count; ++i) {
    if (record.entry_number[i] != i + 1) return;
  }
  record.entry_number.reset();
}

// The catalogue's place of an archive whose texture count is not known
// until its passes are done: kept in the events where the limit of
// archives is tested, and emptied again when nothing is catalogued.
std::size_t keep_catalogue_place(ArchiveLoad& load) {
  LoadEvent& event = load.events.emplace_back();
  event.kind = LoadEvent::Kind::kCatalogue;
  event.first = static_cast<uint32_t>(load.records.size() - 1);
  return load.events.size() - 1;
}

}  // namespace twinex::reading
