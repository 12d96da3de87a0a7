/*
 * Each function writes its message to the console first, then records the message's stored bytes
 * for the reports, and throws last where the run ends. The archive name is copied at that moment,
 * so the error stays tied to the work then at hand.
 */
#include "console/diagnostics.h"

#include <utility>

namespace twinex {

void fail(Diagnostics& diagnostics, const Message& message, int status) {
  // If this write fails, it throws RunEnd with status 1 itself, and neither the record nor
  // `status` is used.
  diagnostics.console.write_message(message);
  diagnostics.error_message = message.bytes();
  diagnostics.error_archive = diagnostics.archive;
  throw RunEnd{status};
}

void fail_with_hint(Diagnostics& diagnostics, const Message& message, std::string_view hint) {
  diagnostics.console.write_message(message);
  diagnostics.error_message = message.bytes();
  diagnostics.error_archive = diagnostics.archive;
  // Off a terminal the message may still be pending in the console, so the hint can come out
  // before it.
  diagnostics.standard_error.line(hint);
  throw RunEnd{kExitError};
}

void complain(Diagnostics& diagnostics, const Message& message) {
  diagnostics.console.write_message(message);
  ++diagnostics.errors_found;
  if (!diagnostics.warnings_only) {
    diagnostics.console.write(
        "You can ignore this error if you add -w option to the command "
        "line\r\n");
    diagnostics.error_message = message.bytes();
    diagnostics.error_archive = diagnostics.archive;
    throw RunEnd{kExitError};
  }
  keep_warning(diagnostics, message.bytes());
}

void keep_warning(Diagnostics& diagnostics, std::string message) {
  diagnostics.warnings.push_back(std::move(message));
}

}  // namespace twinex
