/*
 * Turns an arbitrary byte string into one run of twinex and judges how that run ended. Two leading
 * bytes pick the options, archive kind, file layout, mid-run change and budgets, and the rest
 * becomes one or two archives. The decoded case is written to a directory, run in this process
 * with its output captured, and checked against rules that hold whatever the archives contain; a
 * broken rule comes back as text in the outcome's violation. Cases reuse the same two file names,
 * so runs that overlap need directories of their own. Inputs can also be encoded back from a case,
 * pinned to chosen kinds, and stored as commented hex text.
 */
#include "fuzz/fuzz_case.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/wad3_format.h"
#include "run/run_sequence.h"

namespace twinex::fuzzing {
namespace {

// Options of each set; "-u" is completed with the first archive's path.
// Most sets carry -w so that damaged archives reach the later phases.
const std::array<std::vector<std::string_view>, 16> kOptionSets = {{
    {},
    {"-w"},
    {"-w", "-p"},
    {"-w", "-r", "-t", "-s", "-a"},
    {"-w", "-p", "-e", "-n", "-a", "-c"},
    {"-w", "-x", "-a", "-p"},
    {"-w", "-i", "-s", "-e"},
    {"-w", "-l", "-r", "-t"},
    {"-w", "-u"},
    {"-w", "-p", "-e", "-a", "-u"},
    {"-u"},
    {"-r", "-p"},
    {"-w", "--json", "-a", "-p", "-s"},
    {"--json", "-a", "--first-wins", "-w", "-u"},
    {"--json"},
    {"--json", "-l", "-w", "-t"},
}};

// Matches the first archive's name in another letter case.
constexpr std::string_view kFirstPattern = "ONE.*";

// A clock that stands still keeps real time out of a run, so it cannot make two runs of one input
// differ.
int32_t fixed_clock() { return 0; }

// The first four bytes that make an archive of `kind`; empty for the kinds
// that leave the bytes as they are.
std::vector<uint8_t> kind_magic(Kind kind) {
  auto text = [](std::string_view magic) { return std::vector<uint8_t>(magic.begin(), magic.end()); };
  // Written out low byte first, whatever the host's byte order: 29 becomes 1D 00 00 00.
  auto version = [](int32_t number) {
    const auto value = static_cast<uint32_t>(number);
    return std::vector<uint8_t>{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  };
  switch (kind) {
    case Kind::kWad3:
      return text(kWad3Magic);
    case Kind::kBsp29:
      return version(kBsp29Version);
    case Kind::kBsp2:
      return text(kBsp2Magic);
    case Kind::kBsp2Psb:
      return text(kBsp2PsbMagic);
    case Kind::kBsp30:
      return version(kBsp30Version);
    case Kind::kPak:
      return text(kPakMagic);
    case Kind::kPlain:
    case Kind::kAllFormats:
      break;
  }
  return {};
}

// Replaces the file's content and returns true only when every byte was taken and the close
// succeeded. An empty vector leaves an empty file and counts as success. The open fails when a
// directory stands at the path, which is why run_fuzz_case removes one first.
bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may be interrupted or take only part of the bytes; the loop retries the first and
    // carries on from `done` after the second. Any other error, or a write of nothing, ends it and
    // shows up as a short count.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  // The close comes first in the condition so that the descriptor is released even after a short
  // write.
  return ::close(fd) == 0 && done == bytes.size();
}

// The size test must come first: with a tail longer than the text, the subtraction would wrap
// round and substr would throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The rules of a --json run: one valid document, with an "error" member
// exactly when the run ended early.
std::string check_json_outcome(const FuzzOutcome& outcome) {
  // With exceptions turned off, a malformed report yields a discarded value, so it becomes a
  // violation and not an exception out of the checker.
  const nlohmann::json document = nlohmann::json::parse(outcome.output, nullptr, false);
  if (document.is_discarded()) return "the JSON report does not parse";
  if (!document.is_object() || !document.contains("summary") || !document.contains("archives")) {
    return "the JSON report lacks its summary or archives";
  }
  // check_outcome has already limited the status to 0 or 1, so this one comparison covers both
  // directions: an error member with status 0, and status 1 without one.
  if (document.contains("error") != (outcome.status == 1)) {
    return "the JSON report's error member does not match the exit status";
  }
  return std::string();
}

// The rules every run keeps, whatever its archives hold.
std::string check_outcome(const FuzzOutcome& outcome, bool json) {
  const std::string_view output = outcome.output;
  if (outcome.status != 0 && outcome.status != 1) return "exit status is neither 0 nor 1";
  if (json) return check_json_outcome(outcome);
  const std::string_view banner_start = "WAD2 duplicate textures finder v1.2";
  if (output.substr(0, banner_start.size()) != banner_start) return "output does not start with the banner";
  // Both marks are needed: the closing words alone could end some other text, and the heading
  // alone would also be there if the run broke off within its summary.
  const bool summary_end = ends_with(output, " seconds.") &&
                           output.find(" ----------- TWINEX Summary ------------\r\n") != std::string_view::npos;
  if (outcome.status == 0 && !summary_end) return "a complete run did not end with the summary";
  if (outcome.status == 1) {
    if (summary_end) return "a run that ended with an error wrote the summary";
    // Every error message ends its line, except these two.
    if (!ends_with(output, "\r\n") && !ends_with(output, "No wadfile to compare with!") &&
        !ends_with(output, "Too many similar textures (max. 10920).")) {
      return "a run that ended with an error stopped in the middle of a line";
    }
  }
  return std::string();
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which the caller must test before
// combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t option_set_count() { return kOptionSets.size(); }

// Takes any number, wrapped round the table as in run_fuzz_case. Set 8 reads "-w -u<first>", where
// the placeholder stands for the path that is joined on at run time.
std::string describe_option_set(std::size_t option_set) {
  std::string text;
  for (std::string_view option : kOptionSets[option_set % kOptionSets.size()]) {
    if (!text.empty()) text += ' ';
    text += option;
    if (option == "-u") text += "<first>";
  }
  return text.empty() ? "(none)" : text;
}

// Accepts every input, since each field is masked or reduced to its range. Byte 0 holds the option
// set in its low four bits, the near flag, and the kind in its top three. Byte 1 holds the layout
// in bits 0-1, the change in bits 2-3 and the small budgets in bit 4.
FuzzCase decode_fuzz_input(const uint8_t* data, std::size_t size) {
  FuzzCase fuzz_case;
  // Bytes past the end read as 0, so even an empty input decodes to a full case.
  auto byte_at = [&](std::size_t k) -> uint8_t { return k < size ? data[k] : 0; };
  fuzz_case.option_set = (byte_at(0) & 0x0F) % kOptionSets.size();
  fuzz_case.near = (byte_at(0) & kNearBit) != 0;
  fuzz_case.kind = static_cast<Kind>(byte_at(0) >> 5);
  fuzz_case.layout = static_cast<Layout>(byte_at(1) % 4);
  fuzz_case.change = static_cast<Change>((byte_at(1) >> 2) % 4);
  fuzz_case.small_budgets = (byte_at(1) & 0x10) != 0;
  std::size_t start = 2;
  std::size_t first_length = size > start ? size - start : 0;
  if (fuzz_case.layout == Layout::kTwoArchives) {
    start = 4;
    const std::size_t rest = size > start ? size - start : 0;
    // Bytes 2 and 3 give the first archive's length, low byte first, cut to what is there. In a
    // 10-byte input with length bytes 05 00, six bytes remain: five go to the first archive and
    // one to the second. A length of 9 would give all six to the first.
    first_length = std::min<std::size_t>(rest, static_cast<std::size_t>(byte_at(2)) |
                                                   (static_cast<std::size_t>(byte_at(3)) << 8));
  }
  if (size > start) {
    fuzz_case.first.assign(data + start, data + start + first_length);
    if (fuzz_case.layout == Layout::kTwoArchives) {
      fuzz_case.second.assign(data + start + first_length, data + size);
    }
  }
  // The kind's first bytes are part of the archive as it is written.
  const std::vector<uint8_t> magic = kind_magic(fuzz_case.kind);
  // The magic overwrites the leading bytes and does not push them along; an archive too short to
  // hold it is padded with zeros first. With two different archives, only the first is stamped.
  if (fuzz_case.first.size() < magic.size()) fuzz_case.first.resize(magic.size());
  std::copy(magic.begin(), magic.end(), fuzz_case.first.begin());
  // Copied after the stamping, so that both archives carry the magic and stay equal.
  if (fuzz_case.layout == Layout::kTwoEqualArchives) fuzz_case.second = fuzz_case.first;
  return fuzz_case;
}

// Maps `kind` onto the allowed ones, given as digits 0 to 7. With kinds "25", kind 3 picks index 3
// % 2 = 1 and becomes 5. An empty list allows everything and leaves `kind` alone; any other
// character returns false, also with `kind` unchanged.
bool held_kind(std::string_view kinds, Kind& kind) {
  for (const char k : kinds) {
    if (k < '0' || k > '7') return false;
  }
  if (!kinds.empty()) {
    kind = static_cast<Kind>(kinds[static_cast<std::size_t>(kind) % kinds.size()] - '0');
  }
  return true;
}

void hold_input_kind(std::string_view kinds, std::vector<uint8_t>& input) {
  if (kinds.empty()) return;
  if (input.empty()) input.push_back(0);
  auto kind = static_cast<Kind>(input[0] >> 5);
  if (!held_kind(kinds, kind)) return;
  // Only the top three bits are replaced; the option set and the near flag below them stay.
  input[0] = static_cast<uint8_t>((input[0] & 0x1F) | (static_cast<unsigned>(kind) << 5));
}

// The inverse of decode_fuzz_input, and its bit positions must change together with that
// function's. The option set has to be below 16, or it would spill into the bits above it.
std::vector<uint8_t> encode_fuzz_input(const FuzzCase& fuzz_case) {
  std::vector<uint8_t> bytes;
  bytes.push_back(static_cast<uint8_t>(fuzz_case.option_set | (fuzz_case.near ? kNearBit : 0u) |
                                       (static_cast<unsigned>(fuzz_case.kind) << 5)));
  bytes.push_back(static_cast<uint8_t>(static_cast<unsigned>(fuzz_case.layout) |
                                       (static_cast<unsigned>(fuzz_case.change) << 2) |
                                       (fuzz_case.small_budgets ? 0x10u : 0u)));
  if (fuzz_case.layout == Layout::kTwoArchives) {
    // The length field has two bytes, so a first archive longer than 65535 bytes is cut there.
    const std::size_t length = std::min<std::size_t>(fuzz_case.first.size(), 0xFFFF);
    bytes.push_back(static_cast<uint8_t>(length & 0xFF));
    bytes.push_back(static_cast<uint8_t>(length >> 8));
    bytes.insert(bytes.end(), fuzz_case.first.begin(), fuzz_case.first.begin() + static_cast<std::ptrdiff_t>(length));
    bytes.insert(bytes.end(), fuzz_case.second.begin(), fuzz_case.second.end());
  } else {
    // The second of two equal archives is not stored, because decoding rebuilds it from the first.
    bytes.insert(bytes.end(), fuzz_case.first.begin(), fuzz_case.first.end());
  }
  return bytes;
}

// An empty violation in the outcome means that the run kept all the rules. A failure to write the
// archives is also reported there, without starting a run.
FuzzOutcome run_fuzz_case(const FuzzCase& fuzz_case, const std::string& directory,
                          bool one_thread) {
  FuzzOutcome outcome;
  const std::vector<uint8_t>& first = fuzz_case.first;
  const std::string first_path = directory + "/" + std::string(kFirstArchiveName);
  const std::string second_path = directory + "/" + std::string(kSecondArchiveName);
  const bool two = fuzz_case.layout == Layout::kTwoArchives ||
                   fuzz_case.layout == Layout::kTwoEqualArchives;
  // A directory left where an archive goes by an earlier case.
  ::rmdir(first_path.c_str());
  if (!write_whole_file(first_path, first) ||
      (two && !write_whole_file(second_path, fuzz_case.second))) {
    outcome.violation = "cannot write the archives into " + directory;
    return outcome;
  }
  // Otherwise the second archive of an earlier case would still lie in the directory.
  if (!two) ::unlink(second_path.c_str());

  std::vector<std::string> arguments;
  for (std::string_view option : kOptionSets[fuzz_case.option_set % kOptionSets.size()]) {
    arguments.emplace_back(option);
    // The path is joined to "-u" as a single argument, with no space.
    if (option == "-u") arguments.back() += first_path;
  }
  // Both extra options go in at the front, so that a "-u" argument stays last, where the next test
  // looks for it.
  if (fuzz_case.kind != Kind::kPlain) arguments.insert(arguments.begin(), "--all-formats");
  if (fuzz_case.near) arguments.insert(arguments.begin(), "--near");
  const bool status_run = !arguments.empty() && arguments.back().starts_with("-u");
  switch (fuzz_case.layout) {
    case Layout::kOneArchive:
      arguments.push_back(first_path);
      break;
    case Layout::kTwoArchives:
    case Layout::kTwoEqualArchives:
      // A status run compares its archive with the second one only.
      if (!status_run) arguments.push_back(first_path);
      arguments.push_back(second_path);
      break;
    case Layout::kOneArchiveNamedTwice:
      arguments.push_back(first_path);
      arguments.push_back(directory + "/" + std::string(kFirstPattern));
      break;
  }

  RunEnvironment environment;
  environment.output.capture = &outcome.output;
  std::string errors;
  environment.errors.capture = &errors;
  environment.clock = fixed_clock;
  // One thread for the look-alike search: starting a pool for every input
  // would cost more than the search of a few textures.
  environment.near_threads = 1;
  if (one_thread) {
    environment.load_threads = 1;
    environment.class_threads = 1;
  }
  if (fuzz_case.small_budgets) {
    environment.descriptor_budget = 1;
    environment.class_batch_budget = 64;
  }
  // The hooks below capture `bytes` and `first_path` by reference, so both must outlive the call
  // of run_twinex.
  const std::vector<uint8_t>& bytes = first;
  switch (fuzz_case.change) {
    case Change::kNone:
      break;
    case Change::kCut:
      // Leaves the first half of the file, rounded down: of 5 bytes, 2 remain.
      environment.after_loading = [&] {
        const std::vector<uint8_t> half(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        write_whole_file(first_path, half);
      };
      break;
    case Change::kDirectory:
      // Puts a directory where the archive was. The rmdir after the run takes it away again, and
      // simply fails on a regular file in the other cases.
      environment.after_loading = [&] {
        ::unlink(first_path.c_str());
        ::mkdir(first_path.c_str(), 0755);
      };
      break;
    case Change::kRewritten:
      // Keeps the file's size but copies its second half over its start: ABCDEF becomes DEFDEF,
      // and ABCDE becomes CDEDE.
      environment.after_loading = [&] {
        std::vector<uint8_t> rewritten = bytes;
        const std::size_t half = bytes.size() / 2;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end(), rewritten.begin());
        write_whole_file(first_path, rewritten);
      };
      break;
  }
  outcome.status = run_twinex(arguments, environment);
  ::rmdir(first_path.c_str());
  const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
  outcome.violation = check_outcome(outcome, json);
  return outcome;
}

// Pairs digits across spaces, line ends and comments, so "4 1" is the single byte 0x41. A foreign
// character or an odd number of digits gives nullopt, while text without digits gives an empty
// vector.
std::optional<std::vector<uint8_t>> parse_hex_text(std::string_view text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '#') {
      while (k < text.size() && text[k] != '\n') ++k;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int value = hex_value(c);
    if (value < 0) return std::nullopt;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

// Produces text that parse_hex_text reads back to the same bytes. Each line of the comment gets
// its own "# ", without which its words would be parsed as digits.
std::string format_hex_text(const std::vector<uint8_t>& bytes, std::string_view comment) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  std::size_t line_start = 0;
  while (line_start < comment.size()) {
    std::size_t line_end = comment.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = comment.size();
    text += "# ";
    text += comment.substr(line_start, line_end - line_start);
    text += '\n';
    line_start = line_end + 1;
  }
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    text += kDigits[bytes[k] >> 4];
    text += kDigits[bytes[k] & 15];
    // Breaks after 32 bytes and after the last one, but only once where they coincide: 32 bytes
    // make one line, 33 make two.
    if (k % 32 == 31 || k + 1 == bytes.size()) text += '\n';
  }
  return text;
}

}  // namespace twinex::fuzzing
