// The manual page twinex(1): it formats without a warning, it documents
// every option the program knows and only those, it quotes the status texts
// as the program writes them, it names every figure of the JSON summary, and
// installing puts it (with the programs, the completion and the copyright
// file) where man, bash and Debian look under the prefix.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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
using testing::make_archive;
using testing::make_texture;
using testing::read_text;
using testing::run_program;
using testing::RunResult;
using testing::TempDir;

namespace fs = std::filesystem;

// The lines of `text` between the line `first` and the next line that
// begins with `end`.
std::string section(const std::string& text, const std::string& first, const std::string& end) {
  const std::size_t start = text.find("\n" + first + "\n");
  if (start == std::string::npos) return "";
  const std::size_t body = start + first.size() + 2;
  const std::size_t stop = text.find("\n" + end, body);
  return text.substr(body, stop == std::string::npos ? std::string::npos : stop + 1 - body);
}

// The body of a licence file: the lines after its copyright lines, which end
// at the first empty line.
std::vector<std::string> licence_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text.substr(text.find("\n\n") + 2));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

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
  const TempDir pages;
  for (const std::string& option : long_options) {
    SCOPED_TRACE(option);
    // -l and a pattern that matches nothing: a complete run that reads no
    // archive.
    std::vector<std::string> arguments = {option};
    // The options that take an argument, given one outside the directory.
    if (option == "--html") arguments.push_back(pages.file("page.html"));
    if (option == "--html-sets") arguments.push_back("5");
    if (option == "--palette") arguments.push_back(TWINEX_PALETTE_FILE);
    if (option == "--merge") arguments.push_back(pages.file("merged.wad"));
    arguments.insert(arguments.end(), {"-l", "none*.wad"});
    const RunResult result = run_program(arguments, dir.path());
    const bool unknown = result.output.find("Unknown option :--") != std::string::npos;
    EXPECT_EQ(unknown, option == "--not-an-option") << result.output;
    // A merge needs the search that -l leaves out: refused, but known.
    EXPECT_EQ(result.status, option == "--merge" ? 1 : 0);
  }
}

// --help lists the same long options as the page, "--" aside.
TEST_F(ManPage, HelpListsEveryLongOptionOfThePage) {
  std::set<std::string> documented;
  for (const std::string& option : documented_options(page_)) {
    if (option.size() > 2 && option.rfind("--", 0) == 0) documented.insert(option);
  }
  const TempDir dir;
  const RunResult help = run_program({"--help"}, dir.path());
  const std::size_t block = help.output.find("Long options:\r\n");
  ASSERT_NE(block, std::string::npos);
  std::set<std::string> listed;
  std::istringstream lines(help.output.substr(block));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("  --", 0), 0u) << line;
    // The option's name ends before its argument: " FILE", "[=D]".
    listed.insert(line.substr(2, line.find_first_of(" [", 2) - 2));
  }
  EXPECT_EQ(listed, documented);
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

// Every figure the summary of a JSON report holds is named in the page's
// JSON REPORT section and in the README's JSON report section, so that a new
// figure cannot arrive undocumented.
TEST_F(ManPage, NamesEveryFigureOfTheJsonSummary) {
  const TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("wall2", 16, 16, 1)}));
  const RunResult result = run_program({"--json", "-a", "-p", "a.wad"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  const nlohmann::json summary = nlohmann::json::parse(result.output).at("summary");
  ASSERT_GE(summary.size(), 10u);

  const std::string page_json = section(page_, ".SH JSON REPORT", ".SH ");
  const std::string readme_json = section(read_text(TWINEX_README), "## JSON report", "## ");
  ASSERT_FALSE(page_json.empty());
  ASSERT_FALSE(readme_json.empty());
  for (const auto& figure : summary.items()) {
    const std::string key = figure.key();
    SCOPED_TRACE(key);
    // As the page spells a key in bold: ".B key", ".BR key ," or ".BR key ."
    std::string spelled;
    for (const char c : key) spelled += c == '-' ? std::string("\\-") : std::string(1, c);
    const bool on_page = page_json.find(".B " + spelled + "\n") != std::string::npos ||
                         page_json.find(".BR " + spelled + " ") != std::string::npos;
    EXPECT_TRUE(on_page);
    EXPECT_NE(readme_json.find("`" + key + "`"), std::string::npos);
  }
}

// What `gzip -dc` makes of the file at `path`.
std::string gunzip(const fs::path& path) {
  const std::string gzip = find_in_path("gzip");
  if (gzip.empty()) return "";
  const RunResult result = run_program({"-dc", path.string()}, ".", gzip);
  return result.status == 0 ? result.output : "";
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

  // The pages and the changelog are compressed as Debian wants them: the
  // highest compression (XFL 2, the header's ninth byte) and no time stamp
  // (bytes 5 to 8), so that a build gives the same bytes every time.
  if (find_in_path("gzip").empty()) GTEST_SKIP() << "gzip is not installed";
  for (const char* compressed : {"share/man/man1/twinex.1.gz", "share/man/man1/twinexr.1.gz",
                                 "share/doc/twinex/changelog.gz"}) {
    SCOPED_TRACE(compressed);
    const fs::path path = root / compressed;
    ASSERT_TRUE(fs::is_regular_file(path));
    const std::string bytes = read_text(path);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
    EXPECT_EQ(bytes[8], '\x02');
  }
  EXPECT_TRUE(fs::is_symlink(root / "share/man/man1/twinexr.1.gz"));
  EXPECT_EQ(gunzip(root / "share/man/man1/twinex.1.gz"), page_);
  EXPECT_EQ(gunzip(root / "share/doc/twinex/changelog.gz").rfind("twinex (", 0), 0u);

  // The copyright file holds both licences whole, each line indented by
  // one space and an empty line as " .".
  const std::string copyright = read_text(root / "share/doc/twinex/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  for (const char* licence : {TWINEX_LICENSE, TWINEX_PALETTE_LICENSE}) {
    SCOPED_TRACE(licence);
    const std::vector<std::string> lines = licence_lines(read_text(licence));
    ASSERT_GE(lines.size(), 10u);
    std::string paragraph;
    for (const std::string& line : lines) paragraph += line.empty() ? " .\n" : " " + line + "\n";
    EXPECT_NE(copyright.find(paragraph), std::string::npos) << copyright;
  }

  const TempDir cwd;
  const RunResult version = run_program({"--version"}, cwd.path(), (root / "bin/twinexr").string());
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("\r\nReal mode version\r\n"), std::string::npos) << version.output;
}

}  // namespace
}  // namespace twinex
