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

}  // namespace
}  // namespace twinex
