// How archive names reach the loader and the report: patterns with a
// directory part, letter case, entries that are not ordinary files, one
// file under several names, long names, and names holding control bytes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/report_lines.h"
#include "support/terminal.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

// Changes only the bytes A to Z, so control bytes and non-ASCII bytes pass through whatever the
// locale. The tests use it to build the directory part that a message should show.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The directory holds eight entries, of which three must be found, whether the pattern ends in
// ".WAD" or ".wad".
TEST(ArchiveNames, PatternWithDirectoryPartAndMixedCase) {
  TempDir dir;
  dir.write_wad("Wads/Base.WAD", one_texture("b1", 1));
  dir.write_wad("Wads/extra.wad", one_texture("e1", 2));
  dir.write_wad("Wads/Empty.Wad", make_archive({}));
  // None of these is a match for "*.wad".
  dir.write_wad("Wads/notes.txt", one_texture("n1", 3));
  dir.write_wad("Wads/.hidden.wad", one_texture("h1", 4));
  // create_directory makes only the last component, so "Wads" has to exist already from the writes
  // above.
  fs::create_directory(dir.file("Wads/dir.wad"));
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the run.
  ASSERT_EQ(::mkfifo(dir.file("Wads/pipe.wad").c_str(), 0644), 0);
  fs::create_symlink("nowhere", dir.file("Wads/gone.wad"));

  // Matches in byte order ("B" < "E" < "e"), each opened under its own
  // spelling, labelled by its last component, named in full elsewhere.
  auto expected = [](const std::string& shown_directory) {
    // The 424 bytes are a 12-byte header, 380 bytes of texture and one 32-byte directory entry;
    // the empty archive is the header alone. The total is therefore 424 + 12 + 424 = 860, with two
    // textures and one complaint. The complaint follows directly after the listing line of its own
    // archive.
    return report::listing_line("base.wad", 424, 1, 32) +
           report::listing_line("empty.wad", 12, 0, 0) + "Error in file " + shown_directory +
           "empty.wad: No entries. WAD2 file is empty.\r\n" +
           report::listing_line("extra.wad", 424, 1, 32) + report::compare_header(2) +
           report::second_step(0) +
           report::search_summary({3, 860, 2, 1, report::search_memory(2, false)});
  };
  {
    SCOPED_TRACE("relative directory part");
    // The directory is "Wads" on disk but the message must say "wads/": lower-casing applies to
    // what is shown, not to what is opened.
    const RunResult result = run_program({"-w", "Wads/*.WAD"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + expected("wads/"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
  }
  {
    SCOPED_TRACE("absolute directory part");
    // Running in "/" leaves the absolute path as the only way to the archives.
    const RunResult result = run_program({"-w", dir.path() + "/Wads/*.wad"}, "/");
    // The message shows the whole path, so capitals in the temporary directory's own name are
    // lower-cased too.
    EXPECT_EQ(mask_elapsed(result.output), banner() + expected(ascii_lower(dir.path()) + "/wads/"));
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("hidden names need a pattern that starts with a dot");
    // ".*" also fits the names "." and "..", yet the report must hold a single listing line.
    const RunResult result = run_program({"-l", "Wads/.*"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + report::listing_line(".hidden.wad", 424, 1, 32) +
                  report::listing_summary({1, 424, 1, 0, 32768}));
  }
}

TEST(ArchiveNames, OneFileUnderSeveralNamesIsLoadedOnce) {
  TempDir dir;
  dir.write_wad("a.wad", one_texture("a1", 1));
  fs::create_symlink("a.wad", dir.file("link.wad"));
  fs::create_hard_link(dir.file("a.wad"), dir.file("hard.wad"));
  // On a case-sensitive file system "./A.WAD" has no exact match and has to fall back to a.wad.
  // The pattern at the end then finds all three names again.
  const std::vector<std::string> arguments = {"a.wad", "./A.WAD", "link.wad", "hard.wad", "*.wad"};
  {
    SCOPED_TRACE("catalogued once");
    const RunResult result = run_program(arguments, dir.path());
    // The hard link shares neither its name nor a link target with a.wad, so repeats have to be
    // recognised by the file itself, not by its path. The first name given supplies the label.
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + report::listing_line("a.wad", 424, 1, 32) + report::compare_header(1) +
                  report::second_step(0) +
                  report::search_summary({1, 424, 1, 0, report::search_memory(1, false)}));
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("listing only: nothing is catalogued, every name is listed");
    std::vector<std::string> listing_arguments = arguments;
    listing_arguments.insert(listing_arguments.begin(), "-l");
    const RunResult result = run_program(listing_arguments, dir.path());
    std::string expected;
    // The first four labels follow the arguments as typed, with "./A.WAD" shown as "a.wad"; the
    // last three come from the pattern, in byte order.
    for (const char* label : {"a.wad", "a.wad", "link.wad", "hard.wad", "a.wad", "hard.wad",
                              "link.wad"}) {
      expected += report::listing_line(label, 424, 1, 32);
    }
    // Without the catalogue each listing counts again, so the totals are seven archives, seven
    // textures and 7 * 424 = 2968 bytes.
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + expected + report::listing_summary({7, 7 * 424, 7, 0, 32768}));
  }
}

// This needs a file system that keeps B.WAD and b.wad apart. Both get the label "b.wad", so the
// texture names printed under -t are what tells the two files apart in the report.
TEST(ArchiveNames, DistinctFilesWithEqualLowerCaseNamesAreBothLoaded) {
  TempDir dir;
  dir.write_wad("case/B.WAD", one_texture("upper", 1));
  dir.write_wad("case/b.wad", one_texture("lower", 2));
  // "case/B.wad" names B.WAD (the first case variant in byte order), which
  // is loaded already.
  const RunResult result = run_program({"-t", "case/*.wad", "case/B.wad"}, dir.path());
  // The third argument adds no listing line and no bytes: 2 * 424 = 848.
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + report::listing_line("b.wad", 424, 1, 32) +
                report::texture_line(1, "b.wad", "upper", 16, 16, 380) +
                report::listing_line("b.wad", 424, 1, 32) +
                report::texture_line(1, "b.wad", "lower", 16, 16, 380) + report::compare_header(2) +
                report::second_step(0) +
                report::search_summary({2, 848, 2, 0, report::search_memory(2, false)}));
  EXPECT_EQ(result.status, 0);
}

TEST(ArchiveNames, LongNamesAreUsedWhole) {
  TempDir dir;
  // The parts come to 95 + 98 + 97 = 290 characters, but each single component stays under the
  // usual limit of 255, so the file system accepts them.
  const std::string directory = "Long_Directory_" + std::string(80, 'D') + "/Second_" +
                                std::string(90, 'E') + "/Third_" + std::string(90, 'F');
  dir.write_wad(directory + "/Empty_Archive_Name.wad", make_archive({}));
  // The pattern and the name are longer than 255 characters, and so is the
  // message; the label keeps its 12.
  const RunResult result =
      run_program({"-l", "-w", directory + "/Empty_Archive_Name.WAD"}, dir.path());
  // The empty archive counts as one complaint in the summary, yet the exit status stays 0.
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + report::listing_line("empty_archiv", 12, 0, 0) + "Error in file " +
                ascii_lower(directory) + "/empty_archive_name.wad: No entries. WAD2 file is empty.\r\n" +
                report::listing_summary({1, 12, 0, 1, 32768}));
  EXPECT_EQ(result.status, 0);
}

