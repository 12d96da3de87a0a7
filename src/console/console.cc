#include "console/console.h"

#include <cerrno>
#include <cstring>

#include "console/standard_error.h"
#include "platform/std_output.h"

namespace twinex {
namespace {

// Output collected beyond this size is written out at once.
constexpr std::size_t kFlushThreshold = 1 << 16;

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Message& Message::text(std::string_view piece) {
  pieces_.push_back({bytes_.size(), bytes_.size() + piece.size(), false});
  bytes_.append(piece);
  return *this;
}

Message& Message::name(std::string_view piece) {
  pieces_.push_back({bytes_.size(), bytes_.size() + piece.size(), true});
  bytes_.append(piece);
  return *this;
}

Message& Message::number(uint64_t value) { return text(format_decimal(value)); }

Console::Console(OutputTarget target, StandardError* errors)
    : target_(target),
      errors_(errors),
      terminal_(target.capture != nullptr ? target.capture_as_terminal
                                          : output_is_terminal(target.fd)) {}

void Console::append(std::string_view bytes) {
  if (failed_ || silent_) return;
  pending_.append(bytes);
}

void Console::end_of_write() {
  if (terminal_ || pending_.size() >= kFlushThreshold) flush();
}

void Console::write(std::string_view text) {
  // A long text (the lines of a part of the second step) goes out as it
  // is, behind what is pending, rather than copied behind it first.
  if (!terminal_ && text.size() >= kFlushThreshold && !failed_ && !silent_) {
    flush();
    emit(text);
    return;
  }
  append(text);
  end_of_write();
}

void Console::write_char(char c) {
  append(std::string_view(&c, 1));
  end_of_write();
}

void Console::write_number(int64_t value) {
  if (value < 0) {
    append("-");
    append(format_decimal(0 - static_cast<uint64_t>(value)));
  } else {
    append(format_decimal(static_cast<uint64_t>(value)));
  }
  end_of_write();
}

void Console::write_name(std::string_view name) {
  if (!terminal_) {
    append(name);
  } else {
    std::string shown;
    append_name(shown, name);
    append(shown);
  }
  end_of_write();
}

void Console::append_name(std::string& text, std::string_view name) const {
  const std::size_t start = text.size();
  text.append(name);
  if (!terminal_) return;
  for (std::size_t k = start; k < text.size(); ++k) {
    if (is_control_byte(static_cast<unsigned char>(text[k]))) text[k] = '?';
  }
}

void Console::write_name_field(std::string_view name, std::size_t width) {
  if (name.size() >= width) {
    write_name(name.substr(0, width));
  } else {
    std::string field(name);
    field.append(width - name.size(), ' ');
    write_name(field);
  }
}

void Console::write_message(const Message& message) {
  const std::string& bytes = message.bytes();
  for (const Message::Piece& piece : message.pieces()) {
    std::string_view part(bytes.data() + piece.begin, piece.end - piece.begin);
    if (piece.is_name) {
      write_name(part);
    } else {
      append(part);
    }
  }
  end_of_write();
}

void Console::write_pieces(std::initializer_list<Piece> pieces) {
  if (failed_ || silent_) return;
  if (terminal_) {
    for (const Piece& piece : pieces) {
      if (piece.is_name) {
        write_name(piece.bytes);
      } else {
        write(piece.bytes);
      }
    }
    return;
  }
  // Anywhere but on a terminal a name is written as stored.
  std::size_t length = 0;
  for (const Piece& piece : pieces) length += piece.bytes.size();
  const std::size_t at = pending_.size();
  pending_.resize(at + length);
  char* out = pending_.data() + at;
  for (const Piece& piece : pieces) {
    std::memcpy(out, piece.bytes.data(), piece.bytes.size());
    out += piece.bytes.size();
  }
  end_of_write();
}

void Console::append_pieces(std::string& text, std::initializer_list<Piece> pieces) const {
  std::size_t length = 0;
  for (const Piece& piece : pieces) length += piece.bytes.size();
  std::size_t at = text.size();
  text.resize(at + length);
  for (const Piece& piece : pieces) {
    std::memcpy(text.data() + at, piece.bytes.data(), piece.bytes.size());
    if (piece.is_name && terminal_) {
      for (std::size_t k = at; k < at + piece.bytes.size(); ++k) {
        if (is_control_byte(static_cast<unsigned char>(text[k]))) text[k] = '?';
      }
    }
    at += piece.bytes.size();
  }
}

void Console::flush() {
  if (failed_ || pending_.empty()) return;
  // A report on a terminal may share it with the progress line of standard
  // error: that line goes first, or the report would go on behind it and
  // the clearing at the end would take the report's last line away.
  if (terminal_ && errors_ != nullptr) errors_->clear_progress();
  // What was pending is gone whether or not it could be written; its room
  // is kept for what follows.
  struct Cleared {
    std::string& text;
    ~Cleared() { text.clear(); }
  } cleared{pending_};
  emit(pending_);
}

void Console::emit(std::string_view text) {
  if (target_.capture != nullptr) {
    target_.capture->append(text);
    return;
  }
  const bool written = write_all(target_.fd, text.data(), text.size());
  const int reason = errno;
  if (!written) {
    failed_ = true;
    // A closed pipe is a reader that has seen enough, as `head` has.
    if (errors_ != nullptr && reason != EPIPE) {
      errors_->line(std::string("cannot write the report: ") + std::strerror(reason));
    }
    throw RunEnd{kExitError};
  }
}

std::string format_padded(uint64_t value, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::string result;
  if (width > count) result.append(static_cast<std::size_t>(width - count), ' ');
  while (count > 0) result.push_back(digits[--count]);
  return result;
}

std::string format_decimal(uint64_t value) { return format_padded(value, 0); }

std::string message_as_one_line(std::string_view message) {
  std::string line;
  for (std::size_t k = 0; k < message.size(); ++k) {
    if (message[k] == '\r' && k + 1 < message.size() && message[k + 1] == '\n') {
      ++k;
      if (k + 1 < message.size()) line.push_back(' ');
    } else {
      line.push_back(message[k]);
    }
  }
  return line;
}

void lowercase_ascii(std::string& text) {
  for (char& c : text) c = fold_letter(c);
}

std::string lowercased(std::string_view text) {
  std::string copy(text);
  lowercase_ascii(copy);
  return copy;
}

}  // namespace twinex
