// Helpers shared by the tests: temporary directories, running the program
// in this process, files read whole, programs found in PATH, and the fixed
// parts of a report (the banner, the elapsed time masked).
#ifndef TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_
#define TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/child.h"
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

// An archive of one 16 x 16 texture with the pixels of `seed`: 424 bytes.
ArchiveSpec one_texture(const std::string& name, std::uint64_t seed);

// An archive of one 16 x 16 texture named "t" and `entries` directory
// entries that all point at it: copies of one texture at the cost of 32
// bytes each.
std::vector<uint8_t> entries_of_one_texture(int entries);

// Runs the library entry in this process with output captured; `cwd` is
// entered for the run and left again. Checks `cwd` as run_program does.
RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd);

// Runs the library entry in this process in `environment`, with its output
// and errors captured; `cwd` is entered for the run and left again. The
// files of `cwd` are not checked: the environment may change them between
// the steps, and the run may write one (--merge).
RunResult run_in_process(const std::vector<std::string>& arguments, const std::string& cwd,
                         RunEnvironment environment);

// Every byte of the file at `path` (empty when it cannot be read).
std::string read_text(const std::string& path);

// The full path of the program `name` found in PATH, or empty.
std::string find_in_path(const std::string& name);

// The output with the figure of "Finished in N.N seconds." replaced by "#.#".
std::string mask_elapsed(const std::string& output);

// The four banner lines of the protected-mode build.
std::string banner();

// The lines of a text report, without their CR LF line ends.
std::vector<std::string> split_crlf_lines(const std::string& output);

// Joins lines, each followed by CR LF.
std::string crlf_lines(const std::vector<std::string>& lines);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_TEST_HELPERS_H_
