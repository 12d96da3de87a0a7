// The figures of a run as the reports show them: the summary's counters
// and which sections a report holds.
#ifndef TWINEX_REPORT_REPORT_FIGURES_H_
#define TWINEX_REPORT_REPORT_FIGURES_H_

#include <cstdint>

namespace twinex {

struct ReportFigures {
  uint64_t files_processed = 0;
  uint64_t total_file_size = 0;
  uint64_t total_entries = 0;
  uint64_t errors_found = 0;
  uint64_t identical_count = 0;
  uint64_t duplicate_bytes = 0;
  uint64_t wasted_bytes_estimate = 0;
  uint64_t pixel_similar_count = 0;
  uint64_t identical_name_count = 0;
  uint64_t candidates = 0;
};

// The sections a report holds besides the archives, the identical sets,
// the warnings and the summary.
struct ReportSections {
  bool same_pixels = false;   // -p
  bool name_clashes = false;  // -a
  bool status = false;        // -u
  // Each archive's kind and entries (and a container's member's names),
  // for runs that read other kinds than WAD2.
  bool archive_kinds = false;
};

}  // namespace twinex

#endif  // TWINEX_REPORT_REPORT_FIGURES_H_
