// A small HTML report built by hand, for the page writer's tests and the
// browser tests: three archives (one with a hostile name), identical sets
// of several sizes (one of 0 x 0 textures, one of a "{" texture), a
// same-pixels set, name clashes with same and different data (one member
// unreadable), status rows and warnings. Names that attack the page
// (markup, quotes, an event attribute, control and high bytes) are spread
// over every kind of place a name is shown.
#ifndef TWINEX_TESTS_SUPPORT_HTML_FIXTURE_H_
#define TWINEX_TESTS_SUPPORT_HTML_FIXTURE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "report/html_report.h"

namespace twinex::testing {

struct HtmlFixture {
  HtmlReport report;
  // Level 0 of each readable texture by (archive, entry); a texture not
  // here cannot be read.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> pixels;
  // How often the source was asked for each texture.
  std::map<std::pair<uint32_t, uint32_t>, int> asked;

  TexturePixelSource source();
};

// `hostile` false gives the same report with every name replaced by as
// many "n" (and "{" kept first), to compare the page's structure with.
HtmlFixture make_html_fixture(bool hostile = true);

// The names of the fixture built to attack the page.
std::vector<std::string> hostile_fixture_names();

// A name as the page shows it: control bytes as "?", high bytes as their
// Latin-1 characters.
std::string shown_name(const std::string& name);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_HTML_FIXTURE_H_
