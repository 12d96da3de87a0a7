#include "run/options.h"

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

int near_distance_of(std::string_view text) {
  if (text.empty() || text.size() > 3) return -1;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxLookAlikeDistance ? value : -1;
}

LoaderOptions loader_options(const RunOptions& options) {
  LoaderOptions loader;
  loader.list_only = options.list_only;
  loader.texture_info = options.texture_info;
  loader.suspicious_checks = options.suspicious_checks;
  loader.pixel_compare = options.pixel_compare;
  loader.no_limits = options.no_limits;
  return loader;
}

SearchOptions search_options(const RunOptions& options) {
  SearchOptions search;
  search.quick_key = options.pixel_compare ? IndexKey::kQuickPixelSum : IndexKey::kQuickSamples;
  search.name_key = options.case_sensitive ? IndexKey::kNameExact : IndexKey::kNameFolded;
  search.show_similar = options.show_similar;
  search.across_only = options.across_only;
  search.inside_only = options.inside_only;
  search.alternate_listing = options.alternate_listing;
  search.name_check = options.name_check;
  search.case_sensitive = options.case_sensitive;
  search.intelligent_compare = options.intelligent_compare;
  search.pixel_compare = options.pixel_compare;
  search.status_report = !options.status_wad.empty();
  search.no_limits = options.no_limits;
  return search;
}

CommandLine parse_options(const std::vector<std::string>& arguments, RunOptions& options,
                          Diagnostics& diagnostics) {
  CommandLine line;
  Console& console = diagnostics.console;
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
      if (argument == "--near") {
        options.near = true;
        options.near_distance = kDefaultNearDistance;
        continue;
      }
      if (argument.rfind("--near=", 0) == 0 && near_distance_of(argument.substr(7)) >= 0) {
        options.near = true;
        options.near_distance = near_distance_of(argument.substr(7));
        continue;
      }
    }
    if (argument.size() < 2) {
      console.write("Unknown option :-\r\n");
      keep_warning(diagnostics, "Unknown option :-");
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
        console.write("Unknown option :-");
        console.write_name(std::string_view(&letter, 1));
        console.write("\r\n");
        keep_warning(diagnostics, std::string("Unknown option :-") + letter);
        break;
    }
  }
  return line;
}

}  // namespace twinex
