#include "run/run_sequence.h"

#include <memory>
#include <new>

#include "catalogue/loader.h"
#include "platform/directory_search.h"
#include "run/json_report.h"
#include "run/options.h"
#include "run/run_context.h"
#include "run/summary.h"
#include "search/candidates.h"
#include "search/sets.h"
#include "search/status_report.h"
#include "search/verification.h"

namespace twinex {
namespace {

constexpr std::string_view kUsage =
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
    "         -p compare by pixel-content\r\n";

constexpr std::string_view kUsageLimits =
    "Limits:max 4095 textures/wad, max 512 wadfiles, max 10920 similar textures\r\n"
    "       max filesize 2 GB, max texture size 2 GB\r\n";

// Memory the run asks for besides the catalogue's tables.
constexpr int64_t kTransferBuffersBytes = 2 * static_cast<int64_t>(kTransferBufferSize);
constexpr int64_t kCandidateListBytes = 65520;
constexpr int64_t kStatusBytes = 10920;

void write_banner(RunContext& run, std::string_view build_line) {
  Console& console = run.console;
  console.write("WAD2 duplicate textures finder v1.2 by the TWINEX developers\r\n");
  console.write("Email: twinex@example.org  WWW: https://example.org/twinex\r\n");
  console.write("type TWINEX -? for help\r\n");
  console.write(build_line);
  console.write("\r\n");
}

void write_compare_header(RunContext& run) {
  Console& console = run.console;
  console.write("Checking for duplicate textures/names:");
  const uint64_t total = run.totals.total_entries;
  if (total <= 46339) {
    console.write("Total compares:");
    console.write_number(static_cast<int64_t>((total * total + total) / 2));
    console.write("\r\n");
  } else {
    console.write("Total compares: more than 1 073 720 969\r\n");
  }
}

// Without the 16-bit limits the lists have no fixed sizes: the memory total
// counts the blocks the run really holds besides the catalogue's tables.
void count_held_memory(RunContext& run) {
  auto held = [](const auto& block) {
    return static_cast<int64_t>(block.capacity() * sizeof(block[0]));
  };
  run.totals.memory_allocated += held(run.candidates.pairs) + held(run.status_bytes) +
                                 held(run.read_window) + held(run.whole_a) + held(run.whole_b);
}

void run_phases(RunContext& run, const std::vector<std::string>& arguments,
                std::string_view build_line) {
  run.totals.start_time = run.clock();
  run.totals.memory_allocated = 0;
  // The usage text and the version stay text, also where --json is given.
  if (long_option_given(arguments, "--json") && !version_requested(arguments) &&
      !usage_requested(arguments)) {
    run.console.set_silent(true);
  } else {
    run.text_only = true;
  }
  write_banner(run, build_line);
  if (version_requested(arguments)) return;

  const CommandLine line = parse_options(run, arguments);
  if (line.usage_requested) {
    run.console.write(kUsage);
    fail(run, Message(kUsageLimits), kExitComplete);
  }
  const RunOptions& options = run.options;
  if (options.inside_only && options.across_only) {
    fail(run, Message("-x and -i together doesn't make sense.\r\n"));
  }
  if (arguments.empty()) fail(run, Message("No parameters given\r\n"));
  if (line.file_arguments.empty() || line.file_arguments.back().empty()) {
    fail(run, Message("No filename given\r\n"));
  }

  run.buffer_a.assign(kTransferBufferSize, 0);
  run.buffer_b.assign(kTransferBufferSize, 0);
  run.totals.memory_allocated += kTransferBuffersBytes;

  bool status_archive_catalogued = false;
  if (!options.status_wad.empty()) {
    run.console.write("Getting status for wad:");
    run.console.write_name(options.status_wad);
    run.console.write("\r\n");
    load_wad(run, options.status_wad);
    status_archive_catalogued = run.catalogue.wad_count() == 1;
  }
  for (const std::string& pattern : line.file_arguments) {
    for (const std::string& match : search_directory(pattern)) load_wad(run, match);
  }
  if (options.list_only) {
    run.completed = true;
    write_summary(run);
    return;
  }

  if (!options.status_wad.empty() && !status_archive_catalogued) {
    fail(run, Message("Error: status wad \"")
                  .name(lowercased(options.status_wad))
                  .text("\" could not be loaded.\r\n"));
  }
  if (run.catalogue.wad_count() == 0) fail(run, Message("Error: No specified wadfiles found.\r\n"));
  write_compare_header(run);
  if (!options.no_limits) run.candidates.pairs.reserve(kMaxCandidates);
  run.status_bytes.assign(kStatusBytes, 0);
  if (!options.no_limits) run.totals.memory_allocated += kCandidateListBytes + kStatusBytes;

  if (!options.status_wad.empty()) {
    run_status_report(run);
  } else {
    find_candidates(run);
  }
  report_name_count(run);
  verify_candidates(run);
  if (options.json) form_finding_sets(run);
  if (options.no_limits) count_held_memory(run);
  run.completed = true;
  write_summary(run);
}

// Held from the start of a run and given back when the heap runs out, so
// that the message and the report collected so far can still be written.
constexpr std::size_t kMemoryReserve = 1 << 20;

// Runs the phases; returns the exit status of however the run ended.
int run_until_end(RunContext& run, const std::vector<std::string>& arguments,
                  std::string_view build_line, std::unique_ptr<char[]>& reserve) {
  try {
    run_phases(run, arguments, build_line);
    return kExitComplete;
  } catch (const RunEnd& end) {
    return end.status;
  } catch (const std::bad_alloc&) {
    reserve.reset();
    try {
      run.error_message = "Not enough memory.";
      run.console.write("Not enough memory.\r\n");
    } catch (const RunEnd&) {
    } catch (const std::bad_alloc&) {
    }
    return kExitError;
  }
}

}  // namespace

std::string_view usage_text() { return kUsage; }

int run_twinex(const std::vector<std::string>& arguments, const RunEnvironment& environment) {
  RunContext run(environment.output, environment.clock);
  std::unique_ptr<char[]> reserve(new char[kMemoryReserve]);
  int status = run_until_end(run, arguments, environment.build_line, reserve);
  const RunOptions& options = run.options;
  if (status == kExitComplete && run.completed && options.fail_on_dupes &&
      (run.totals.identical_count > 0 ||
       (options.pixel_compare && run.totals.pixel_similar_count > 0))) {
    status = kExitDuplicatesFound;
  }
  // Everything written reaches standard output before the run returns.
  try {
    if (!run.text_only) write_json_report(run, !run.completed);
  } catch (const RunEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    // No room for the whole document: a short one that says why.
    run.console.set_silent(false);
    run.console.write("{\"error\": \"Not enough memory.\"}\n");
    status = kExitError;
  }
  try {
    run.console.flush();
  } catch (const RunEnd& end) {
    status = end.status;
  }
  return status;
}

}  // namespace twinex
