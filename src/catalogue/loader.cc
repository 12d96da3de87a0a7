#include "catalogue/loader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "console/diagnostics.h"

namespace twinex {
namespace {

// Textures of at most this many bytes are read through a window that holds
// a block of the archive, many small textures at a time; larger ones field
// by field, which skips their pixels. A system call costs about as much as
// copying a few kilobytes.
constexpr int32_t kWindowedTextureSize = 16 * 1024;
constexpr std::size_t kReadWindowSize = 128 * 1024;
// Small textures with at most this many unneeded bytes between them share
// one block read.
constexpr int64_t kWindowGap = 4096;
// Directory entries read per system call.
constexpr std::size_t kDirectoryBlockEntries = 2048;

constexpr std::string_view kLeftOutHint =
    "-w leaves an archive that holds other entries than textures out of the run and goes on";

// Thrown inside `read_wad` once an event that ends the run whatever the
// options is recorded: nothing after it would be replayed.
struct ReadingEnds {};

void record_event(ArchiveLoad& load, LoadEvent::Kind kind, Message message,
                  std::string_view hint = {}) {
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

[[noreturn]] void record_failure(ArchiveLoad& load, Message message, std::string_view hint = {}) {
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

// Positioned reads of texture data, served from a window that holds a block
// of the archive where the block is there, else straight from the file. A
// read that cannot be delivered (a negative position, the end of the file)
// leaves zeros in what is missing.
class TextureReader {
 public:
  TextureReader(File& file, std::vector<uint8_t>& window) : file_(file), window_(window) {
    if (window_.size() < kReadWindowSize) window_.resize(kReadWindowSize);
  }

  bool holds(int64_t start, int64_t end) const {
    return start >= window_start_ && end <= window_start_ + static_cast<int64_t>(window_length_);
  }

  // Fills the window with the file's bytes from `start` on, as many of
  // those up to `end` as it takes.
  void fill(int64_t start, int64_t end) {
    window_start_ = start;
    const int64_t wanted = std::min<int64_t>(end - start, static_cast<int64_t>(window_.size()));
    window_length_ = wanted > 0 ? file_.read_at(start, window_.data(), static_cast<std::size_t>(wanted)) : 0;
  }

  void read(int32_t position, uint8_t* destination, std::size_t length) {
    const int64_t start = position;
    if (start < 0 || start >= file_.size()) {
      std::memset(destination, 0, length);
    } else if (holds(start, start + static_cast<int64_t>(length))) {
      std::memcpy(destination, window_.data() + (start - window_start_), length);
    } else {
      file_.read_at_zero_filled(start, destination, length);
    }
  }

  // Reads a piece of a longer stretch that ends at `stretch_end`, refilling
  // the window from the piece on when it does not hold it: long stretches
  // are read in window-sized blocks.
  void stream(int32_t position, uint8_t* destination, std::size_t length, int64_t stretch_end) {
    const int64_t start = position;
    const int64_t end = start + static_cast<int64_t>(length);
    if (start >= 0 && start < file_.size() && !holds(start, end)) {
      fill(start, std::max(end, std::min(stretch_end, start + static_cast<int64_t>(window_.size()))));
    }
    read(position, destination, length);
  }

  bool beyond_end(int32_t position) const {
    return position < 0 || static_cast<int64_t>(position) >= file_.size();
  }

 private:
  File& file_;
  std::vector<uint8_t>& window_;
  int64_t window_start_ = 0;
  std::size_t window_length_ = 0;
};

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

// The common tail of every texture-pass complaint.
Message texture_complaint(std::string_view first_line, const std::string& wad_name,
                          std::string_view texture) {
  Message message;
  message.text(first_line).text("\r\nWAD:").name(wad_name).text("\r\ntexture:").name(texture).text("\r\n");
  return message;
}

bool is_plain_name_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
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

void write_texture_line(Console& console, uint32_t number, const std::string& label,
                        std::string_view name, const TextureLocation& location) {
  console.write(format_padded(number, 4));
  console.write(" / ");
  console.write_name(label);
  console.write(" = ");
  console.write_name_field(name, kMaxTextureNameLength);
  console.write("  size=");
  console.write(format_padded(as_unsigned32(location.width), 3));
  console.write("x");
  console.write(format_padded(as_unsigned32(location.height), 3));
  console.write("  filesize=");
  console.write(format_padded(as_unsigned32(location.disk_size), 5));
  console.write("\r\n");
}

// What the kinds of archive do differently in the texture pass.
struct TextureRules {
  // Each texture's own palette follows level 3 (WAD3, maps of version 30).
  bool own_palettes = false;
  // The palette must end inside the texture's directory entry (WAD3); for
  // maps inside the lump, the part of the file seen.
  bool palette_inside_entry = false;
  // Entries of 0 x 0 pixels are raw lumps, passed over (WAD2 read with the
  // other kinds).
  bool pass_over_empty = false;
};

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

// The outcome of the texture pass.
struct TexturePass {
  // The entries' disk sizes, every visited entry's, summed in 32 bits.
  int32_t size_sum = 0;
  // The places in the tables (from 1) of the entries passed over without
  // a message, in order.
  std::vector<uint32_t> passed_over;
};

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

// What the directory pass does differently by kind.
struct DirectoryRules {
  // The entry type of textures; entries of other types are passed over
  // without a message, or without `pass_over_others` leave the archive out
  // (under -w) or end the run.
  uint8_t texture_type = kMipmapEntryType;
  bool pass_over_others = false;
  // Names that fill all 16 bytes are kept whole instead of ending the run.
  bool whole_names = false;
};

// Reads and checks the directory into the record's name and location
// tables, the textures' entries only; ends the run on an unreadable or
// unusable entry. Under -w an entry of another type than a mipmap texture
// leaves the whole archive out where such entries are not passed over: the
// pass stops there and returns false. Complaints about an entry carry its
// place in the tables + 1 in `first`, so that they can be taken back when
// the texture pass passes the entry over. `passed_over_size` sums the disk
// sizes of the entries passed over.
bool directory_pass(const LoaderOptions& options, const DirectoryRules& rules, File& file,
                    ArchiveRecord& record, uint32_t entry_total, int32_t directory_offset,
                    ArchiveLoad& load, int32_t& passed_over_size) {
  const uint32_t count = entry_total;
  std::vector<uint8_t> block(std::min<std::size_t>(count, kDirectoryBlockEntries) * kWad2EntrySize);
  std::size_t block_entries = 0;
  std::size_t delivered_entries = 0;
  uint32_t stored_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t slot = i % kDirectoryBlockEntries;
    if (slot == 0) {
      block_entries = std::min<std::size_t>(count - i, kDirectoryBlockEntries);
      const int64_t position = static_cast<int64_t>(directory_offset) +
                               static_cast<int64_t>(i) * static_cast<int64_t>(kWad2EntrySize);
      const std::size_t got = file.read_at(position, block.data(), block_entries * kWad2EntrySize);
      delivered_entries = got / kWad2EntrySize;
    }
    if (slot >= delivered_entries) {
      record_failure(load, Message("File error reading table (Wadfile may be corrupted)\r\n"));
    }
    const Wad2Entry entry = decode_wad2_entry(block.data() + slot * kWad2EntrySize);
    if (rules.pass_over_others && entry.entry_type != rules.texture_type) {
      passed_over_size = wrap_add(passed_over_size, entry.disk_size);
      continue;
    }
    const std::size_t events_before = load.events.size();
    bool terminated = false;
    std::string_view name = name_field_text(entry.name, terminated);
    if (!terminated && rules.whole_names) {
      name = std::string_view(reinterpret_cast<const char*>(entry.name.data()), entry.name.size());
      terminated = true;
    }
    if (terminated && name.empty()) {
      record_failure(load, Message("Error: Texture name cannot be empty string\r\nWAD:")
                    .name(record.file_name)
                    .text("\r\ntexture n.")
                    .number(i + 1)
                    .text("\r\n"));
    }
    if (!terminated) {
      record_failure(load, Message("Error: texture name is not zero-terminated string.\r\nWAD:")
                    .name(record.file_name)
                    .text("\r\ntexture n.")
                    .number(i + 1)
                    .text("\r\n"));
    }
    if (options.suspicious_checks) record_strange_characters(load, record.file_name, name);
    if (entry.entry_type != rules.texture_type) {
      // A folder of a game holds archives of pictures and palettes beside
      // the texture archives: under -w such an archive is left out whole.
      record_event(load, LoadEvent::Kind::kLeftOut,
                   texture_complaint("Error: entry not a mipmap texture.", record.file_name, name));
      return false;
    }
    if (entry.disk_size != entry.data_size) {
      record_complaint(load, Message("Error: WAD2 entry probably compressed or corrupted.\r\nWAD:")
                        .name(record.file_name)
                        .text("\r\ntexture:")
                        .name(name)
                        .text("\r\nfilesize: ")
                        .number(as_unsigned32(entry.disk_size))
                        .text(" / ")
                        .number(as_unsigned32(entry.data_size))
                        .text(" (should be the same)\r\n"));
    }
    if (entry.compression != 0) {
      record_complaint(load, texture_complaint("Error: WAD2 entry is compressed.", record.file_name, name));
    }
    if (entry.disk_size != entry.data_size || entry.compression != 0) {
      if (!record.entry_complaint) record.entry_complaint = std::make_unique<uint8_t[]>(count);
      record.entry_complaint[stored_count] = 1;
    }
    for (std::size_t e = events_before; e < load.events.size(); ++e) {
      load.events[e].first = stored_count + 1;
    }
    const uint32_t t = stored_count++;
    record.texture_name[t].assign(name);
    record.location[t].file_offset = entry.file_offset;
    record.location[t].disk_size = entry.disk_size;
    if (record.entry_number) record.entry_number[t] = i + 1;
  }
  record.texture_count = stored_count;
  return true;
}

// Takes back the directory pass's complaints about the entries the texture
// pass passed over.
void drop_passed_over_complaints(ArchiveLoad& load, std::size_t from,
                                 const std::vector<uint32_t>& passed_over) {
  if (passed_over.empty()) return;
  auto begin = load.events.begin() + static_cast<std::ptrdiff_t>(from);
  load.events.erase(std::remove_if(begin, load.events.end(),
                                   [&](const LoadEvent& event) {
                                     return event.kind == LoadEvent::Kind::kComplain &&
                                            event.first != 0 &&
                                            std::binary_search(passed_over.begin(),
                                                               passed_over.end(), event.first);
                                   }),
                    load.events.end());
}

// The table size of the listing line: the true difference, or for a
// directory that starts past the end its 32-bit form, as it always showed.
uint64_t table_size(int64_t file_size, int32_t directory_offset) {
  const int64_t difference = file_size - directory_offset;
  return difference >= 0 ? static_cast<uint64_t>(difference)
                         : static_cast<uint32_t>(static_cast<int32_t>(difference));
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

// What a file's first bytes say it holds.
enum class Content : uint8_t { kWad2, kWad3, kMap29, kMap2, kMap30, kPak, kOther };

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

// One archive as it is read: a file of its own, or a member of a
// container seen through a window of the container's file.
struct ArchiveSource {
  std::string name;       // shown: lower-cased
  std::string open_path;  // the file it is read from
  std::string label_name;  // what its label is taken from
  std::string container;  // the container's shown name, for a member
  std::string member;     // the member's stored name
};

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

// Checks a WAD2 or WAD3 archive's header, records its listing line and,
// unless the run only lists, reads the archive's tables; returns the entry
// count the totals take.
int64_t read_archive(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                     ArchiveLoad& load, const ArchiveSource& source, bool hint_other_kinds) {
  const int64_t size = file.size();
  const std::string& name = source.name;
  if (size < static_cast<int64_t>(kWad2HeaderSize)) {
    record_complaint(load, Message().name(name).text(": File too small (not a WAD2)\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  uint8_t header_bytes[kWad2HeaderSize];
  file.read_at_zero_filled(0, header_bytes, sizeof header_bytes);
  const Wad2Header header = decode_wad2_header(header_bytes);
  const std::string_view magic(header.magic.data(), header.magic.size());
  const bool wad3 = options.all_formats && magic == kWad3Magic;
  if (magic != kWad2Magic && !wad3) {
    if (hint_other_kinds && content_of(file) != Content::kOther) {
      record_event(load, LoadEvent::Kind::kFormatsHint, Message(),
                   name + " is " + std::string(content_description(content_of(file))) +
                       ": --all-formats reads it");
    }
    record_complaint(load, Message().name(name).text(": this is not WAD2.\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  const int32_t entries = header.entry_count;
  const int32_t directory = header.directory_offset;
  record_listing_line(load, source.label_name, size, as_unsigned32(entries),
                      table_size(size, directory));

  // A file of 2 GiB or more can never have its directory end at its end
  // in 32-bit offsets. Without the 16-bit limits the directory must also
  // end there without wrapping, or its entry count would be believed.
  const bool directory_ends_at_end =
      size < (int64_t{1} << 31) &&
      wrap_add(directory, wrap_mul(static_cast<int32_t>(kWad2EntrySize), entries)) ==
          static_cast<int32_t>(size) &&
      (!options.no_limits ||
       static_cast<int64_t>(directory) + static_cast<int64_t>(kWad2EntrySize) * entries == size);
  if (!directory_ends_at_end || entries < 0) {
    record_failure(load, Message("WAD2 file corrupted or bad format.\r\n"));
  }
  if (!options.no_limits && static_cast<uint32_t>(entries) > kMaxTexturesPerWad) {
    record_failure(load, Message("Error: This program support max. 4095 entries per WAD2 file.\r\n"),
                   "--no-limits lifts the limit of 4095 entries per archive");
  }
  if (entries == 0) {
    record_complaint(load,
                     Message("Error in file ").name(name).text(": No entries. WAD2 file is empty.\r\n"));
    return 0;
  }
  if (options.list_only) return entries;

  // The limit of archives is applied on replay, where the catalogue's
  // count is known.
  const auto count = static_cast<uint32_t>(entries);
  ArchiveRecord& record =
      start_record(load, source, file, wad3 ? ArchiveKind::kWad3 : ArchiveKind::kWad2);
  record.entry_count = count;
  const std::size_t catalogue_place = keep_catalogue_place(load);
  const std::size_t first_event = load.events.size();
  allocate_tables(options, record, count, options.all_formats, wad3);

  DirectoryRules directory_rules;
  directory_rules.texture_type = wad3 ? kWad3TextureEntryType : kMipmapEntryType;
  directory_rules.pass_over_others = options.all_formats;
  directory_rules.whole_names = wad3;
  int32_t passed_over_size = 0;
  if (!directory_pass(options, directory_rules, file, record, count, directory, load,
                      passed_over_size)) {
    return 0;
  }
  TextureRules texture_rules;
  texture_rules.own_palettes = wad3;
  texture_rules.palette_inside_entry = wad3;
  texture_rules.pass_over_empty = options.all_formats && !wad3;
  const TexturePass pass = texture_pass(options, texture_rules, file, record, buffers, load);
  drop_passed_over_complaints(load, first_event, pass.passed_over);
  settle_numbers(record);
  if (record.texture_count == 0) load.events[catalogue_place].kind = LoadEvent::Kind::kNone;
  if (options.suspicious_checks) {
    const int32_t size_sum =
        expected_archive_size(wrap_add(pass.size_sum, passed_over_size), entries);
    if (static_cast<int64_t>(size_sum) != size) {
      Message line("Strange wad file size (wasted bytes?) Now is: ");
      signed_number(line, size).text(" should be: ");
      signed_number(line, size_sum).text("\r\n");
      record_write(load, std::move(line));
    }
  }
  return entries;
}

// A map's size of a texture on disk: its header and four levels, and for
// a map of version 30 its own palette.
int32_t map_texture_size(int32_t width, int32_t height, bool own_palette) {
  const int32_t pixels = wrap_mul(width, height);
  int32_t size = kLevel0Offset;
  for (const int32_t divisor : kMipLevelDivisor) size = wrap_add(size, div_toward_zero(pixels, divisor));
  if (own_palette) size = wrap_add(size, static_cast<int32_t>(kOwnPaletteSize));
  return size;
}

// Checks a map's header and texture lump, records its listing line and,
// unless the run only lists, reads the textures of the lump; returns the
// slot count the totals take.
int64_t read_map(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                 ArchiveLoad& load, const ArchiveSource& source, ArchiveKind kind) {
  const int64_t size = file.size();
  const std::string& name = source.name;
  uint8_t header[kBspHeaderSize] = {};
  bool inside = size >= static_cast<int64_t>(kBspHeaderSize) &&
                file.read_at(0, header, sizeof header) == sizeof header;
  int64_t lump_offset = 0;
  int64_t lump_length = 0;
  int32_t count = 0;
  for (std::size_t k = 0; inside && k < kBspLumpCount; ++k) {
    const int64_t offset = decode_fixed32(header + kBspLumpsOffset + k * kBspLumpSize);
    const int64_t length = decode_fixed32(header + kBspLumpsOffset + k * kBspLumpSize + 4);
    inside = offset >= 0 && length >= 0 && offset + length <= size;
    if (k == kBspTextureLump) {
      lump_offset = offset;
      lump_length = length;
    }
  }
  if (inside && lump_length > 0) {
    uint8_t count_bytes[kBspTextureCountSize];
    inside = lump_length >= static_cast<int64_t>(kBspTextureCountSize) &&
             file.read_at(lump_offset, count_bytes, sizeof count_bytes) == sizeof count_bytes;
    if (inside) {
      count = decode_fixed32(count_bytes);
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
  if (!options.no_limits && static_cast<uint32_t>(count) > kMaxTexturesPerWad) {
    record_failure(load, Message("Error: This program support max. 4095 entries per WAD2 file.\r\n"),
                   "--no-limits lifts the limit of 4095 entries per archive");
  }
  if (options.list_only || count == 0) return count;

  const auto slots = static_cast<uint32_t>(count);
  std::vector<uint8_t> offsets(static_cast<std::size_t>(slots) * kBspSlotSize);
  if (file.read_at(lump_offset + static_cast<int64_t>(kBspTextureCountSize), offsets.data(),
                   offsets.size()) != offsets.size()) {
    record_failure(load, Message("File error reading table (Wadfile may be corrupted)\r\n"));
  }
  // From here on the map is its texture lump: every read stays inside it.
  file.set_window(lump_offset, lump_length);
  const bool own_palettes = kind == ArchiveKind::kBsp30;
  ArchiveRecord& record = start_record(load, source, file, kind);
  record.file_size = size;
  record.entry_count = slots;
  const std::size_t catalogue_place = keep_catalogue_place(load);
  allocate_tables(options, record, slots, true, own_palettes);
  TextureReader reader(file, buffers.window);
  uint32_t stored = 0;
  uint8_t texture_header[kMipmapHeaderSize];
  for (uint32_t s = 0; s < slots; ++s) {
    const int32_t offset = decode_fixed32(offsets.data() + static_cast<std::size_t>(s) * kBspSlotSize);
    if (offset == kBspMissingSlot) continue;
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
    std::string_view texture_name = name_field_text(field, terminated);
    if (!terminated) texture_name = std::string_view(reinterpret_cast<const char*>(texture_header), field.size());
    if (options.suspicious_checks) record_strange_characters(load, name, texture_name);
    record.texture_name[stored].assign(texture_name);
    record.location[stored].file_offset = offset;
    record.location[stored].disk_size = map_texture_size(fields.width, fields.height, own_palettes);
    record.entry_number[stored] = s + 1;
    ++stored;
  }
  record.texture_count = stored;
  TextureRules rules;
  rules.own_palettes = own_palettes;
  texture_pass(options, rules, file, record, buffers, load);
  settle_numbers(record);
  if (record.texture_count == 0) load.events[catalogue_place].kind = LoadEvent::Kind::kNone;
  return count;
}

ArchiveKind archive_kind_of(Content content) {
  switch (content) {
    case Content::kWad3:
      return ArchiveKind::kWad3;
    case Content::kMap29:
      return ArchiveKind::kBsp29;
    case Content::kMap2:
      return ArchiveKind::kBsp2;
    case Content::kMap30:
      return ArchiveKind::kBsp30;
    default:
      return ArchiveKind::kWad2;
  }
}

bool is_map(Content content) {
  return content == Content::kMap29 || content == Content::kMap2 || content == Content::kMap30;
}

// Reads one archive of the file as it is seen now and records its totals.
void read_one(const LoaderOptions& options, File& file, LoadBuffers& buffers, ArchiveLoad& load,
              const ArchiveSource& source, Content content, bool hint_other_kinds) {
  record_archive(load, source.name);
  const int64_t size = file.size();
  const int64_t entries =
      options.all_formats && is_map(content)
          ? read_map(options, file, buffers, load, source, archive_kind_of(content))
          : read_archive(options, file, buffers, load, source, hint_other_kinds);
  record_totals(load, size, entries);
}

// Reads every member of a PAK file that holds an archive, in directory
// order, each in place through a window of the file.
void read_container(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                    ArchiveLoad& load) {
  const int64_t size = file.size();
  bool complained = false;
  auto complain_once = [&]() {
    if (complained) return;
    complained = true;
    record_complaint(load, Message("Error: PAK directory or member outside the file.\r\nWAD:")
                               .name(load.name)
                               .text("\r\n"));
  };
  uint8_t header[kPakHeaderSize];
  if (size < static_cast<int64_t>(kPakHeaderSize) ||
      file.read_at(0, header, sizeof header) != sizeof header) {
    complain_once();
    return;
  }
  const int64_t directory = decode_fixed32(header + kPakDirectoryOffsetOffset);
  const int64_t length = decode_fixed32(header + kPakDirectoryLengthOffset);
  if (directory < 0 || length < 0 || length % static_cast<int64_t>(kPakEntrySize) != 0 ||
      directory + length > size) {
    complain_once();
  }
  // The entries that lie wholly inside the file are read all the same.
  const int64_t readable =
      directory < 0 || directory >= size || length <= 0 ? 0 : std::min(length, size - directory);
  const auto entries = static_cast<std::size_t>(readable / static_cast<int64_t>(kPakEntrySize));
  std::vector<uint8_t> block;
  for (std::size_t first = 0; first < entries; first += kDirectoryBlockEntries) {
    const std::size_t in_block = std::min(entries - first, kDirectoryBlockEntries);
    block.resize(in_block * kPakEntrySize);
    file.reset_window();
    const std::size_t got =
        file.read_at(directory + static_cast<int64_t>(first * kPakEntrySize), block.data(),
                     block.size());
    for (std::size_t k = 0; k < got / kPakEntrySize; ++k) {
      const uint8_t* entry = block.data() + k * kPakEntrySize;
      const auto* name_bytes = reinterpret_cast<const char*>(entry);
      const void* end = std::memchr(name_bytes, 0, kPakNameSize);
      const std::string stored(name_bytes, end != nullptr ? static_cast<std::size_t>(
                                                                static_cast<const char*>(end) - name_bytes)
                                                          : kPakNameSize);
      const int64_t offset = decode_fixed32(entry + kPakMemberOffsetOffset);
      const int64_t member_length = decode_fixed32(entry + kPakMemberLengthOffset);
      if (offset < 0 || member_length < 0 || offset + member_length > size) {
        complain_once();
        continue;
      }
      file.reset_window();
      file.set_window(offset, member_length);
      const Content content = content_of(file);
      if (content == Content::kOther || content == Content::kPak) continue;
      ArchiveSource source;
      source.name = load.name + ":" + lowercased(stored);
      source.open_path = load.path;
      source.label_name = lowercased(stored);
      source.container = load.name;
      source.member = stored;
      read_one(options, file, buffers, load, source, content, false);
    }
  }
  file.reset_window();
}

// Takes the archive's tables into the catalogue as its last archive.
void catalogue_archive(ArchiveRecord&& record, WadCatalogue& catalogue) {
  ArchiveRecord& slot = catalogue.add_archive(record.texture_count);
  const uint32_t first_texture = slot.first_texture;
  slot = std::move(record);
  slot.first_texture = first_texture;
  catalogue.take_palettes(slot);
}

void write_texture_lines(Console& console, const WadCatalogue& catalogue, uint32_t first,
                         uint32_t last) {
  const uint32_t wad = catalogue.wad_count();
  const ArchiveRecord& record = catalogue.archive(wad);
  const std::string label = archive_label(record.member.empty() ? record.file_name
                                                                : lowercased(record.member));
  for (uint32_t i = first; i < last; ++i) {
    write_texture_line(console, catalogue.entry_number({wad, i}), label,
                       record.texture_name[i].view(), record.location[i]);
  }
}

int64_t palette_table_bytes(const ArchiveRecord& record) {
  if (!record.colours) return 0;
  return static_cast<int64_t>(sizeof(uint32_t)) * record.texture_count;
}

}  // namespace

std::string archive_label(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  std::string label(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  label.append(11, ' ');
  // Spaces, not zero bytes, when the last component is empty.
  label.resize(12, ' ');
  return label;
}

void read_wad(const std::string& path, const LoaderOptions& options, LoadBuffers& buffers,
              ArchiveLoad& load, bool walked) {
  try {
    load.path = path;
    load.name = lowercased(path);
    load.identity_known = look_up_identity(path, load.identity);
    File file;
    if (open_read_only(path, file) != 0) {
      record_failure(load, Message("Error opening file \"").name(load.name).text("\"!\r\n"));
    }
    const Content content = content_of(file);
    if (walked && content != Content::kWad2 && (!options.all_formats || content == Content::kOther)) {
      // Found by walking a tree, not named: passed over, not refused.
      record_event(load, LoadEvent::Kind::kPassedOver, Message(),
                   content == Content::kOther
                       ? "passed over " + load.name + ": it holds no archive this run reads"
                       : "passed over " + load.name + ": it is " +
                             std::string(content_description(content)) +
                             ", which --all-formats reads");
      return;
    }
    if (options.all_formats && content == Content::kPak) {
      load.container = true;
      record_archive(load, load.name);
      read_container(options, file, buffers, load);
      return;
    }
    ArchiveSource source;
    source.name = load.name;
    source.open_path = path;
    source.label_name = load.name;
    read_one(options, file, buffers, load, source, content, !options.all_formats);
  } catch (const ReadingEnds&) {
  } catch (const std::bad_alloc&) {
    load.out_of_memory = true;
  }
}

void replay_wad(ArchiveLoad& load, const LoaderOptions& options, WadCatalogue& catalogue,
                LoadTotals& totals, Diagnostics& diagnostics) {
  diagnostics.archive = load.name;
  if (load.identity_known) {
    for (const ArchiveRecord& record : catalogue.archives) {
      if (record.identity == load.identity) {
        diagnostics.archive.clear();
        return;
      }
    }
  }
  Console& console = diagnostics.console;
  bool catalogued = false;
  bool any_catalogued = false;
  for (LoadEvent& event : load.events) {
    switch (event.kind) {
      case LoadEvent::Kind::kNone:
        break;
      case LoadEvent::Kind::kWrite:
        console.write_message(event.message);
        break;
      case LoadEvent::Kind::kComplain:
        complain(diagnostics, event.message);
        break;
      case LoadEvent::Kind::kFail:
        fail(diagnostics, event.message);
      case LoadEvent::Kind::kFailWithHint:
        fail_with_hint(diagnostics, event.message, event.hint);
      case LoadEvent::Kind::kLeftOut:
        if (!diagnostics.warnings_only) fail_with_hint(diagnostics, event.message, kLeftOutHint);
        console.write_message(event.message);
        ++diagnostics.errors_found;
        keep_warning(diagnostics, event.message.bytes());
        console.write_message(Message("File ").name(diagnostics.archive).text(" ignored.\r\n"));
        if (catalogued) {
          totals.catalogue_bytes -= catalogue_table_bytes(catalogue.archives.back().texture_count,
                                                          options.pixel_compare);
          catalogue.remove_last_archive();
        }
        catalogued = false;
        any_catalogued = false;
        break;
      case LoadEvent::Kind::kArchive:
        diagnostics.archive = event.name;
        catalogued = false;
        break;
      case LoadEvent::Kind::kCatalogue:
        if (!options.no_limits && catalogue.wad_count() + 1 > kMaxWadFiles) {
          fail_with_hint(diagnostics, Message("Too many wadfiles. 512 is maximum\r\n"),
                         "--no-limits lifts the limit of 512 archives");
        }
        catalogue_archive(std::move(load.records[event.first]), catalogue);
        catalogued = true;
        any_catalogued = true;
        // Counted as the archive is taken in; an archive left out again
        // gives its bytes back.
        totals.catalogue_bytes +=
            catalogue_table_bytes(catalogue.archives.back().texture_count, options.pixel_compare) +
            palette_table_bytes(catalogue.archives.back());
        break;
      case LoadEvent::Kind::kTextureLines:
        write_texture_lines(console, catalogue, event.first, event.last);
        break;
      case LoadEvent::Kind::kTotals:
        ++totals.files_processed;
        totals.total_file_size += static_cast<uint64_t>(event.size);
        totals.total_entries += static_cast<uint64_t>(event.entries);
        break;
      case LoadEvent::Kind::kFormatsHint:
        if (!totals.formats_hint_written) diagnostics.standard_error.line(event.hint);
        totals.formats_hint_written = true;
        break;
      case LoadEvent::Kind::kPassedOver:
        diagnostics.standard_error.line(event.hint);
        break;
    }
  }
  if (load.out_of_memory) throw std::bad_alloc();
  if (any_catalogued) totals.read_window_bytes = static_cast<int64_t>(kReadWindowSize);
  diagnostics.archive.clear();
}

void load_wad(const std::string& path, const LoaderOptions& options, WadCatalogue& catalogue,
              LoadBuffers& buffers, LoadTotals& totals, Diagnostics& diagnostics) {
  ArchiveLoad load;
  read_wad(path, options, buffers, load);
  replay_wad(load, options, catalogue, totals, diagnostics);
}

}  // namespace twinex
