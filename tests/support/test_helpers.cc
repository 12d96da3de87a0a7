/*
 * Gives tests scratch directories, small archives, in-process runs and the text to compare reports
 * with. A run without an environment of its own snapshots the files of a test directory, hands a
 * still clock to the other overload and compares the files afterwards. That overload changes the
 * working directory of the whole process, so runs on several threads must not overlap.
 */
#include "support/test_helpers.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "run/run_sequence.h"
#include "support/snapshot.h"

namespace twinex::testing {
namespace {

int32_t fixed_clock() { return 0; }

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "twinex-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so `pattern` is the real path from here on.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away the owner's rights to the directory, and without them remove_all
  // could not empty it. Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write_wad(const std::string& name, const ArchiveSpec& archive) const {
  return write_bytes(name, build_wad2(archive));
}

std::string TempDir::write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string path = file(name);
  // A name such as "sub/a.wad" needs its parent made first.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes);
  return path;
}

ArchiveSpec one_texture(const std::string& name, std::uint64_t seed) {
  return make_archive({make_texture(name, 16, 16, seed)});
}

std::vector<uint8_t> entries_of_one_texture(int entries) {
  std::vector<uint8_t> bytes = build_wad2(one_texture("t", 1));
  // The directory ends the file, so further entries can simply follow: 3 entries make 424 + 2 * 32
  // = 488 bytes. The entry is copied out first, as insert must not take a range of the vector it
  // grows.
  const std::vector<uint8_t> entry(bytes.end() - kEntrySize, bytes.end());
  for (int k = 1; k < entries; ++k) bytes.insert(bytes.end(), entry.begin(), entry.end());
  put_le32(bytes, 4, entries);
  return bytes;
}

RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd) {
  const bool checked = is_test_directory(cwd);
  const FileSnapshot before = checked ? snapshot_files(cwd) : FileSnapshot{};
  RunEnvironment environment;
  environment.clock = fixed_clock;
  RunResult result = run_in_process(arguments, cwd, environment);
  if (checked) expect_files_unchanged(before, cwd);
  return result;
}

RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd,
                         RunEnvironment environment) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  RunResult result;
  // `environment` is a copy, so these pointers into `result` do not reach the caller's object.
  environment.output.capture = &result.output;
  environment.errors.capture = &result.errors;
  result.status = run_twinex(arguments, environment);
  std::filesystem::current_path(previous);
  return result;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    // An empty PATH element means the current directory.
    const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string mask_elapsed(const std::string& output) {
  // Exactly one decimal is matched: 12.3 is masked, 12.34 stays visible.
  static const std::regex elapsed("Finished in [0-9]+\\.[0-9] seconds\\.$");
  return std::regex_replace(output, elapsed, "Finished in #.# seconds.");
}

std::string banner() {
  return crlf_lines({"WAD2 duplicate textures finder v1.2 by the TWINEX developers",
                     "Email: twinex@example.org  WWW: https://example.org/twinex",
                     "type TWINEX -? for help", "Protected mode version"});
}

std::vector<std::string> split_crlf_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find("\r\n", begin);
    // Text after the last CR LF is a line too: "a\r\n\r\nb" gives "a", "" and "b". A closing CR LF
    // adds no empty line.
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

}  // namespace twinex::testing
