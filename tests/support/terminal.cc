/*
 * Starts the program in a child on a new pseudo-terminal, while the parent gathers what reaches
 * the master side into the result.
 */
#include "support/terminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace twinex::testing {

RunResult run_on_terminal(const std::vector<std::string>& arguments, const std::string& cwd,
                          const std::string& binary) {
  RunResult result;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) {
    result.status = kNoTerminal;
    return result;
  }
  if (child == 0) {
    // With output processing left on, the terminal would turn LF into CR LF, and CR LF into CR CR
    // LF.
    termios mode{};
    ::tcgetattr(0, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(0, TCSANOW, &mode);
    exec_program(arguments, cwd, binary);
  }
  collect_child(child, master, -1, ChildOptions{}.timeout_seconds, nullptr, result);
  return result;
}

}  // namespace twinex::testing
