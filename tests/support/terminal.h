// Running a program with a pseudo-terminal as its standard input, output
// and error, in raw mode so that the bytes arrive as written (CR LF stays
// CR LF): what a user sees who runs it in a terminal.
#ifndef TWINEX_TESTS_SUPPORT_TERMINAL_H_
#define TWINEX_TESTS_SUPPORT_TERMINAL_H_

#include <string>
#include <vector>

#include "support/child.h"

namespace twinex::testing {

// RunResult::status when no pseudo-terminal could be had.
inline constexpr int kNoTerminal = -2;

// Runs `binary` with `arguments` in `cwd` on a terminal; everything the
// terminal received is in `output` (standard error included).
RunResult run_on_terminal(const std::vector<std::string>& arguments, const std::string& cwd,
                          const std::string& binary = TWINEX_BINARY);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_TERMINAL_H_
