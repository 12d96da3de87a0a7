#include "run/options.h"

#include "run/run_context.h"

namespace twinex {

bool long_option_given(const std::vector<std::string>& arguments, std::string_view option) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == option) return true;
  }
  return false;
}

bool version_requested(const std::vector<std::string>& arguments) {
  return long_option_given(arguments, "--version");
}

bool usage_requested(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "/?") return true;
    if (argument.size() >= 2 && argument[0] == '-' && argument[1] == '?') return true;
  }
  return false;
}

CommandLine parse_options(RunContext& run, const std::vector<std::string>& arguments) {
  CommandLine line;
  RunOptions& options = run.options;
  bool options_ended = false;
  for (const std::string& argument : arguments) {
    const bool option_prefix = !argument.empty() && (argument[0] == '-' || argument[0] == '/');
    // "/" starts an option only in two-character form: a longer argument
    // that starts with it is an absolute path.
    if (options_ended || !option_prefix || (argument[0] == '/' && argument.size() > 2)) {
      line.file_arguments.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument.size() > 2 && argument[1] == '-') {
      if (argument == "--help") {
        line.usage_requested = true;
        return line;
      }
      if (argument == "--no-limits") {
        options.no_limits = true;
        continue;
      }
      if (argument == "--json") {
        options.json = true;
        continue;
      }
      if (argument == "--first-wins") {
        options.first_wins = true;
        continue;
      }
      if (argument == "--fail-on-dupes") {
        options.fail_on_dupes = true;
        continue;
      }
    }
    if (argument.size() < 2) {
      run.console.write("Unknown option :-\r\n");
      run.warnings.push_back("Unknown option :-");
      continue;
    }
    const char letter = argument[1];
    switch (letter) {
      case '?':
        line.usage_requested = true;
        return line;
      case 'u':
        options.status_wad = argument.substr(2);
        break;
      case 'l': options.list_only = true; break;
      case 't': options.texture_info = true; break;
      case 'w': options.warnings_only = true; break;
      case 's': options.show_similar = true; break;
      case 'x': options.across_only = true; break;
      case 'i': options.inside_only = true; break;
      case 'n': options.alternate_listing = true; break;
      case 'a': options.name_check = true; break;
      case 'c': options.case_sensitive = true; break;
      case 'e': options.intelligent_compare = true; break;
      case 'r': options.suspicious_checks = true; break;
      case 'p': options.pixel_compare = true; break;
      default:
        run.console.write("Unknown option :-");
        run.console.write_name(std::string_view(&letter, 1));
        run.console.write("\r\n");
        run.warnings.push_back(std::string("Unknown option :-") + letter);
        break;
    }
  }
  return line;
}

}  // namespace twinex