TEST(ArchiveNames, StatusArchiveMustBeAnOrdinaryFile) {
  TempDir dir;
  // This archive is sound, so only the name given with -u can end the run.
  dir.write_wad("a.wad", one_texture("a1", 1));
  fs::create_directory(dir.file("Sub"));
  ASSERT_EQ(::mkfifo(dir.file("Pipe.wad").c_str(), 0644), 0);
  struct Case {
    // The heading repeats this spelling unchanged, while the error message shows the lower-cased
    // one below.
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {{"Sub", "sub"}, {"Pipe.wad", "pipe.wad"}, {"None.WAD", "none.wad"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A FIFO is refused without being opened for a read that would wait.
    const RunResult result = run_program({"-u" + std::string(c.typed), "a.wad"}, dir.path());
    // Compared whole: no listing line for a.wad may appear, so the refusal has to come before any
    // archive is loaded.
    EXPECT_EQ(result.output, banner() + "Getting status for wad:" + c.typed + "\r\n" +
                                 "Error opening file \"" + c.shown + "\"!\r\n");
    EXPECT_EQ(result.status, 1);
  }
}

// Control bytes in names are written as they are to anything but a
// terminal; on a terminal each is shown as "?". The report's own CR LF stay.
TEST(ArchiveNames, ControlBytesInNames) {
  TempDir dir;
  // "[" is not a hexadecimal digit, so it ends the \x escape here and in the texture name.
  const std::string archive = "E\x1b[1m.wad";
  const std::string texture = "a\x1b[2Jb\x07";
  dir.write_wad(archive, one_texture(texture.c_str(), 1));
  const std::vector<std::string> arguments = {"-\x1b", "-t", archive};
  auto expected = [](const std::string& letter, const std::string& label,
                     const std::string& name) {
    return banner() + "Unknown option :-" + letter + "\r\n" +
           report::listing_line(label, 424, 1, 32) +
           report::texture_line(1, label, name, 16, 16, 380) + report::compare_header(1) +
           report::second_step(0) +
           report::search_summary({1, 424, 1, 0, report::search_memory(1, false)});
  };
  {
    SCOPED_TRACE("to a pipe");
    const RunResult result = run_program(arguments, dir.path());
    // The archive label loses its capital "E", but the texture name keeps its "J": only archive
    // names are lower-cased.
    EXPECT_EQ(mask_elapsed(result.output), expected("\x1b", "e\x1b[1m.wad", texture));
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("to a terminal");
    const RunResult shown = run_on_terminal(arguments, dir.path());
    // The pipe half has already been checked, so the skip drops only the terminal half.
    if (shown.status == kNoTerminal) GTEST_SKIP() << "no pseudo-terminal available";
    EXPECT_FALSE(shown.timed_out);
    // One control byte becomes one "?", and the printable rest of the sequence stays.
    EXPECT_EQ(mask_elapsed(shown.output), expected("?", "e?[1m.wad", "a?[2Jb?"));
    EXPECT_EQ(shown.status, 0);
  }
}

}  // namespace
}  // namespace twinex::testing
