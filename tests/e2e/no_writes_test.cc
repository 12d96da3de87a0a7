// The program never changes a file: run under strace over a set of
// archives and command lines (complete runs, runs ended by errors, the
// status report, listing), it makes no open for writing, no create, rename,
// link, unlink, truncation or change of a file's mode, owner or times, and
// every archive keeps its bytes and modification time.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/reference_search.h"
#include "support/snapshot.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

// System calls that change a file or the file system. "?" keeps strace from
// refusing a name that this kernel does not have.
constexpr std::string_view kChangingCalls =
    "creat,truncate,ftruncate,?fallocate,rename,renameat,?renameat2,unlink,unlinkat,"
    "link,linkat,symlink,symlinkat,mkdir,mkdirat,rmdir,mknod,mknodat,chmod,fchmod,"
    "fchmodat,?fchmodat2,chown,fchown,lchown,fchownat,utime,utimes,utimensat,futimesat,"
    "setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr";
constexpr std::string_view kOpenCalls = "open,openat,?openat2";
constexpr std::string_view kWritingFlags[] = {"O_WRONLY", "O_RDWR",   "O_CREAT",
                                              "O_TRUNC",  "O_APPEND", "O_TMPFILE"};

// The traced calls that change something, one per line of the trace.
std::vector<std::string> changing_calls(const std::string& trace, bool& saw_archive_open) {
  std::vector<std::string> found;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // "PID name(arguments) = result"; strace's own lines have no name.
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(');
    if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
    const std::string name = line.substr(start, paren - start);
    if (name.starts_with("---") || name.starts_with("+++")) continue;  // signals, the exit
    const bool is_open = name == "open" || name == "openat" || name == "openat2";
    if (!is_open) {
      found.push_back(line);
      continue;
    }
    if (line.find(".wad\"") != std::string::npos && line.find("O_RDONLY") != std::string::npos) {
      saw_archive_open = true;
    }
    for (std::string_view flag : kWritingFlags) {
      if (line.find(flag) != std::string::npos) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

TEST(NoWrites, NoFileIsChangedUnderAnyCommandLine) {
  const std::string strace = find_in_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";

  TempDir dir;
  const std::string fixtures = dir.file("fixtures");
  const TextureSpec wall = make_texture("wall1", 16, 16, 1);
  const TextureSpec sky = make_texture("sky", 32, 16, 2);
  dir.write_wad("fixtures/a.wad", make_archive({wall, make_texture("+0lava", 16, 16, 3), sky}));
  TextureSpec skyflip = make_texture("skyflip", 32, 16);
  skyflip.mip0 = rows_reversed(pattern_pixels(32, 16, 2), 32);
  dir.write_wad("fixtures/b.wad", make_archive({make_texture("WALL1", 16, 16, 1), make_texture("+1lava", 16, 16, 3),
                                               skyflip}));
  TextureSpec bent = make_texture("bent", 16, 16, 4);
  bent.mip_offset[1] = 297;
  bent.compression = 1;
  dir.write_wad("fixtures/bad.wad", make_archive({bent, make_texture("wall1", 16, 16, 1)}));
  dir.write_bytes("fixtures/small.wad", std::vector<uint8_t>(11, 'W'));
  dir.write_wad("fixtures/sub/c.wad", make_archive({make_texture("wall1", 16, 16, 1)}));

  struct Run {
    std::vector<std::string> arguments;
    int status;
    bool opens_archives;
  };
  const Run runs[] = {
      {{"-w", "-a", "-s", "-t", "-r", "*.wad", "sub/*.wad"}, 0, true},
      {{"-w", "-p", "-e", "-n", "-a", "-c", "a.wad", "b.wad", "bad.wad"}, 0, true},
      {{"-ua.wad", "-p", "b.wad", "sub/c.wad"}, 0, true},
      {{"-w", "-l", "-r", "-t", "*.wad"}, 0, true},
      {{"bad.wad"}, 1, true},
      {{"-unothere.wad", "a.wad"}, 1, false},
      {{"-?"}, 0, false},
  };
  const FileSnapshot before = snapshot_files(fixtures);
  ASSERT_EQ(before.size(), 5u);
  for (const Run& run : runs) {
    std::string shown;
    for (const std::string& argument : run.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const std::string log = dir.file("trace.log");
    // LeakSanitizer cannot run under a tracer; a sanitizer build then checks
    // leaks in the other tests.
    std::vector<std::string> arguments = {
        "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0",
        "-e", "trace=" + std::string(kOpenCalls) + "," + std::string(kChangingCalls), TWINEX_BINARY};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    const RunResult result = run_program(arguments, fixtures, strace);
    const std::string trace = read_text(log);
    if (trace.empty() && result.errors.find("ptrace") != std::string::npos) {
      GTEST_SKIP() << "strace cannot trace here: " << result.errors;
    }
    EXPECT_EQ(result.status, run.status) << result.output;
    EXPECT_EQ(result.errors, "");
    bool saw_archive_open = false;
    const std::vector<std::string> changes = changing_calls(trace, saw_archive_open);
    std::string listed;
    for (const std::string& change : changes) listed += change + "\n";
    EXPECT_EQ(listed, "");
    if (run.opens_archives) {
      EXPECT_TRUE(saw_archive_open) << "the trace shows no archive opened:\n" << trace;
    }
    expect_files_unchanged(before, fixtures);
  }
}

// A device named as the status archive is refused without being opened:
// opening alone can act on some devices.
TEST(NoWrites, DeviceAsStatusArchiveIsNotOpened) {
  const std::string strace = find_in_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1)}));
  // strace writes its log; it goes outside the directory the run is checked in.
  TempDir logs;
  const std::string log = logs.file("trace.log");
  const RunResult result =
      run_program({"-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=open,openat,?openat2",
                   TWINEX_BINARY, "-u/dev/null", "a.wad"},
                  dir.path(), strace);
  const std::string trace = read_text(log);
  if (trace.empty() && result.errors.find("ptrace") != std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << result.errors;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("Error opening file \"/dev/null\"!\r\n"), std::string::npos) << result.output;
  EXPECT_EQ(trace.find("\"/dev/null\""), std::string::npos) << trace;
}

}  // namespace
}  // namespace twinex::testing
