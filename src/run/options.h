// The option pass: the command line into `RunOptions` and the list of file
// arguments.
#ifndef TWINEX_RUN_OPTIONS_H_
#define TWINEX_RUN_OPTIONS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/loader.h"
#include "near/near_groups.h"
#include "console/diagnostics.h"
#include "report/html_report.h"
#include "search/search_options.h"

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
  bool near = false;                 // --near[=D]: the look-alike search
  int near_distance = 0;             // D; 0 before --near is read: the search's default
  std::string html_file;             // --html FILE; empty: no page
  std::size_t html_sets = kDefaultHtmlSets;  // --html-sets N: sets of each kind on the page, 0 all
  std::string palette_file;          // --palette FILE; empty: the standard palette
  bool all_formats = false;          // --all-formats: WAD3 archives, maps and PAK files too
  bool recursive = false;            // --recursive: directory arguments with their subdirectories
  bool sets = false;                 // --sets: the findings as sets, for people
  std::string merge_file;            // --merge FILE; empty: no merged archive
};

// The largest distance --near=D takes: the bits of the look-alike hashes.
inline constexpr int kMaxLookAlikeDistance = 127;

// D of "--near=D": a decimal number of 0 to kMaxLookAlikeDistance, or -1.
int near_distance_of(std::string_view text);

// The long options, in the order --help lists them.
struct LongOption {
  std::string_view name;
  std::string_view argument;  // empty when it takes none
  std::string_view summary;
};
extern const std::vector<LongOption> kLongOptions;

// What the loader and the search take of the options.
LoaderOptions loader_options(const RunOptions& options);
SearchOptions search_options(const RunOptions& options);

struct CommandLine {
  std::vector<std::string> file_arguments;  // patterns, in command-line order
  bool usage_requested = false;             // -?, /? or --help
  bool long_usage = false;                  // --help: the long options follow the usage text
  std::string options_text;                 // the options as given, for the reports
  // Set when the command line cannot be used (a long option without its
  // argument, a bad number); `refusal` says why, as a message line.
  bool refused = false;
  Message refusal;
  // Set when two options cannot be used together: a line for people.
  std::string conflict;
};

// True when `option` stands among the options (before any "--"); the
// argument of --html, --html-sets, --palette and --merge is not looked at.
bool long_option_given(const std::vector<std::string>& arguments, std::string_view option);
// True when "--version" stands among the options.
bool version_requested(const std::vector<std::string>& arguments);
// True when the usage text is asked for: -?, /? or --help among the options
// (not as the argument of a long option).
bool usage_requested(const std::vector<std::string>& arguments);

// Sets `options` from the arguments, in order. Writes "Unknown option :-"
// lines as it goes and keeps them as warnings; stops at -? (the usage
// request).
CommandLine parse_options(const std::vector<std::string>& arguments, RunOptions& options,
                          Diagnostics& diagnostics);

}  // namespace twinex

#endif  // TWINEX_RUN_OPTIONS_H_
