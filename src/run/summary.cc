/*
 * Turns a run's finished counters into the closing text block, written piece by piece to the
 * console in a fixed order. Search findings come first, then the loader's file totals, errors,
 * memory and time. The two small calculations, elapsed time and wasted bytes, are separate
 * functions that the writer calls. The counters are only read here, so they must be final before
 * the call.
 */
#include "run/summary.h"

#include <cstdint>


namespace twinex {

int32_t elapsed_tenths(int32_t start, int32_t end) {
  // Widened before subtracting, so that readings far apart cannot overflow 32 bits.
  int64_t elapsed = static_cast<int64_t>(end) - start;
  // A day has 864000 tenths: from 863990 to 15 gives -863975, then 25, shown as 2.5 seconds.
  if (elapsed < 0) elapsed += 864000;
  // Readings are times of day; anything else leaves no sensible difference.
  if (elapsed < 0 || elapsed > INT32_MAX) return 0;
  return static_cast<int32_t>(elapsed);
}

// Dividing first drops the remainder: 1027 bytes give 256, then 1280.
uint64_t wasted_bytes_estimate(uint64_t duplicate_bytes) { return duplicate_bytes / 4 * 5; }

void write_summary(const RunTotals& totals, bool list_only, bool near, int32_t end_time,
                   Console& console) {
  const LoadTotals& load = totals.load;
  const SearchTotals& search = totals.search;
  console.write(" ----------- TWINEX Summary ------------\r\n");
  // Stands outside the list_only test, so a nonzero count is shown in either mode.
  if (search.pixel_similar_count > 0) {
    console.write(" Number of pixel-similar textures:");
    console.write(format_padded(search.pixel_similar_count, 8));
    console.write("\r\n");
  }
  if (!list_only) {
    console.write(" Number of identical textures:    ");
    console.write(format_padded(search.identical_count, 8));
    console.write("\r\n");
    console.write(" Wasted bytes (estimately)       :");
    console.write(format_padded(wasted_bytes_estimate(search.duplicate_bytes), 8));
    console.write("\r\n");
    if (totals.sets_shown) {
      console.write(" Identical sets (textures)       :");
      console.write(format_padded(totals.identical_sets, 8));
      console.write(" (");
      console.write(format_decimal(totals.identical_set_members));
      console.write(")\r\n");
    }
    if (near) {
      console.write(" Look-alike groups (textures)    :");
      console.write(format_padded(totals.near_groups, 8));
      console.write(" (");
      console.write(format_decimal(totals.near_members));
      console.write(")\r\n");
    }
    console.write(" ---------------------------------------\r\n");
  }
  console.write("  Files processed : ");
  console.write(format_padded(load.files_processed, 9));
  console.write("\r\n");
  console.write("  Total File size : ");
  console.write(format_padded(load.total_file_size, 9));
  console.write("\r\n");
  console.write("  Total Entries   : ");
  console.write(format_padded(load.total_entries, 9));
  console.write("\r\n");
  if (totals.errors_found > 0) {
    console.write("  Errors found    : ");
    console.write(format_padded(totals.errors_found, 9));
    console.write("\r\n");
  }
  console.write("Total Memory allocated:");
  console.write_number(totals.memory_allocated);
  console.write("\r\n");
  const int32_t elapsed = elapsed_tenths(totals.start_time, end_time);
  console.write("Finished in ");
  console.write(format_decimal(static_cast<uint32_t>(elapsed / 10)));
  console.write(".");
  // elapsed_tenths never returns a negative, so the remainder is 0 to 9 and makes exactly one
  // digit.
  console.write_char(static_cast<char>('0' + elapsed % 10));
  console.write(" seconds.");
}

}  // namespace twinex
