// Helpers shared by the tests: temporary directories, running the built
// program (as a process or in this process) and masking the elapsed time.
#ifndef TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_
#define TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/wad_writer.h"

namespace twinex::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Builds the archive and writes it as `name` inside the directory;
  // returns the full path.
  std::string write_wad(const std::string& name, const ArchiveSpec& archive) const;
  std::string write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

struct RunResult {
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
  int status = -1;     // exit status, or -1 when the process died by a signal
};

// Runs the built binary (TWINEX_BINARY unless given) with `arguments` in
// the directory `cwd`, with no standard input. A test fails when the run
// created, removed or changed any file of a test directory `cwd` (bytes,
// size or modification time): the program never writes a file.
RunResult run_program(const std::vector<std::string>& arguments, const std::string& cwd,
                      const std::string& binary = TWINEX_BINARY);

// As run_program, with no file of the run allowed to grow beyond
// `file_size_limit` bytes (RLIMIT_FSIZE, SIGXFSZ ignored); 0 sets no limit.
RunResult run_program_limited(const std::vector<std::string>& arguments, const std::string& cwd,
                              uint64_t file_size_limit,
                              const std::string& binary = TWINEX_BINARY);

// In a child process just forked: enters `cwd` and replaces the process by
// `binary` with `arguments`; exits with 126 or 127 when that fails.
[[noreturn]] void exec_program(const std::vector<std::string>& arguments, const std::string& cwd,
                               const std::string& binary = TWINEX_BINARY);

// Runs the library entry in this process with output captured; `cwd` is
// entered for the run and left again. Checks `cwd` as run_program does.
RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd);

// The output with the figure of "Finished in N.N seconds." replaced by "#.#".
std::string mask_elapsed(const std::string& output);

// The four banner lines of the protected-mode build.
std::string banner();

// Joins lines, each followed by CR LF.
std::string crlf_lines(const std::vector<std::string>& lines);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_
