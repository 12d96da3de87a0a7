/*
 * Lines and progress text go straight to one target, with no buffer between. `progress_shown_`
 * joins the two: drawing progress sets it, and a line, a clearing or the destructor erases the
 * text only while it is set.
 */
#include "console/standard_error.h"

#include "console/console.h"
#include "platform/std_output.h"

namespace twinex {
namespace {

constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Clears the terminal's line from the cursor to its end.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

// `last_progress_` copies `start_`, which works because `start_` is declared before it.
StandardError::StandardError(ErrorTarget target)
    : target_(target),
      terminal_(target.capture != nullptr ? target.capture_as_terminal
                                          : output_is_terminal(target.fd)),
      start_(std::chrono::steady_clock::now()),
      last_progress_(start_) {}

StandardError::~StandardError() { clear_progress(); }

void StandardError::emit(std::string_view bytes) {
  if (target_.capture != nullptr) {
    target_.capture->append(bytes);
  } else {
    // Nothing can be done about standard error failing: the lines are
    // for people, and the run's outcome stands without them.
    (void)write_all(target_.fd, bytes.data(), bytes.size());
  }
}

void StandardError::line(std::string_view text) {
  // Progress text ends without a line break, so the new line would otherwise continue behind it.
  clear_progress();
  std::string bytes = "twinex: ";
  bytes.append(text);
  bytes.push_back('\n');
  emit(bytes);
}

void StandardError::progress(std::string_view what, uint64_t done, uint64_t total) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // Calls at 0.9, 1.0, 1.05 and 1.1 seconds draw only at 1.0 and 1.1.
  if (now - start_ < kProgressDelay || now - last_progress_ < kProgressInterval) return;
  last_progress_ = now;
  // Multiplying first keeps the fraction: 1 of 3 gives 33, not 0. A total of zero counts as done.
  const uint64_t share = total == 0 ? 100 : done * 100 / total;
  // Clearing first leaves no tail when the new text is shorter.
  std::string bytes(kClearLine);
  bytes.append("twinex: ");
  bytes.append(what);
  bytes.append(" ");
  bytes.append(format_decimal(done));
  bytes.append(" of ");
  bytes.append(format_decimal(total));
  bytes.append(" (");
  bytes.append(format_decimal(share));
  bytes.append("%)");
  emit(bytes);
  progress_shown_ = true;
}

void StandardError::clear_progress() {
  if (!progress_shown_) return;
  progress_shown_ = false;
  emit(kClearLine);
}

}  // namespace twinex
