// The JSON report of --json: one document on standard output in place of
// the text report, with LF line ends.
#ifndef TWINEX_RUN_JSON_REPORT_H_
#define TWINEX_RUN_JSON_REPORT_H_

#include <string>
#include <string_view>

namespace twinex {

struct RunContext;

// A JSON string literal of the bytes: printable ASCII as is, `"` and `\`
// escaped, control bytes and every byte from 128 up as \u00XX (read as
// Latin-1), so that any name round-trips.
std::string json_string(std::string_view bytes);

// Writes the whole document for the run as it stands: archives, the sets
// formed, statuses, warnings, the summary's counters and, when the run
// ended early, its message as `error`.
void write_json_report(RunContext& run, bool ended_early);

}  // namespace twinex

#endif  // TWINEX_RUN_JSON_REPORT_H_
