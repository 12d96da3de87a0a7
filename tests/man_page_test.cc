// The manual page twinex(1): it formats without a warning, it documents
// every option the program knows and only those, it quotes the status texts
// as the program writes them, and installing puts it (with the programs and
// the completion) where man and bash look under the prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "search/status_report.h"
#include "support/man_page.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

using testing::documented_options;
using testing::find_in_path;
using testing::read_text;
using testing::run_program;
using testing::RunResult;
using testing::TempDir;

namespace fs = std::filesystem;

class ManPage : public ::testing::Test {
 protected:
  const std::string page_path_ = TWINEX_MAN_PAGE;
  const std::string page_ = read_text(TWINEX_MAN_PAGE);
};

TEST_F(ManPage, FormatsWithoutWarnings) {
  const std::string groff = find_in_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian: groff-base)";
  for (const char* device : {"utf8", "ascii"}) {
    SCOPED_TRACE(device);
    // -ww turns on every warning, -z drops the formatted text.
    const RunResult result =
        run_program({"-ww", "-z", "-man", std::string("-T") + device, page_path_}, ".", groff);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
  }
  const std::string mandoc = find_in_path("mandoc");
  if (!mandoc.empty()) {
    const RunResult lint = run_program({"-T", "lint", "-W", "all", page_path_}, ".", mandoc);
    EXPECT_EQ(lint.status, 0) << lint.output << lint.errors;
    EXPECT_EQ(lint.output + lint.errors, "");
  }
}

TEST_F(ManPage, DocumentsEveryOptionOfTheUsageText) {
  const std::set<std::string> documented = documented_options(page_);
  ASSERT_FALSE(documented.empty());
  // Usage lines 3 to 16 each name one option: "-l only wadfile list and
  // info", "-u[name.wad] print status for wad".
  std::istringstream usage{std::string(usage_text())};
  std::string line;
  int listed = 0;
  while (std::getline(usage, line)) {
    const std::size_t dash = line.find(" -");
    if (dash == std::string::npos) continue;
    const std::string option = line.substr(dash + 1, 2);
    SCOPED_TRACE(option);
    EXPECT_EQ(documented.count(option), 1u);
    ++listed;
  }
  EXPECT_EQ(listed, 14);
  for (const char* option : {"--help", "--version", "--"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(documented.count(option), 1u);
  }
}

TEST_F(ManPage, DocumentsOnlyLongOptionsTheProgramKnows) {
  std::vector<std::string> long_options;
  for (const std::string& option : documented_options(page_)) {
    if (option.size() > 2 && option.rfind("--", 0) == 0) long_options.push_back(option);
  }
  ASSERT_GE(long_options.size(), 6u);
  // The last one shows that an unknown long option is told apart.
  long_options.push_back("--not-an-option");
  const TempDir dir;
  for (const std::string& option : long_options) {
    SCOPED_TRACE(option);
    // -l and a file argument that matches nothing: a complete run that
    // reads no archive.
    const RunResult result = run_program({option, "-l", "none.wad"}, dir.path());
    const bool unknown = result.output.find("Unknown option :--") != std::string::npos;
    EXPECT_EQ(unknown, option == "--not-an-option") << result.output;
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(ManPage, QuotesEveryStatusTextAsWritten) {
  for (int status = 0; status <= 7; ++status) {
    SCOPED_TRACE(status);
    std::string text(status_text(static_cast<uint8_t>(status)));
    ASSERT_GE(text.size(), 2u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    text.resize(text.size() - 2);
    std::string spelled;  // as roff needs it: every "-" as "\-"
    for (const char c : text) spelled += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page_.find(".B \"" + spelled + "\""), std::string::npos) << spelled;
  }
}

TEST_F(ManPage, InstallPutsProgramsPagesAndCompletionUnderThePrefix) {
  const TempDir prefix;
  const RunResult install = run_program(
      {"--install", TWINEX_BUILD_DIR, "--prefix", prefix.path()}, ".", TWINEX_CMAKE_COMMAND);
  ASSERT_EQ(install.status, 0) << install.output << install.errors;

  const fs::path root = prefix.path();
  const std::string completion = read_text(TWINEX_COMPLETION);
  struct Installed {
    const char* path;
    const std::string* content;  // null for the programs
  };
  const Installed files[] = {
      {"bin/twinex", nullptr},
      {"bin/twinexr", nullptr},
      {"share/man/man1/twinex.1", &page_},
      {"share/man/man1/twinexr.1", &page_},
      {"share/bash-completion/completions/twinex", &completion},
      {"share/bash-completion/completions/twinexr", &completion},
  };
  for (const Installed& file : files) {
    SCOPED_TRACE(file.path);
    const fs::path path = root / file.path;
    ASSERT_TRUE(fs::is_regular_file(path));  // links followed
    if (file.content != nullptr) {
      EXPECT_EQ(read_text(path), *file.content);
    } else {
      EXPECT_EQ(::access(path.c_str(), X_OK), 0);
    }
  }

  const TempDir cwd;
  const RunResult version = run_program({"--version"}, cwd.path(), (root / "bin/twinexr").string());
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("\r\nReal mode version\r\n"), std::string::npos) << version.output;
}

}  // namespace
}  // namespace twinex
