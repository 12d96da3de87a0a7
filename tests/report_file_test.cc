// The report file: written whole and renamed into place, or not at all,
// with the old file left as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/report_file.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

using testing::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(ReportFile, WritesNewAndReplacesOld) {
  TempDir dir;
  const std::string path = dir.file("report.html");
  const std::string first(100000, 'x');
  ASSERT_EQ(write_report_file(path, first), 0);
  EXPECT_EQ(read_file(path), first);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);

  ASSERT_EQ(write_report_file(path, "<p>second</p>"), 0);
  EXPECT_EQ(read_file(path), "<p>second</p>");
  ASSERT_EQ(write_report_file(path, ""), 0);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"report.html"});
}

// A link to the report keeps pointing at it; the file behind it gets the page.
TEST(ReportFile, LinkFollowed) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("site"));
  dir.write_bytes("site/report.html", {'o', 'l', 'd'});
  std::filesystem::create_symlink("site/report.html", dir.file("latest.html"));
  ASSERT_EQ(write_report_file(dir.file("latest.html"), "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("latest.html")));
  EXPECT_EQ(read_file(dir.file("site/report.html")), "new");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"latest.html", "site"}));
  EXPECT_EQ(names_in(dir.file("site")), std::set<std::string>{"report.html"});
}

TEST(ReportFile, RefusedTargetsStayAsTheyWere) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("pages"));
  dir.write_bytes("pages/kept.html", {'k'});
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {dir.file("pages"), EISDIR},
      {dir.file("pages/"), EISDIR},
      {dir.path(), EISDIR},
      {"", ENOENT},
      {dir.file("missing/report.html"), ENOENT},
      {dir.file("pages/kept.html/report.html"), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(write_report_file(c.path, "page"), c.error);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"pages"});
  EXPECT_EQ(names_in(dir.file("pages")), std::set<std::string>{"kept.html"});
  EXPECT_EQ(read_file(dir.file("pages/kept.html")), "k");
}

// Under a file-size limit the write fails with EFBIG, also where the signal
// that would end the process has not been ignored beforehand: in a child,
// so that the limit stays there.
TEST(ReportFile, FileSizeLimitLeavesOldFileAndNoTemporary) {
  for (const bool ignored_before : {true, false}) {
    SCOPED_TRACE(ignored_before ? "signal ignored before" : "signal at its default");
    TempDir dir;
    const std::string path = dir.file("report.html");
    dir.write_bytes("report.html", {'o', 'l', 'd'});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, ignored_before ? SIG_IGN : SIG_DFL);
      const rlimit limit{4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
      const int error = write_report_file(path, std::string(20000, 'n'));
      ::_exit(error == EFBIG ? 0 : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"report.html"});
  }
}

TEST(ReportFile, UnwritableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string locked = dir.file("locked");
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  EXPECT_EQ(write_report_file(locked + "/report.html", "page"), EACCES);
  ::chmod(locked.c_str(), 0755);
  EXPECT_TRUE(names_in(locked).empty());
}

}  // namespace
}  // namespace twinex
