// Expected report lines for the end-to-end tests of loading, listing and the
// command line. Each builder writes one fixed line form of the report with
// its CR LF; numbers are right-aligned by padding with spaces and never cut.
#ifndef TWINEX_TESTS_SUPPORT_REPORT_LINES_H_
#define TWINEX_TESTS_SUPPORT_REPORT_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace twinex::testing::report {

inline constexpr std::string_view kHint =
    "You can ignore this error if you add -w option to the command line\r\n";

inline constexpr std::string_view kCorrupted = "WAD2 file corrupted or bad format.\r\n";

inline constexpr std::string_view kUsage =
    "Usage: TWINEX [filename.wad] [options]\r\n"
    "You can use (multiple) wildcards\r\n"
    "Options: -? this help\r\n"
    "         -l only wadfile list and info\r\n"
    "         -t print all texture info\r\n"
    "         -w treat non-fatal errors as warnings\r\n"
    "         -s show also similar textures\r\n"
    "         -x find dupes only across wads\r\n"
    "         -i find dupes only inside wads\r\n"
    "         -n different duplicate listing\r\n"
    "         -a check for duplicate texture names\r\n"
    "         -c be case sensitive (use with -a)\r\n"
    "         -e \"Intelligent\" compares\r\n"
    "         -r check for suspicious things\r\n"
    "         -u[name.wad] print status for wad\r\n"
    "         -p compare by pixel-content\r\n"
    "Limits:max 4095 textures/wad, max 512 wadfiles, max 10920 similar textures\r\n"
    "       max filesize 2 GB, max texture size 2 GB\r\n";

// What --help writes after the usage text.
inline constexpr std::string_view kLongOptionsBlock =
    "Long options:\r\n"
    "  --json            A JSON document instead of the text report.\r\n"
    "  --first-wins      With --json -a, the first of a name wins, not the last.\r\n"
    "  --fail-on-dupes   Exit with 3 when a complete run finds duplicates.\r\n"
    "  --no-limits       Lift the limits of 4095 textures, 512 wads, 10920 similar.\r\n"
    "  --html FILE       Also write an HTML page with the textures drawn to FILE.\r\n"
    "  --html-sets N     Show N sets of each kind on the page (1000; 0: all).\r\n"
    "  --palette FILE    Draw textures with FILE's palette (768 bytes or a WAD2).\r\n"
    "  --near[=D]        Also group textures that look alike, within D (16).\r\n"
    "  --all-formats     Also read WAD3 archives, maps (BSP) and PAK files.\r\n"
    "  --recursive       Directory arguments stand for their subdirectories too.\r\n"
    "  --version         Only the banner, which carries the version.\r\n"
    "  --help            This text.\r\n";

// `value` in decimal with spaces in front up to `width` characters.
inline std::string padded(uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

// `text` padded on the right with spaces, or cut, to exactly `width` bytes.
inline std::string field(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.append(width - out.size(), ' ');
  return out;
}

// The listing line of an archive; `label` is the last component of its
// lower-cased name.
inline std::string listing_line(std::string_view label, uint64_t file_size, uint64_t entries,
                                uint64_t table_size) {
  return field(label, 12) + " -> File size:" + padded(file_size, 9) + "  Entries:" +
         padded(entries, 7) + "   Table size:" + padded(table_size, 8) + "\r\n";
}

// The -t line of texture number `number` (counted from 1).
inline std::string texture_line(uint32_t number, std::string_view label, std::string_view name,
                                uint64_t width, uint64_t height, uint64_t disk_size) {
  return padded(number, 4) + " / " + field(label, 12) + " = " + field(name, 15) +
         "  size=" + padded(width, 3) + "x" + padded(height, 3) + "  filesize=" +
         padded(disk_size, 5) + "\r\n";
}

// A complaint about one texture: its first line, then the archive and the
// texture.
inline std::string texture_message(std::string_view first_line, std::string_view wad,
                                   std::string_view texture) {
  return std::string(first_line) + "\r\nWAD:" + std::string(wad) + "\r\ntexture:" +
         std::string(texture) + "\r\n";
}

// The header of the duplicate search for `entries` textures in all.
inline std::string compare_header(uint64_t entries) {
  return "Checking for duplicate textures/names:Total compares:" +
         std::to_string((entries * entries + entries) / 2) + "\r\n";
}

// The heading lines of the second step.
inline std::string second_step(uint64_t candidates) {
  return "Checking for duplicate textures (2nd step):\r\nNumber of similar textures to be "
         "checked:" +
         std::to_string(candidates) + "\r\n";
}

struct Totals {
  uint64_t files = 0;
  uint64_t file_size = 0;
  uint64_t entries = 0;
  uint64_t errors = 0;
  int64_t memory = 0;
};

// The lines of the summary shared by every run, from the file count to the
// masked elapsed time.
inline std::string summary_tail(const Totals& totals) {
  std::string out = "  Files processed : " + padded(totals.files, 9) + "\r\n" +
                    "  Total File size : " + padded(totals.file_size, 9) + "\r\n" +
                    "  Total Entries   : " + padded(totals.entries, 9) + "\r\n";
  if (totals.errors > 0) out += "  Errors found    : " + padded(totals.errors, 9) + "\r\n";
  out += "Total Memory allocated:" + std::to_string(totals.memory) + "\r\n";
  out += "Finished in #.# seconds.";
  return out;
}

// The summary of a listing-only run.
inline std::string listing_summary(const Totals& totals) {
  return " ----------- TWINEX Summary ------------\r\n" + summary_tail(totals);
}

// The summary of a run through the duplicate search.
inline std::string search_summary(const Totals& totals, uint64_t identical = 0,
                                  uint64_t wasted = 0, uint64_t pixel_similar = 0) {
  std::string out = " ----------- TWINEX Summary ------------\r\n";
  if (pixel_similar > 0) {
    out += " Number of pixel-similar textures:" + padded(pixel_similar, 8) + "\r\n";
  }
  out += " Number of identical textures:    " + padded(identical, 8) + "\r\n";
  out += " Wasted bytes (estimately)       :" + padded(wasted, 8) + "\r\n";
  out += " ---------------------------------------\r\n";
  return out + summary_tail(totals);
}

// Memory asked for by a run through the duplicate search over `textures`
// textures: the two transfer buffers, the catalogue tables (three of 16
// bytes per texture, four without -p) and the candidate list with the
// status bytes.
inline int64_t search_memory(int64_t textures, bool pixel_compare) {
  return 32768 + (pixel_compare ? 48 : 64) * textures + 76440;
}

}  // namespace twinex::testing::report

#endif  // TWINEX_TESTS_SUPPORT_REPORT_LINES_H_
