#include "support/test_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "run/run_sequence.h"

namespace twinex::testing {
namespace {

int32_t fixed_clock() { return 0; }

// What a run must leave as it was: every regular file of a test directory,
// its size, modification time and (for files up to 1 MiB) its bytes.
struct FileState {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};

using DirectoryState = std::map<std::string, FileState>;

// Only the tests' own directories are looked at.
bool is_test_directory(const std::string& path) {
  return path.find("/twinex-test-") != std::string::npos;
}

DirectoryState snapshot(const std::string& directory) {
  DirectoryState state;
  if (!is_test_directory(directory)) return state;
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied,
                                           error), end;
       !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    FileState file;
    file.size = it->file_size(error);
    file.modified = it->last_write_time(error);
    if (file.size <= (1u << 20)) {
      std::ifstream in(it->path(), std::ios::binary);
      file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    state[it->path().string()] = std::move(file);
  }
  return state;
}

void expect_unchanged(const DirectoryState& before, const std::string& directory) {
  const DirectoryState after = snapshot(directory);
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      ADD_FAILURE() << "the run removed " << path;
    } else if (!(found->second == state)) {
      ADD_FAILURE() << "the run changed " << path;
    }
  }
  for (const auto& [path, state] : after) {
    if (before.find(path) == before.end()) ADD_FAILURE() << "the run created " << path;
  }
}

void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        fds[k].fd = -1;
        --open_count;
      } else {
        (k == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "twinex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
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
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes);
  return path;
}

void exec_program(const std::vector<std::string>& arguments, const std::string& cwd,
                  const std::string& binary) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

RunResult run_program(const std::vector<std::string>& arguments, const std::string& cwd,
                      const std::string& binary) {
  return run_program_limited(arguments, cwd, 0, binary);
}

RunResult run_program_limited(const std::vector<std::string>& arguments, const std::string& cwd,
                              uint64_t file_size_limit, const std::string& binary) {
  const DirectoryState before = snapshot(cwd);
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (file_size_limit > 0) {
      // A write past the limit then fails with EFBIG instead of killing.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    exec_program(arguments, cwd, binary);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  read_both(out_pipe[0], err_pipe[0], result.output, result.errors);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  expect_unchanged(before, cwd);
  return result;
}

RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd) {
  const DirectoryState before = snapshot(cwd);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  RunResult result;
  RunEnvironment environment;
  environment.output.capture = &result.output;
  environment.clock = fixed_clock;
  result.status = run_twinex(arguments, environment);
  std::filesystem::current_path(previous);
  expect_unchanged(before, cwd);
  return result;
}

std::string mask_elapsed(const std::string& output) {
  static const std::regex elapsed("Finished in [0-9]+\\.[0-9] seconds\\.$");
  return std::regex_replace(output, elapsed, "Finished in #.# seconds.");
}

std::string banner() {
  return crlf_lines({"WAD2 duplicate textures finder v1.2 by the TWINEX developers",
                     "Email: twinex@example.org  WWW: https://example.org/twinex",
                     "type TWINEX -? for help", "Protected mode version"});
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  return joined;
}

}  // namespace twinex::testing
