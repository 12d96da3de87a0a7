// Starting a program in a forked child and collecting what it writes: the
// built program by default, under the conditions a test sets (where its
// standard output goes, a limit on its memory, another user, variables in
// its environment), with a time limit after which it is killed.
#ifndef TWINEX_TESTS_SUPPORT_CHILD_H_
#define TWINEX_TESTS_SUPPORT_CHILD_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace twinex::testing {

struct RunResult {
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
  int status = -1;     // exit status, or -1 when the process died by a signal
  bool timed_out = false;
};

// Built with AddressSanitizer: a child then needs more address space than
// a low limit leaves, and its runtime must be the first library loaded.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// ChildOptions::stdout_fd: the child runs with no standard output at all.
inline constexpr int kClosedStdout = -2;
// The exit status of a child that could not become the user nobody.
inline constexpr int kCannotDropPrivileges = 125;

struct ChildOptions {
  // Given: standard output goes there; -1: a pipe read here; kClosedStdout:
  // no standard output at all.
  int stdout_fd = -1;
  // The capacity of that pipe, or 0 for the system's.
  std::size_t pipe_size = 0;
  bool nonblocking_pipe = false;  // the pipe read here in non-blocking mode
  rlim_t address_space = 0;       // a limit on the child's address space, or 0
  // A limit on the size of any file the child writes (RLIMIT_FSIZE, with
  // SIGXFSZ ignored so that a write past it fails with EFBIG), or 0.
  rlim_t file_size_limit = 0;
  bool as_nobody = false;         // run as user and group 65534
  // NAME=value pairs added to the child's environment.
  std::vector<std::string> environment;
  // Called once, when the first output arrives.
  std::function<void()> on_first_output;
  std::string binary = TWINEX_BINARY;
  int timeout_seconds = 60;
};

// Runs `options.binary` with `arguments` in the directory `cwd`, standard
// input from /dev/null, and waits for it to end.
RunResult run_child(const std::vector<std::string>& arguments, const std::string& cwd,
                    const ChildOptions& options = {});

// run_child with the default conditions. A test fails when the run
// created, removed or changed any file of a test directory `cwd` (bytes,
// size or modification time): the program never writes a file.
RunResult run_program(const std::vector<std::string>& arguments, const std::string& cwd,
                      const std::string& binary = TWINEX_BINARY);

// As run_program, with no file of the run allowed to grow beyond
// `file_size_limit` bytes; 0 sets no limit.
RunResult run_program_limited(const std::vector<std::string>& arguments, const std::string& cwd,
                              rlim_t file_size_limit, const std::string& binary = TWINEX_BINARY);

// In a child process just forked: enters `cwd` and replaces the process by
// `binary` with `arguments`; exits with 126 or 127 when that fails.
[[noreturn]] void exec_program(const std::vector<std::string>& arguments, const std::string& cwd,
                               const std::string& binary = TWINEX_BINARY);

// The parent's side of a run: reads `out_fd` into result.output and, unless
// it is -1, `err_fd` into result.errors until both are closed (a read error
// counts as closed), kills `child` when `timeout_seconds` have passed, then
// closes both descriptors and waits for the child's status.
void collect_child(pid_t child, int out_fd, int err_fd, int timeout_seconds,
                   const std::function<void()>& on_first_output, RunResult& result);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_CHILD_H_
