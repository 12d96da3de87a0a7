/*
 * Turns the command line into RunOptions, and RunOptions into the narrower option sets of the
 * loader and the search. The scans for --version and --help work on the raw arguments, without
 * touching any options or writing to the console. They and the parser must agree on which options
 * swallow the next argument and on "--" ending the options, or a file name could be taken for an
 * option. The parser writes plain settings straight into the options, and returns the file
 * arguments, the accepted option text and any refusal or conflict for the caller to act on.
 */
#include "run/options.h"

#include <charconv>

#include "platform/files.h"

namespace twinex {

// The parser does not read this table: a new option also needs its own branch in parse_options,
// and an entry in takes_argument if it has a value. --version has no branch there and is found by
// version_requested instead.
const std::vector<LongOption> kLongOptions = {
    {"--json", "", "A JSON document instead of the text report."},
    {"--first-wins", "", "With --json -a, the first of a name wins, not the last."},
    {"--fail-on-dupes", "", "Exit with 3 when a complete run finds duplicates."},
    {"--no-limits", "", "Lift the limits of 4095 textures, 512 wads, 10920 similar."},
    {"--html", "FILE", "Also write an HTML page with the textures drawn to FILE."},
    {"--html-sets", "N", "Show N sets of each kind on the page (1000; 0: all)."},
    {"--palette", "FILE", "Draw textures with FILE's palette (768 bytes or a WAD2)."},
    {"--near", "[=D]", "Also group textures that look alike, within D (16)."},
    {"--all-formats", "", "Also read WAD3 archives, maps (BSP) and PAK files."},
    {"--recursive", "", "Directory arguments stand for their subdirectories too."},
    {"--sets", "", "Each set of findings once, its members below it, not pairs."},
    {"--merge", "FILE", "Also write one archive of each name's kept texture to FILE."},
    {"--version", "", "Only the banner, which carries the version."},
    {"--help", "", "This text."},
};

namespace {

// The long options that take the next argument as theirs.
bool takes_argument(std::string_view argument) {
  // Matches the bare name only. "--html=page.htm" carries its value with it, so the argument after
  // it must not be skipped.
  return argument == "--html" || argument == "--html-sets" || argument == "--palette" ||
         argument == "--merge";
}

// Two names of one report file: the same text, or one file by device and
// inode.
bool same_report_file(const std::string& first, const std::string& second) {
  if (first == second) return true;
  FileIdentity a;
  FileIdentity b;
  // Both lookups must succeed. If either fails, two different spellings count as two files.
  return look_up_identity(first, a) && look_up_identity(second, b) && a == b;
}

// `value` as a number of sets: decimal digits only.
bool parse_set_count(std::string_view value, std::size_t& count) {
  if (value.empty()) return false;
  const char* end = value.data() + value.size();
  // An unsigned target makes from_chars reject a minus sign, and a number too large is an error.
  // The check on `stop` rejects "12x", though `count` has been set to 12 by then, so the caller
  // must go by the result.
  const auto [stop, error] = std::from_chars(value.data(), end, count);
  return error == std::errc() && stop == end;
}

}  // namespace

bool long_option_given(const std::vector<std::string>& arguments, std::string_view option) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument == "--") return false;
    if (argument == option) return true;
    // The next argument is a value, not an option: in "--html --json" the page is to be written to
    // a file named "--json", and --json was not given.
    if (takes_argument(argument)) ++k;
  }
  return false;
}

bool version_requested(const std::vector<std::string>& arguments) {
  return long_option_given(arguments, "--version");
}

bool usage_requested(const std::vector<std::string>& arguments) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument == "--") return false;
    if (argument == "--help" || argument == "/?") return true;
    // Anything may follow "-?", just as parse_options looks only at the letter, but "/?" must
    // stand alone, since a longer argument starting with "/" is a path.
    if (argument.size() >= 2 && argument[0] == '-' && argument[1] == '?') return true;
    if (takes_argument(argument)) ++k;
  }
  return false;
}

int near_distance_of(std::string_view text) {
  // At most three characters, so the value cannot pass 999 or overflow. Leading zeros are fine:
  // "016" gives 16. Empty text gives -1, so "--near=" is not the same as "--near".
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
  loader.all_formats = options.all_formats;
  return loader;
}

SearchOptions search_options(const RunOptions& options) {
  SearchOptions search;
  // With -p the quick key must come from pixel sums, to go with the pixel comparison; otherwise
  // samples serve as the key.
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
  // The file name itself is the switch: a bare "-u" leaves it empty and asks for no status report.
  search.status_report = !options.status_wad.empty();
  search.no_limits = options.no_limits;
  // The status report has no pair lines of its own to replace.
  search.pair_lines = !options.sets || !options.status_wad.empty();
  return search;
}

