// Diagnostics: the messages that end a run early or that it goes on after.
//
// `fail` writes its message and ends the run; `complain` writes its message
// and counts one error, then ends the run too unless errors are treated as
// warnings (-w). Both end the run by throwing `RunEnd`, which only the
// library's entry catches. The record keeps what the reports need of them:
// the error count, the message that ended the run and the warnings kept.
#ifndef TWINEX_CONSOLE_DIAGNOSTICS_H_
#define TWINEX_CONSOLE_DIAGNOSTICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/standard_error.h"

namespace twinex {

struct Diagnostics {
  Diagnostics(Console& output, StandardError& people) : console(output), standard_error(people) {}

  Console& console;
  // Lines for people: why a run ended, and what would let it go on.
  StandardError& standard_error;
  // -w: complaints are counted and the run goes on.
  bool warnings_only = false;
  uint64_t errors_found = 0;
  // The shown name of the archive the work at hand concerns, if any.
  std::string archive;
  // The message of the `fail` or `complain` that ended the run, if any,
  // and the archive it concerns.
  std::string error_message;
  std::string error_archive;
  // Messages the run wrote and went on after (unknown options, complaints
  // under -w), kept for the reports.
  std::vector<std::string> warnings;
};

// Writes the message and ends the run with `status` (1 unless given).
[[noreturn]] void fail(Diagnostics& diagnostics, const Message& message,
                       int status = kExitError);
// As `fail`, and then writes `hint` as a line for people on standard error.
[[noreturn]] void fail_with_hint(Diagnostics& diagnostics, const Message& message,
                                 std::string_view hint);
// Writes the message and counts one error. Without -w also writes the hint
// line and ends the run with status 1; with -w keeps it as a warning and
// returns.
void complain(Diagnostics& diagnostics, const Message& message);
// Keeps a message the run wrote and goes on after, for the reports.
void keep_warning(Diagnostics& diagnostics, std::string message);

}  // namespace twinex

#endif  // TWINEX_CONSOLE_DIAGNOSTICS_H_
