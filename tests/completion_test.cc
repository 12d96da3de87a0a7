// The bash completion of completion/twinex.bash: the completion function is
// called the way bash calls it, with COMP_WORDS and COMP_CWORD set, in a
// directory of archives and other files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/man_page.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

using testing::run_program;
using testing::RunResult;
using testing::TempDir;

namespace fs = std::filesystem;

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    bash_ = testing::find_in_path("bash");
    if (bash_.empty()) GTEST_SKIP() << "bash is not installed";
    for (const char* name :
         {"base.wad", "Metal.WAD", "notes.txt", ".hidden.wad", "-old.wad", "my file.wad"}) {
      dir_.write_bytes(name, {});
    }
    dir_.write_bytes("maps/inner.wad", {});
  }

  // The completions bash would offer for the last of `words`, sorted.
  std::vector<std::string> complete(const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {
        "-c",
        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _twinex;"
        " printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", TWINEX_COMPLETION};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const RunResult result = run_program(arguments, dir_.path(), bash_);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    std::vector<std::string> offered;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty()) offered.push_back(line);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  std::string bash_;
  TempDir dir_;
};

TEST_F(Completion, OffersExactlyTheDocumentedOptions) {
  const std::set<std::string> documented =
      testing::documented_options(testing::read_text(TWINEX_MAN_PAGE));
  ASSERT_FALSE(documented.empty());
  const std::vector<std::string> offered = complete({"twinex", "-"});
  EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), documented);
}

TEST_F(Completion, CompletesWordsByKind) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> expected;  // sorted
  };
  const Case cases[] = {
      {{"twinex", "--f"}, {"--fail-on-dupes", "--first-wins"}},
      {{"twinex", "-l", "-u"},
       {"-u-old.wad", "-uMetal.WAD", "-ubase.wad", "-umaps/", "-umy\\ file.wad"}},
      // Archives in any letter case and directories; no other files, no
      // hidden ones, and none that would be read as an option.
      {{"twinex", ""}, {"Metal.WAD", "base.wad", "maps", "my file.wad"}},
      {{"twinex", "-a", "m"}, {"maps", "my file.wad"}},
      {{"twinex", ".h"}, {".hidden.wad"}},
      {{"twinex", "maps/"}, {"maps/inner.wad"}},
      // The status archive is written directly behind -u.
      {{"twinex", "-ub"}, {"-ubase.wad"}},
      {{"twinex", "-umaps/"}, {"-umaps/inner.wad"}},
      // After "--" every word is a file argument.
      {{"twinex", "-a", "--", "-"}, {"-old.wad"}},
      // The page and the palette may be any file; a number is not completed.
      {{"twinex", "--html", "n"}, {"notes.txt"}},
      {{"twinex", "base.wad", "--palette", ""},
       {"-old.wad", "Metal.WAD", "base.wad", "maps", "my file.wad", "notes.txt"}},
      {{"twinex", "--html-sets", ""}, {}},
      {{"twinex", "--", "--html", "n"}, {}},
      {{"twinex", "--ht"}, {"--html", "--html-sets"}},
      // The merged archive may be any file too, also one not named .wad yet.
      {{"twinex", "--merge", "n"}, {"notes.txt"}},
      {{"twinex", "--se"}, {"--sets"}},
      {{"twinex", "--", "x.wad", ""}, {"-old.wad", "Metal.WAD", "base.wad", "maps", "my file.wad"}},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    EXPECT_EQ(complete(c.words), c.expected);
  }
}

TEST_F(Completion, IsRegisteredForBothPrograms) {
  const RunResult result = run_program(
      {"-c", "source \"$1\" && complete -p twinex twinexr", "bash", TWINEX_COMPLETION},
      dir_.path(), bash_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "complete -F _twinex twinex\ncomplete -F _twinex twinexr\n");
}

}  // namespace
}  // namespace twinex
