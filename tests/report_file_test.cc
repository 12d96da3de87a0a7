// The report file: written whole and renamed into place, or not at all,
// with the old file left as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>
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

// Waits for a forked child that ends with status 0 when its checks hold.
void expect_child_succeeded(pid_t child) {
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
    ASSERT_NO_FATAL_FAILURE(expect_child_succeeded(child));
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"report.html"});
  }
}

// Bytes given in pieces of any size, built in the file's room or appended,
// arrive whole and in order, and `write_at` changes bytes already written as
// well as bytes still waiting for the rest of their block: in both modes,
// with pieces below, across and far beyond the block size of writes that go
// past the page cache.
TEST(ReportFile, PiecesArriveWholeInEitherMode) {
  struct Case {
    const char* label;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {1}},
      {"one block", {4096}},
      {"a block less one, then one", {4095, 1}},
      {"pieces across blocks", {5000, 3000, 9000, 12}},
      {"a large piece between small ones", {12, (8u << 20) + 17, 100}},
      {"many small pieces", std::vector<std::size_t>(700, 13)},
      // More pieces than the writer holds blocks: blocks written before are
      // filled again.
      {"many pieces of whole blocks and a part", std::vector<std::size_t>(40, 100003)},
  };
  for (const FileWrites writes : {FileWrites::kBuffered, FileWrites::kDirect}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (writes == FileWrites::kDirect ? ", direct" : ", buffered"));
      TempDir dir;
      const std::string path = dir.file("merged.wad");
      dir.write_bytes("merged.wad", {'o', 'l', 'd'});
      std::string expected;
      PendingReportFile file;
      ASSERT_EQ(file.begin(path, writes), 0);
      for (std::size_t k = 0; k < c.pieces.size(); ++k) {
        std::string piece(c.pieces[k], '\0');
        for (std::size_t b = 0; b < piece.size(); ++b) piece[b] = static_cast<char>('a' + (k * 7 + b) % 26);
        // Every other piece through `append`, the rest built in the room.
        if (k % 2 == 1) {
          ASSERT_EQ(file.append(piece), 0);
        } else {
          uint8_t* room = file.room(piece.size() + 50);
          ASSERT_NE(room, nullptr);
          std::memcpy(room, piece.data(), piece.size());
          ASSERT_EQ(file.append_room(piece.size()), 0);
        }
        expected += piece;
      }
      ASSERT_EQ(file.written(), static_cast<int64_t>(expected.size()));
      // The first bytes, long written, and the last ones, perhaps waiting.
      if (expected.size() >= 4) {
        ASSERT_EQ(file.write_at(0, "HEAD"), 0);
        expected.replace(0, 4, "HEAD");
        ASSERT_EQ(file.write_at(static_cast<int64_t>(expected.size()) - 2, "TL"), 0);
        expected.replace(expected.size() - 2, 2, "TL");
      }
      EXPECT_EQ(read_file(path), "old");
      ASSERT_EQ(file.finish(), 0);
      ASSERT_EQ(file.commit(), 0);
      const std::string written = read_file(path);
      EXPECT_EQ(written.size(), expected.size());
      EXPECT_TRUE(written == expected);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"merged.wad"});
    }
  }
}

// The same limit met by blocks written past the page cache: the first
// failure is told (by a later call, as the writes go on behind the caller)
// and the temporary file goes.
TEST(ReportFile, FileSizeLimitOnDirectWrites) {
  for (const std::size_t limit : {std::size_t{4096}, std::size_t{10000}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    const std::string path = dir.file("merged.wad");
    dir.write_bytes("merged.wad", {'o', 'l', 'd'});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit bound{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(100);
      PendingReportFile file;
      int error = file.begin(path, FileWrites::kDirect);
      for (int k = 0; error == 0 && k < 4; ++k) {
        uint8_t* room = file.room(8192);
        std::memset(room, 'n', 8192);
        error = file.append_room(8192);
      }
      if (error == 0) error = file.finish();
      file.discard();
      ::_exit(error == EFBIG ? 0 : 101);
    }
    ASSERT_NO_FATAL_FAILURE(expect_child_succeeded(child));
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"merged.wad"});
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
