// `load_wad`: reads one archive, checks it, writes its listing line and adds
// it to the catalogue.
#ifndef TWINEX_CATALOGUE_LOADER_H_
#define TWINEX_CATALOGUE_LOADER_H_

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
};

// What loading adds up over the run.
struct LoadTotals {
  uint64_t files_processed = 0;
  uint64_t total_file_size = 0;
  uint64_t total_entries = 0;
  // Bytes of the catalogue's tables.
  int64_t catalogue_bytes = 0;
};

// The blocks the loader reads through, allocated once for the run.
struct LoadBuffers {
  // Pixel sums stream through buffer A.
  TransferBuffers& transfer;
  // A block of the archive that serves many small textures at a time.
  std::vector<uint8_t> window;
};

// Loads the archive at `path` (opened as given; shown, stored and compared
// lower-cased). A file already in the catalogue (same device and inode) is
// skipped without a word. Writes the listing line, complaints and with -t
// one line per texture; raises `totals`. Ends the run through `fail` on
// unusable archives and through `complain` (without -w) on damaged ones.
void load_wad(const std::string& path, const LoaderOptions& options, WadCatalogue& catalogue,
              LoadBuffers& buffers, LoadTotals& totals, Diagnostics& diagnostics);

// The label of an archive in listing and -t lines: the last component of
// its shown name, padded with spaces or cut to 12 characters.
std::string archive_label(std::string_view file_name);

// The number of characters the -r check finds strange.
int count_strange_characters(std::string_view name);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_LOADER_H_
