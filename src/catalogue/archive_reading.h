// What the readers of the archive kinds share: the events they record, the
// positioned reads of texture data, the texture pass every kind's textures
// go through, and the records an archive's reading starts and ends with.
// For the loader's files only (loader.cc, map_reader.cc, pak_reader.cc).
#ifndef TWINEX_CATALOGUE_ARCHIVE_READING_H_
#define TWINEX_CATALOGUE_ARCHIVE_READING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/loader.h"
#include "console/console.h"
#include "platform/files.h"

namespace twinex::reading {

// Blocks of the archive that serve many small textures at a time are read
// into a window of this many bytes.
inline constexpr std::size_t kReadWindowSize = 128 * 1024;
// Directory entries read per system call.
inline constexpr std::size_t kDirectoryBlockEntries = 2048;

// Thrown inside `read_wad` once an event that ends the run whatever the
// options is recorded: nothing after it would be replayed.
struct ReadingEnds {};

// The events of an archive's load, in the order the run replays them.
void record_event(ArchiveLoad& load, LoadEvent::Kind kind, Message message,
                  std::string_view hint = {});

void record_totals(ArchiveLoad& load, int64_t size, int64_t entries);

void record_archive(ArchiveLoad& load, const std::string& name);

void record_write(ArchiveLoad& load, Message message);

void record_complaint(ArchiveLoad& load, Message message);

// Records a failure and stops reading: nothing after it is replayed.
[[noreturn]] void record_failure(ArchiveLoad& load, Message message, std::string_view hint = {});

// Notes that texture `index`'s -t line follows, joining the run of lines
// recorded last where nothing came between.
void record_texture_line(ArchiveLoad& load, uint32_t index);

// A signed number as Console::write_number shows it.
Message& signed_number(Message& message, int64_t value);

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

// The common tail of every texture-pass complaint.
Message texture_complaint(std::string_view first_line, const std::string& wad_name,
                          std::string_view texture);

// True when the -r name check finds character `k` of `name` strange.
bool is_strange_at(std::string_view name, std::size_t k);

// The -r name check: one complaint for each strange character.
void record_strange_characters(ArchiveLoad& load, const std::string& archive,
                               std::string_view name);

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
                         ArchiveRecord& record, LoadBuffers& buffers, ArchiveLoad& load);

// The listing line: the label of `label_name`, the size, entries and table size.
void record_listing_line(ArchiveLoad& load, const std::string& label_name, int64_t size,
                         uint64_t entries, uint64_t table);

// What a file's first bytes say it holds.
enum class Content : uint8_t { kWad2, kWad3, kMap29, kMap2, kMap30, kPak, kOther };

Content content_of(File& file);

// "a WAD3 archive", "a compiled map", "a PAK file", for lines for people.
std::string_view content_description(Content content);

// One archive as it is read: a file of its own, or a member of a
// container seen through a window of the container's file.
struct ArchiveSource {
  std::string name;       // shown: lower-cased
  std::string open_path;  // the file it is read from
  std::string label_name;  // what its label is taken from
  std::string container;  // the container's shown name, for a member
  std::string member;     // the member's stored name
};

// A new record of the load for the archive seen now through `file`.
ArchiveRecord& start_record(ArchiveLoad& load, const ArchiveSource& source, File& file,
                            ArchiveKind kind);

// The tables of `count` textures; the numbers and colours tables only
// where asked for.
void allocate_tables(const LoaderOptions& options, ArchiveRecord& record, uint32_t count,
                     bool numbered, bool own_palettes);

// Lets go of the numbers table where every texture's number is its place
// in the tables + 1.
void settle_numbers(ArchiveRecord& record);

// The catalogue's place of an archive whose texture count is not known
// until its passes are done: kept in the events where the limit of
// archives is tested, and emptied again when nothing is catalogued.
std::size_t keep_catalogue_place(ArchiveLoad& load);

// Checks a map's header and texture lump, records its listing line and,
// unless the run only lists, reads the textures of the lump; returns the
// slot count the totals take.
int64_t read_map(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                 ArchiveLoad& load, const ArchiveSource& source, ArchiveKind kind);

// Reads every member of a PAK file that holds an archive, in directory
// order, each in place through a window of the file.
void read_container(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                    ArchiveLoad& load);

// Reads one archive of the file as it is seen now (a file, a member) and
// records its totals.
void read_one(const LoaderOptions& options, File& file, LoadBuffers& buffers, ArchiveLoad& load,
              const ArchiveSource& source, Content content, bool hint_other_kinds);

}  // namespace twinex::reading

#endif  // TWINEX_CATALOGUE_ARCHIVE_READING_H_
