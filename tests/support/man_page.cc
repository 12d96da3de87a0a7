/*
 * Walks the page line by line with two flags, one for being inside the OPTIONS section and one for
 * the previous line having been ".TP", and collects a tag's first word when both are set.
 */
#include "support/man_page.h"

#include <sstream>

namespace twinex::testing {
namespace {

// "\-\-json" as the page spells it to "--json".
std::string unescape_dashes(const std::string& word) {
  std::string plain;
  for (std::size_t k = 0; k < word.size(); ++k) {
    // Drops the backslash alone; the dash is added on the next pass, so "\-l" gives "-l". A
    // backslash before another character stays.
    if (word[k] == '\\' && k + 1 < word.size() && word[k + 1] == '-') continue;
    plain.push_back(word[k]);
  }
  return plain;
}

}  // namespace

std::set<std::string> documented_options(const std::string& page) {
  std::set<std::string> options;
  std::istringstream lines(page);
  std::string line;
  bool in_options = false;
  bool after_tp = false;
  while (std::getline(lines, line)) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (in_options && after_tp && (line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0)) {
      std::istringstream words(line);
      std::string macro, tag;
      words >> macro >> tag;
      options.insert(unescape_dashes(tag));
    }
    // Set after the tag test, so that the test sees the state of the previous line.
    after_tp = line == ".TP";
  }
  return options;
}

}  // namespace twinex::testing
