#include "catalogue/loader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "catalogue/wad2_format.h"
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
  event.hint = hint;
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

void write_texture_line(Console& console, uint32_t index, const std::string& label,
                        std::string_view name, const TextureLocation& location) {
  console.write(format_padded(index + 1, 4));
  console.write(" / ");
  console.write_name(label);
  console.write(" = ");
  console.write_name_field(name, 15);
  console.write("  size=");
  console.write(format_padded(as_unsigned32(location.width), 3));
  console.write("x");
  console.write(format_padded(as_unsigned32(location.height), 3));
  console.write("  filesize=");
  console.write(format_padded(as_unsigned32(location.disk_size), 5));
  console.write("\r\n");
}

// Checks every texture header, completes its location and takes its
// samples or pixel sum; returns the sum of the entries' disk sizes.
int32_t texture_pass(const LoaderOptions& options, File& file, ArchiveRecord& record,
                     LoadBuffers& buffers, ArchiveLoad& load) {
  const uint32_t count = record.texture_count;
  TextureReader reader(file, buffers.window);
  int32_t size_sum = 0;
  uint8_t header_bytes[kTextureHeadReadSize];
  for (uint32_t i = 0; i < count; ++i) {
    TextureLocation& location = record.location[i];
    const std::string_view name = record.texture_name[i].view();
    if (small_texture(location)) prepare_small_textures(reader, record, i);
    reader.read(wrap_add(location.file_offset, static_cast<int32_t>(kMipmapFieldsOffset)),
                header_bytes, sizeof header_bytes);
    const MipmapHeader header = decode_mipmap_header(header_bytes);
    const int32_t width = header.width;
    const int32_t height = header.height;
    if (width % kMipmapSideUnit != 0 && height % kMipmapSideUnit != 0) {
      record_complaint(load, texture_complaint("Error: invalid mipmap texture size.", record.file_name, name));
    }
    if (record.head_sample) {
      std::memcpy(record.head_sample[i].bytes, header_bytes + kMipmapFieldsSize, kHeadSampleSize);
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
    if (location.disk_size != wrap_add(mip[3], div_toward_zero(pixels, kMipLevelDivisor[3]))) {
      record_complaint(load, texture_complaint("Error: strange mipmap size.", record.file_name, name));
    }
    size_sum = wrap_add(size_sum, location.disk_size);
    location.width = width;
    location.height = height;
    TextureFingerprint& fingerprint = record.fingerprint[i];
    if (options.pixel_compare) {
      fingerprint.set_pixel_sum(
          sum_pixels(buffers.transfer, reader, level0_position(location.file_offset), pixels));
    } else {
      const int32_t level0 = level0_position(location.file_offset);
      reader.read(wrap_add(level0, div_toward_zero(mip[1], 2)), fingerprint.bytes,
                  kMip0SampleSize);
    }
    if (options.texture_info) record_texture_line(load, i);
  }
  return size_sum;
}

// Reads and checks the directory into the record's name and location
// tables; ends the run on an unreadable or unusable entry. Under -w an
// entry of another type than a mipmap texture leaves the whole archive out:
// the pass stops there and returns false.
bool directory_pass(const LoaderOptions& options, File& file, ArchiveRecord& record,
                    int32_t directory_offset, ArchiveLoad& load) {
  const uint32_t count = record.texture_count;
  std::vector<uint8_t> block(std::min<std::size_t>(count, kDirectoryBlockEntries) * kWad2EntrySize);
  std::size_t block_entries = 0;
  std::size_t delivered_entries = 0;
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
    bool terminated = false;
    const std::string_view name = name_field_text(entry.name, terminated);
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
    if (options.suspicious_checks) {
      for (std::size_t k = 0; k < name.size(); ++k) {
        if (is_strange_at(name, k)) {
          record_complaint(load, Message("Strange characters in texture name:\r\nWAD:")
                            .name(record.file_name)
                            .text("\r\ntexture:")
                            .name(name)
                            .text("\r\n"));
        }
      }
    }
    if (entry.entry_type != kMipmapEntryType) {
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
    TextureName& stored = record.texture_name[i];
    stored.assign(name);
    record.location[i].file_offset = entry.file_offset;
    record.location[i].disk_size = entry.disk_size;
  }
  return true;
}

// The table size of the listing line: the true difference, or for a
// directory that starts past the end its 32-bit form, as it always showed.
uint64_t table_size(int64_t file_size, int32_t directory_offset) {
  const int64_t difference = file_size - directory_offset;
  return difference >= 0 ? static_cast<uint64_t>(difference)
                         : static_cast<uint32_t>(static_cast<int32_t>(difference));
}

// Checks the archive's header, records its listing line and, unless the run
// only lists, reads the archive's tables; returns the entry count the
// totals take.
int64_t read_archive(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                     ArchiveLoad& load) {
  const int64_t size = file.size();
  const std::string& name = load.name;
  if (size < static_cast<int64_t>(kWad2HeaderSize)) {
    record_complaint(load, Message().name(name).text(": File too small (not a WAD2)\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  uint8_t header_bytes[kWad2HeaderSize];
  file.read_at_zero_filled(0, header_bytes, sizeof header_bytes);
  const Wad2Header header = decode_wad2_header(header_bytes);
  if (std::string_view(header.magic.data(), header.magic.size()) != kWad2Magic) {
    record_complaint(load, Message().name(name).text(": this is not WAD2.\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  const int32_t entries = header.entry_count;
  const int32_t directory = header.directory_offset;
  record_write(load, Message()
                         .name(archive_label(name))
                         .text(" -> File size:")
                         .text(format_padded(static_cast<uint64_t>(size), 9))
                         .text("  Entries:")
                         .text(format_padded(as_unsigned32(entries), 7))
                         .text("   Table size:")
                         .text(format_padded(table_size(size, directory), 8))
                         .text("\r\n"));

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
  record_event(load, LoadEvent::Kind::kCatalogue, Message());
  const auto count = static_cast<uint32_t>(entries);
  ArchiveRecord& record = load.record;
  record.texture_count = count;
  record.file_name = name;
  record.open_path = load.path;
  record.identity = file.identity();
  record.file_size = size;
  record.texture_name = std::make_unique<TextureName[]>(count);
  record.location = std::make_unique<TextureLocation[]>(count);
  if (!options.pixel_compare) record.head_sample = std::make_unique<HeadSample[]>(count);
  record.fingerprint = std::make_unique<TextureFingerprint[]>(count);

  if (!directory_pass(options, file, record, directory, load)) return 0;
  int32_t size_sum = texture_pass(options, file, record, buffers, load);
  if (options.suspicious_checks) {
    size_sum = expected_archive_size(size_sum, static_cast<int32_t>(count));
    if (static_cast<int64_t>(size_sum) != size) {
      Message line("Strange wad file size (wasted bytes?) Now is: ");
      signed_number(line, size).text(" should be: ");
      signed_number(line, size_sum).text("\r\n");
      record_write(load, std::move(line));
    }
  }
  return entries;
}

// Takes the archive's tables into the catalogue as its last archive.
void catalogue_archive(ArchiveRecord&& record, WadCatalogue& catalogue) {
  ArchiveRecord& slot = catalogue.add_archive(record.texture_count);
  const uint32_t first_texture = slot.first_texture;
  slot = std::move(record);
  slot.first_texture = first_texture;
}

void write_texture_lines(Console& console, const ArchiveRecord& record, uint32_t first,
                         uint32_t last) {
  const std::string label = archive_label(record.file_name);
  for (uint32_t i = first; i < last; ++i) {
    write_texture_line(console, i, label, record.texture_name[i].view(), record.location[i]);
  }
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

int count_strange_characters(std::string_view name) {
  int strange = 0;
  for (std::size_t k = 0; k < name.size(); ++k) strange += is_strange_at(name, k) ? 1 : 0;
  return strange;
}

void read_wad(const std::string& path, const LoaderOptions& options, LoadBuffers& buffers,
              ArchiveLoad& load) {
  try {
    load.path = path;
    load.name = lowercased(path);
    load.identity_known = look_up_identity(path, load.identity);
    File file;
    if (open_read_only(path, file) != 0) {
      record_failure(load, Message("Error opening file \"").name(load.name).text("\"!\r\n"));
    }
    load.counted_entries = read_archive(options, file, buffers, load);
    // The file closes when the call ends; what its reads left pending goes with it.
    load.file_size = file.size();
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
  for (const LoadEvent& event : load.events) {
    switch (event.kind) {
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
        console.write_message(Message("File ").name(load.name).text(" ignored.\r\n"));
        catalogue.remove_last_archive();
        catalogued = false;
        break;
      case LoadEvent::Kind::kCatalogue:
        if (!options.no_limits && catalogue.wad_count() + 1 > kMaxWadFiles) {
          fail_with_hint(diagnostics, Message("Too many wadfiles. 512 is maximum\r\n"),
                         "--no-limits lifts the limit of 512 archives");
        }
        catalogue_archive(std::move(load.record), catalogue);
        catalogued = true;
        break;
      case LoadEvent::Kind::kTextureLines:
        write_texture_lines(console, catalogue.archives.back(), event.first, event.last);
        break;
    }
  }
  if (load.out_of_memory) throw std::bad_alloc();
  if (catalogued) {
    totals.catalogue_bytes +=
        catalogue_table_bytes(catalogue.archives.back().texture_count, options.pixel_compare);
    totals.read_window_bytes = static_cast<int64_t>(kReadWindowSize);
  }
  ++totals.files_processed;
  totals.total_file_size += static_cast<uint64_t>(load.file_size);
  totals.total_entries += static_cast<uint64_t>(load.counted_entries);
  diagnostics.archive.clear();
}

void load_wad(const std::string& path, const LoaderOptions& options, WadCatalogue& catalogue,
              LoadBuffers& buffers, LoadTotals& totals, Diagnostics& diagnostics) {
  ArchiveLoad load;
  read_wad(path, options, buffers, load);
  replay_wad(load, options, catalogue, totals, diagnostics);
}

}  // namespace twinex
