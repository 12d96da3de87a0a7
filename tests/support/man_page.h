// Reading the manual page's source: the options its OPTIONS section
// documents.
#ifndef TWINEX_TESTS_SUPPORT_MAN_PAGE_H_
#define TWINEX_TESTS_SUPPORT_MAN_PAGE_H_

#include <set>
#include <string>

namespace twinex::testing {

// The first word of each tag that follows a ".TP" line of the OPTIONS
// section (".B \-l", ".BI \-u name.wad"), with "\-" read as "-".
std::set<std::string> documented_options(const std::string& page);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_MAN_PAGE_H_
