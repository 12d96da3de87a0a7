// The wildcard matcher and the directory search that expands a pattern.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.wad", "base.wad", true},
      {"*.wad", "BASE.WAD", true},
      {"*.WAD", "base.wad", true},
      {"*.wad", "base.wadx", false},
      {"*.wad", ".wad", true},  // the empty run
      {"*wad", "wadwad", true},
      {"*", "", true},
      {"*", "a.b.c", true},  // dots included
      {"**", "x", true},
      {"*.*", "noext", false},
      {"*.*", "a.", true},
      {"a*", "a", true},
      {"*a", "bbb", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*c", "abcbc", true},  // the "*" must take "bcb", not "b"
      {"*aab", "aaaab", true},
      {"?.wad", "a.wad", true},
      {"?.wad", ".wad", false},  // "?" is exactly one character
      {"?.wad", "ab.wad", false},
      {"b?se", "BASE", true},
      {"????", "abc", false},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"[ab].wad", "a.wad", false},  // brackets are plain characters
      {"[ab].wad", "[AB].WAD", true},
      // Only A to Z fold: "@" and "`", "[" and "{", 0xC4 and 0xE4 differ by
      // 32 as well.
      {"@", "`", false},
      {"[", "{", false},
      {"wall\xC4", "WALL\xE4", false},
      {"wall\xC4", "WALL\xC4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches);
  }
}

class DirectorySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.wad", "A.wad", "C.WAD", "a.wad", ".hidden.wad", "notes.txt",
                             "\xC3\xA9.wad", "Z.wad"}) {
      dir_.write_bytes(name, {1});
    }
    fs::create_directory(dir_.file("sub.wad"));
    ASSERT_EQ(::mkfifo(dir_.file("fifo.wad").c_str(), 0644), 0);
    fs::create_symlink("nowhere", dir_.file("dangling.wad"));
    fs::create_symlink("b.wad", dir_.file("link.wad"));
    fs::create_symlink("sub.wad", dir_.file("dirlink.wad"));
  }

  // The matches of `last` in the fixture directory, each without the
  // directory part that every match carries.
  std::vector<std::string> search(const std::string& last) const {
    const std::string prefix = dir_.path() + "/";
    std::vector<std::string> names;
    for (const std::string& match : search_directory(prefix + last)) {
      EXPECT_EQ(match.substr(0, prefix.size()), prefix);
      names.push_back(match.substr(prefix.size()));
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(DirectorySearch, WildcardsYieldOrdinaryFilesInByteOrder) {
  using Names = std::vector<std::string>;
  // Upper case before lower case, bytes above 127 last; directories, the
  // FIFO, the dangling link and the link to a directory never match; the
  // link to a file does.
  EXPECT_EQ(search("*.wad"), (Names{"A.wad", "C.WAD", "Z.wad", "a.wad", "b.wad", "link.wad",
                                    "\xC3\xA9.wad"}));
  EXPECT_EQ(search("*.WAD"), search("*.wad"));
  EXPECT_EQ(search("?.wad"), (Names{"A.wad", "C.WAD", "Z.wad", "a.wad", "b.wad"}));
  EXPECT_EQ(search("*"), (Names{"A.wad", "C.WAD", "Z.wad", "a.wad", "b.wad", "link.wad",
                                "notes.txt", "\xC3\xA9.wad"}));
}

TEST_F(DirectorySearch, HiddenNamesOnlyForAPatternWithALeadingDot) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(search(".*"), Names{".hidden.wad"});
  EXPECT_EQ(search(".HIDDEN.*"), Names{".hidden.wad"});
  EXPECT_EQ(search(".hidden.wad"), Names{".hidden.wad"});
  EXPECT_EQ(search("*hidden*"), Names{});
}

TEST_F(DirectorySearch, NameWithoutWildcardsMatchesAtMostOneEntry) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* typed;
    Names found;
  };
  const Case cases[] = {
      {"a.wad", {"a.wad"}},  // the exact spelling, although "A.wad" sorts first
      {"A.wad", {"A.wad"}},
      {"A.WAD", {"A.wad"}},  // no exact spelling: the first variant in byte order
      {"c.wad", {"C.WAD"}},
      {"B.WAD", {"b.wad"}},
      {"LINK.wad", {"link.wad"}},
      {"sub.wad", {}},
      {"fifo.wad", {}},
      {"dangling.wad", {}},
      {"dirlink.wad", {}},
      {"missing.wad", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(search(c.typed), c.found);
  }
}

