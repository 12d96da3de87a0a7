// Standard error: lines for people, never the report.
//
// Each line begins with "twinex: ". Where standard error is a terminal, a
// run that goes on for more than a second also shows one progress line,
// rewritten in place and cleared before the run ends; elsewhere there is no
// progress line at all. Tests capture the lines in a string.
#ifndef TWINEX_CONSOLE_STANDARD_ERROR_H_
#define TWINEX_CONSOLE_STANDARD_ERROR_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace twinex {

// Where the lines for people go.
struct ErrorTarget {
  int fd = 2;                        // used when `capture` is null
  std::string* capture = nullptr;    // tests: collect the bytes here
  bool capture_as_terminal = false;  // tests: treat the capture as a terminal
};

class StandardError {
 public:
  explicit StandardError(ErrorTarget target);
  StandardError(const StandardError&) = delete;
  StandardError& operator=(const StandardError&) = delete;
  ~StandardError();

  // Writes "twinex: ", the text and a line break (after clearing the
  // progress line, if one shows).
  void line(std::string_view text);

  // Shows "twinex: <what> <done> of <total> (<share>%)" in place of the
  // previous progress line, where standard error is a terminal and the run
  // is over a second old; shown at most ten times a second.
  void progress(std::string_view what, uint64_t done, uint64_t total);
  // Removes the progress line, if one shows.
  void clear_progress();

 private:
  void emit(std::string_view bytes);

  ErrorTarget target_;
  bool terminal_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace twinex

#endif  // TWINEX_CONSOLE_STANDARD_ERROR_H_
