// The JSON report of --json: one document on standard output in place of
// the text report, with LF line ends.
#ifndef TWINEX_REPORT_JSON_REPORT_H_
#define TWINEX_REPORT_JSON_REPORT_H_

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "near/near_search.h"
#include "report/merge_plan.h"
#include "report/report_figures.h"
#include "search/sets.h"
#include "search/status_report.h"

namespace twinex {

// A JSON string literal of the bytes: printable ASCII as is, `"` and `\`
// escaped, control bytes and every byte from 128 up as \u00XX (read as
// Latin-1), so that any name round-trips.
std::string json_string(std::string_view bytes);

// The whole document for the run as it stands: archives, the sets formed,
// the look-alike groups (when `near` is given), statuses, warnings, the
// summary's counters, the merged archive (when `merge` is given) and, when
// the run ended early (`ended_early`), the message that ended it as `error`.
std::string json_report(const WadCatalogue& catalogue, const ReportSections& sections,
                        const FindingSets& findings, const NearFindings* near,
                        const StatusReport& status,
                        const ReportFigures& figures, const Diagnostics& diagnostics,
                        bool ended_early, const MergeSummary* merge = nullptr);

}  // namespace twinex

#endif  // TWINEX_REPORT_JSON_REPORT_H_
