// Loading archives: `read_wad` reads and checks one archive into a record of
// its own (its tables and, in order, everything a run writes about it and
// the complaints and failures it meets), touching nothing shared, so that
// archives can be read on several threads. `replay_wad` then plays that
// record on the run thread in argument order: it writes what the archive's
// load writes, applies -w and the limits, decides whether the archive is
// one already loaded and adds it to the catalogue. `load_wad` does both.
#ifndef TWINEX_CATALOGUE_LOADER_H_
#define TWINEX_CATALOGUE_LOADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"

namespace twinex {

// The limits that came from 16-bit memory; --no-limits lifts them.
inline constexpr uint32_t kMaxTexturesPerWad = 4095;
inline constexpr uint32_t kMaxWadFiles = 512;

// What the loader does besides reading and checking.
struct LoaderOptions {
  bool list_only = false;          // -l: list, catalogue nothing
  bool texture_info = false;       // -t: one line per texture
  bool suspicious_checks = false;  // -r: strange names and archive sizes
  bool pixel_compare = false;      // -p: pixel sums instead of samples
  bool no_limits = false;          // --no-limits
  bool all_formats = false;        // --all-formats: WAD3, maps and PAK files too
};

// What loading adds up over the run.
struct LoadTotals {
  uint64_t files_processed = 0;
  uint64_t total_file_size = 0;
  uint64_t total_entries = 0;
  // The line that says --all-formats reads a file was written.
  bool formats_hint_written = false;
  // Bytes of the catalogue's tables.
  int64_t catalogue_bytes = 0;
  // Bytes of the block textures were read through, once an archive got
  // that far.
  int64_t read_window_bytes = 0;
};

// The blocks the loader reads through, allocated once for the run.
struct LoadBuffers {
  // Pixel sums stream through buffer A.
  TransferBuffers& transfer;
  // A block of the archive that serves many small textures at a time.
  std::vector<uint8_t> window;
};

// One step of an archive's load as the run thread replays it.
struct LoadEvent {
  enum class Kind : uint8_t {
    kNone,          // nothing (a place kept for a step decided later)
    kWrite,         // `message` is written
    kComplain,      // `complain` with `message`
    kFail,          // `fail` with `message`
    kFailWithHint,  // `fail_with_hint` with `message` and `hint`
    // An entry of another type than a mipmap texture: ends the run without
    // -w; with -w leaves the whole archive out.
    kLeftOut,
    // Archive `name` (a file, or a member of a container) is read from
    // here on: the messages that end the run concern it.
    kArchive,
    // Record `first` of the load takes its place in the catalogue, if the
    // limit of archives leaves room.
    kCatalogue,
    // The -t lines of textures `first` to `last` - 1 of the archive
    // catalogued last.
    kTextureLines,
    // One archive of `size` bytes and `entries` entries is counted.
    kTotals,
    // `hint` as a line for people, once in a run: --all-formats would read
    // a file that is not WAD2.
    kFormatsHint,
    // `hint` as a line for people: a file found by walking a directory tree
    // is passed over.
    kPassedOver,
  };
  Kind kind = Kind::kWrite;
  Message message;
  std::string hint;
  std::string name;
  uint32_t first = 0;
  uint32_t last = 0;
  int64_t size = 0;
  int64_t entries = 0;
};

// What reading one file found: one archive, or the archives inside a
// container.
struct ArchiveLoad {
  std::string path;  // as opened
  std::string name;  // lower-cased: shown, stored and compared
  // The identity looked up by name before opening, if it was found: an
  // archive already in the catalogue is skipped.
  bool identity_known = false;
  FileIdentity identity;
  std::vector<LoadEvent> events;
  // The archives' tables, handed to the catalogue at their kCatalogue events.
  std::vector<ArchiveRecord> records;
  // The file is a container (a PAK file): its archives are its members.
  bool container = false;
  // The heap ran out after the events recorded.
  bool out_of_memory = false;
};

// Reads and checks the archive at `path` (opened as given) into `load`.
// Writes nothing and never ends the run: every message, and where the run
// would end, is recorded in `load.events`; reading stops at the first
// event that ends the run whatever the options.
// A file that `walked` (found by walking a directory tree) and holds no
// archive the run reads is passed over with a line for people instead.
void read_wad(const std::string& path, const LoaderOptions& options, LoadBuffers& buffers,
              ArchiveLoad& load, bool walked = false);

// Plays a load on the run thread: a file already in the catalogue (same
// device and inode) is skipped without a word; otherwise writes the
// listing line, complaints and with -t one line per texture, catalogues
// the archive and raises `totals`. Ends the run through `fail` on unusable
// archives and through `complain` (without -w) on damaged ones, with the
// output of everything before. Takes the record's tables.
void replay_wad(ArchiveLoad& load, const LoaderOptions& options, WadCatalogue& catalogue,
                LoadTotals& totals, Diagnostics& diagnostics);

// Loads the archive at `path` (opened as given; shown, stored and compared
// lower-cased). A file already in the catalogue (same device and inode) is
// skipped without a word. Writes the listing line, complaints and with -t
// one line per texture; raises `totals`. Ends the run through `fail` on
// unusable archives and through `complain` (without -w) on damaged ones.
// read_wad and replay_wad in one.
void load_wad(const std::string& path, const LoaderOptions& options, WadCatalogue& catalogue,
              LoadBuffers& buffers, LoadTotals& totals, Diagnostics& diagnostics);

// The label of an archive in listing and -t lines: the last component of
// its shown name, padded with spaces or cut to 12 characters.
std::string archive_label(std::string_view file_name);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_LOADER_H_
