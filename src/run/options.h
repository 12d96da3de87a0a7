// The option pass: the command line into `RunOptions` and the list of file
// arguments.
#ifndef TWINEX_RUN_OPTIONS_H_
#define TWINEX_RUN_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace twinex {

struct RunContext;

struct CommandLine {
  std::vector<std::string> file_arguments;  // patterns, in command-line order
  bool usage_requested = false;             // -?, /? or --help
};

// True when `option` stands among the options (before any "--").
bool long_option_given(const std::vector<std::string>& arguments, std::string_view option);
// True when "--version" stands among the options.
bool version_requested(const std::vector<std::string>& arguments);
// True when the usage text is asked for: -?, /? or --help among the options.
bool usage_requested(const std::vector<std::string>& arguments);

// Sets the options of `run` from the arguments, in order. Writes
// "Unknown option :-" lines as it goes; stops at -? (the usage request).
CommandLine parse_options(RunContext& run, const std::vector<std::string>& arguments);

}  // namespace twinex

#endif  // TWINEX_RUN_OPTIONS_H_