// Parsing goes on after a refusal, so the remaining options are still recorded, but only the first
// refusal is kept. A request for help returns at once, with the options read so far left set and
// the conflict checks at the end not reached.
CommandLine parse_options(const std::vector<std::string>& arguments, RunOptions& options,
                          Diagnostics& diagnostics) {
  CommandLine line;
  Console& console = diagnostics.console;
  bool options_ended = false;
  // Joins the accepted options with single spaces, such as "-p --sets".
  auto note_option = [&line](std::string_view text) {
    if (!line.options_text.empty()) line.options_text.push_back(' ');
    line.options_text += text;
  };
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    // "/p" is an option and "/tmp" a path, so "/u" can never carry a file name; only "-uFILE" can.
    // An empty argument is passed on as a file.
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
    // Only "--" forms get here, as longer arguments starting with "/" have already been taken as
    // paths.
    if (argument.size() > 2 && argument[1] == '-') {
      if (argument == "--help") {
        line.usage_requested = true;
        line.long_usage = true;
        return line;
      }
      // --html, --html-sets, --palette and --merge take the next argument, or the
      // rest of the same one after "=".
      const std::size_t equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      if (takes_argument(name)) {
        std::string value;
        bool given = false;
        if (equals != std::string::npos) {
          value = argument.substr(equals + 1);
          given = true;
        } else if (k + 1 < arguments.size()) {
          // Taken whatever it looks like, even if it starts with "-". Moving `k` on keeps it from
          // being read again as an option or a file.
          value = arguments[++k];
          given = true;
        }
        note_option(name);
        if (given) note_option(value);
        if (!line.refused && (!given || value.empty())) {
          line.refused = true;
          line.refusal = Message(name == "--html-sets" ? "No number given for --html-sets\r\n"
                                                       : "No filename given for " + name + "\r\n");
        }
        // An empty value must not overwrite one from an earlier use of the same option; otherwise
        // the last use wins.
        if (!given || value.empty()) continue;
        if (name == "--html") {
          options.html_file = value;
        } else if (name == "--merge") {
          options.merge_file = value;
        } else if (name == "--palette") {
          options.palette_file = value;
        } else if (!parse_set_count(value, options.html_sets) && !line.refused) {
          line.refused = true;
          line.refusal = Message("Bad number for --html-sets: \"").name(value).text("\"\r\n");
        }
        continue;
      }
      if (argument == "--no-limits" || argument == "--json" || argument == "--first-wins" ||
          argument == "--fail-on-dupes" || argument == "--all-formats" ||
          argument == "--recursive" || argument == "--sets") {
        note_option(argument);
      }
      if (argument == "--no-limits") {
        options.no_limits = true;
        continue;
      }
      if (argument == "--json") {
        options.json = true;
        continue;
      }
      if (argument == "--all-formats") {
        options.all_formats = true;
        continue;
      }
      if (argument == "--recursive") {
        options.recursive = true;
        continue;
      }
      if (argument == "--sets") {
        options.sets = true;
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
      // A bad distance, such as "--near=abc", is not refused here but falls through to the switch
      // below and is reported as an unknown option.
      if (argument.rfind("--near=", 0) == 0 && near_distance_of(argument.substr(7)) >= 0) {
        options.near = true;
        options.near_distance = near_distance_of(argument.substr(7));
        continue;
      }
    }
    // Only a lone "-" or "/" is this short, and it has no letter to look at.
    if (argument.size() < 2) {
      console.write("Unknown option :-\r\n");
      keep_warning(diagnostics, "Unknown option :-");
      continue;
    }
    const char letter = argument[1];
    // Only the letter counts, except after "u", where the rest is the file name: "-px" is noted as
    // "-p" and sets pixel_compare alone. An unrecognised long option arrives here with "-" as its
    // letter and is reported as "--".
    if (letter != '?') note_option(argument.substr(0, letter == 'u' ? argument.size() : 2));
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
  // Checked after the loop, so the order of the options does not matter. The -l conflict comes
  // first, which also spares looking up the two files.
  if (!options.merge_file.empty()) {
    if (options.list_only) {
      line.conflict = "--merge needs the duplicate search, which -l leaves out";
    } else if (!options.html_file.empty() &&
               same_report_file(options.merge_file, options.html_file)) {
      line.conflict = "--merge and --html cannot write the same file";
    }
  }
  return line;
}

}  // namespace twinex