TEST_F(DirectorySearch, DirectoryPartIsKeptAsTyped) {
  const std::string typed = dir_.path() + "//./";
  EXPECT_EQ(search_directory(typed + "?.WAD").front(), typed + "A.wad");
  EXPECT_EQ(search_directory(typed + "b.WAD"), std::vector<std::string>{typed + "b.wad"});
  EXPECT_TRUE(search_directory(dir_.path() + "/missing/*.wad").empty());
  EXPECT_TRUE(search_directory(dir_.path() + "/notes.txt/*").empty());
  // Wildcards in the directory part are not expanded.
  EXPECT_TRUE(search_directory(dir_.path() + "/su?.wad/*").empty());
  EXPECT_TRUE(search_directory(dir_.path() + "/").empty());
}

// A tree walked by a directory argument: the whole paths below it in byte
// order, hidden entries and links to directories left out, links to files
// followed, the endings of the kinds the run reads in any letter case.
TEST(DirectoryWalk, WholePathsInByteOrder) {
  const TempDir dir;
  const std::string root = dir.path() + "/game";
  for (const char* sub : {"", "/a", "/a/deep", "/.hidden", "/maps", "/other"}) {
    fs::create_directory(root + sub);
  }
  for (const char* name : {"a-b.wad", "a.wad", "a/x.wad", "a/deep/y.WAD", ".h.wad",
                           ".hidden/z.wad", "maps/e1m1.BSP", "maps/notes.txt", "pak0.pak",
                           "other/o.wad"}) {
    dir.write_bytes("game/" + std::string(name), {1});
  }
  fs::create_directory_symlink(root + "/other", root + "/b-link");
  fs::create_symlink(root + "/a.wad", root + "/c-link.wad");
  fs::create_directory_symlink(root, root + "/a/loop");

  struct Case {
    const char* what;
    DirectoryOptions options;
    std::vector<std::string> below;
  };
  const Case cases[] = {
      {"archives of the directory alone", {false, false}, {"a-b.wad", "a.wad", "c-link.wad"}},
      {"with the other kinds", {true, false}, {"a-b.wad", "a.wad", "c-link.wad", "pak0.pak"}},
      {"the whole tree",
       {false, true},
       {"a-b.wad", "a.wad", "a/deep/y.WAD", "a/x.wad", "c-link.wad", "other/o.wad"}},
      {"the whole tree with the other kinds",
       {true, true},
       {"a-b.wad", "a.wad", "a/deep/y.WAD", "a/x.wad", "c-link.wad", "maps/e1m1.BSP",
        "other/o.wad", "pak0.pak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const std::string& name : c.below) expected.push_back(root + "/" + name);
    const ArgumentMatches found = expand_file_argument(root, c.options);
    EXPECT_EQ(found.matches, expected);
    EXPECT_EQ(found.walked, c.options.recursive);
    EXPECT_FALSE(found.names_nothing);
  }
  // An argument that is itself a link to a directory is walked.
  const ArgumentMatches linked = expand_file_argument(root + "/b-link", {false, true});
  EXPECT_EQ(linked.matches, std::vector<std::string>{root + "/b-link/o.wad"});
  // Patterns still match in one directory.
  EXPECT_EQ(expand_file_argument(root + "/*.wad", {true, true}).matches,
            (std::vector<std::string>{root + "/a-b.wad", root + "/a.wad", root + "/c-link.wad"}));
}

}  // namespace
}  // namespace twinex
