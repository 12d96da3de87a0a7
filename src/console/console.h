// Console and diagnostics: every byte of the report goes through here.
//
// `Console` writes report text byte for byte to standard output (or to a
// capture string in tests). On a terminal every write is shown at once;
// otherwise output is collected and written out in large blocks, and
// completely on every path that ends the run. Names (texture names,
// archive names and labels) have their own write call: on a terminal their
// control bytes are shown as "?", so an archive cannot drive the terminal;
// anywhere else every byte is written as stored.
//
// The run ends early only by `RunEnd` (see diagnostics.h); the library's
// entry catches it, flushes and returns its status.
#ifndef TWINEX_CONSOLE_CONSOLE_H_
#define TWINEX_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace twinex {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitDuplicatesFound = 3;

// Thrown to end the run; carries the exit status.
struct RunEnd {
  int status;
};

// Where the console's bytes go.
struct OutputTarget {
  int fd = 1;                       // used when `capture` is null
  std::string* capture = nullptr;   // tests: collect the bytes here
  bool capture_as_terminal = false; // tests: treat the capture as a terminal
};

// A message for `fail` or `complain`: plain text pieces and name pieces.
class Message {
 public:
  Message() = default;
  explicit Message(std::string_view text) { this->text(text); }
  Message& text(std::string_view piece);
  Message& name(std::string_view piece);
  // An unsigned decimal number with no fill.
  Message& number(uint64_t value);

  struct Piece {
    std::size_t begin;
    std::size_t end;
    bool is_name;
  };
  const std::string& bytes() const { return bytes_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::string bytes_;
  std::vector<Piece> pieces_;
};

class StandardError;

class Console {
 public:
  // A failed write to standard output is explained on `errors`, if given;
  // on a terminal its progress line is cleared before each write.
  explicit Console(OutputTarget target, StandardError* errors = nullptr);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool is_terminal() const { return terminal_; }
  // While silent, writes are dropped: the JSON report replaces the text.
  void set_silent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }

  void write(std::string_view text);
  void write_char(char c);
  // Plain decimal with a leading "-" for a negative value.
  void write_number(int64_t value);
  void write_name(std::string_view name);
  // Appends `name` to `text` as write_name shows it, for a writer that
  // gathers whole lines before it writes them.
  void append_name(std::string& text, std::string_view name) const;
  // A name padded on the right with spaces, or cut, to exactly `width` bytes.
  void write_name_field(std::string_view name, std::size_t width);
  void write_message(const Message& message);
  // One piece of a line: text, or a name (shown as write_name shows it).
  struct Piece {
    std::string_view bytes;
    bool is_name = false;
  };
  // The pieces one after the other, as that many writes would leave them;
  // the report's many pair lines go through here in one step each.
  void write_pieces(std::initializer_list<Piece> pieces);
  // Appends the pieces to `text` as write_pieces shows them, in one step.
  void append_pieces(std::string& text, std::initializer_list<Piece> pieces) const;

  // Writes out everything collected. A failed write ends the run with
  // status 1 (throws RunEnd), with its reason on standard error unless
  // the pipe was closed; later writes and flushes then do nothing.
  void flush();
  bool failed() const { return failed_; }

 private:
  void append(std::string_view bytes);
  void end_of_write();
  // Writes `text` out (or to the capture), as flush does.
  void emit(std::string_view text);

  OutputTarget target_;
  StandardError* errors_;
  bool terminal_;
  bool failed_ = false;
  bool silent_ = false;
  std::string pending_;
};

// `value` in decimal, right-aligned with spaces to at least `width`
// characters; never cut. A width of 0 or less adds no spaces.
std::string format_padded(uint64_t value, int width);
// `value` in decimal with no fill.
std::string format_decimal(uint64_t value);
// A 32-bit field shown as the unsigned number its bits make.
inline uint64_t as_unsigned32(int32_t value) {
  return static_cast<uint32_t>(value);
}

// A message as one line: each CR LF within it becomes a space, the last one
// goes (for the reports, which hold a message per line).
std::string message_as_one_line(std::string_view message);

// Replaces A-Z by a-z in place (fold_letter on every byte).
void lowercase_ascii(std::string& text);
std::string lowercased(std::string_view text);

}  // namespace twinex

#endif  // TWINEX_CONSOLE_CONSOLE_H_
