// The run context: every run-wide record of one run, made once and passed
// explicitly to every operation.
#ifndef TWINEX_RUN_RUN_CONTEXT_H_
#define TWINEX_RUN_RUN_CONTEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "platform/clock.h"
#include "search/candidates.h"
#include "search/sets.h"

namespace twinex {

// Set by the option pass, read-only afterwards.
struct RunOptions {
  bool list_only = false;            // -l
  bool texture_info = false;         // -t
  bool warnings_only = false;        // -w
  bool show_similar = false;         // -s
  bool across_only = false;          // -x
  bool inside_only = false;          // -i
  bool alternate_listing = false;    // -n
  bool name_check = false;           // -a
  bool case_sensitive = false;       // -c
  bool intelligent_compare = false;  // -e
  bool suspicious_checks = false;    // -r
  bool pixel_compare = false;        // -p
  std::string status_wad;            // -u<name>; empty: no status report
  bool no_limits = false;            // --no-limits
  bool json = false;                 // --json: a JSON document instead of the text report
  bool first_wins = false;           // --first-wins: with --json -a, the first name wins
  bool fail_on_dupes = false;        // --fail-on-dupes: findings end a complete run with 3
};

// The limits that came from 16-bit memory; --no-limits lifts them.
inline constexpr uint32_t kMaxTexturesPerWad = 4095;
inline constexpr uint32_t kMaxWadFiles = 512;
inline constexpr uint32_t kMaxCandidates = 10920;

// Run-wide counters; they only grow. Sizes and counts are 64-bit so that
// large collections are counted in full.
struct RunTotals {
  int32_t start_time = 0;
  int64_t memory_allocated = 0;
  uint64_t files_processed = 0;
  uint64_t total_file_size = 0;
  uint64_t total_entries = 0;
  uint64_t errors_found = 0;
  uint64_t identical_name_count = 0;
  uint64_t identical_count = 0;
  uint64_t duplicate_bytes = 0;
  uint64_t pixel_similar_count = 0;
};

inline constexpr std::size_t kTransferBufferSize = 16384;

struct RunContext {
  RunContext(OutputTarget target, ClockSource clock_source)
      : console(target), clock(clock_source) {}

  RunOptions options;
  RunTotals totals;
  WadCatalogue catalogue;
  CandidateList candidates;
  // Buffer A and buffer B: pixel data is read through them in chunks.
  std::vector<uint8_t> buffer_a;
  std::vector<uint8_t> buffer_b;
  // Level 0 of both textures of a pair, when it is larger than a buffer but
  // small enough to be read in one piece.
  std::vector<uint8_t> whole_a;
  std::vector<uint8_t> whole_b;
  // The loader's window of an archive read in large blocks; kept for the
  // whole run so that it is allocated once.
  std::vector<uint8_t> read_window;
  // The status archive's per-texture status bits.
  std::vector<uint8_t> status_bytes;
  Console console;
  ClockSource clock;
  // The message of the `fail` or `complain` that ended the run, if any.
  std::string error_message;
  // Messages the run wrote and went on after (unknown options, complaints
  // under -w), kept for the JSON report.
  std::vector<std::string> warnings;
  // How many status lines the status report has written.
  uint32_t status_reported = 0;
  // Set when the run got to its summary.
  bool completed = false;
  // The run writes text only: no --json, or the usage text or version asked.
  bool text_only = false;
  // The sets of the JSON report, formed after the search.
  FindingSets findings;
};

}  // namespace twinex

#endif  // TWINEX_RUN_RUN_CONTEXT_H_
