// The command line as a user types it: option letters and prefixes, the
// usage text, --version, "--", the checks that refuse a command line, and
// how the exit status and standard output end a run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using report::kLongOptionsBlock;
using report::kUsage;

// The one archive of these runs: a.wad, one 16 x 16 texture.
ArchiveSpec small_archive() { return make_archive({make_texture("wall1", 16, 16, 1)}); }

// The size is 12 bytes of header, 380 of texture and 32 of directory, 424 in all; the last
// argument is the directory's 32 bytes for its single entry.
std::string listing_of_a() { return report::listing_line("a.wad", 424, 1, 32); }

// What follows the banner when -l is in force: the listing and its summary, with no comparison
// steps. The last summary figure is 32768 in each listing run here, even when no archive matches.
std::string listing_run_of_a() {
  return listing_of_a() + report::listing_summary({1, 424, 1, 0, 32768});
}

// What follows the banner without -l. A single texture has no partner, so the second step is
// announced with 0 pairs.
std::string full_run_of_a() {
  return listing_of_a() + report::compare_header(1) + report::second_step(0) +
         report::search_summary({1, 424, 1, 0, report::search_memory(1, false)});
}

// Runs the program with its standard output on `stdout_fd`.
RunResult run_with_stdout(const std::vector<std::string>& arguments, const std::string& cwd,
                          int stdout_fd) {
  ChildOptions options;
  // The descriptor still belongs to the caller, and both users below close it after the run.
  options.stdout_fd = stdout_fd;
  return run_child(arguments, cwd, options);
}

// One command line with its full outcome. The title serves only to name the case when a check
// fails.
struct CommandCase {
  const char* title;
  std::vector<std::string> arguments;
  std::string expected;  // everything after the banner
  int status;
};

// Runs every case in a directory that holds a.wad and, for "--", a copy
// named "-l".
void run_command_cases(const std::vector<CommandCase>& cases) {
  // All cases share this directory, so a case must not change or add files in it, or later cases
  // would see the difference.
  TempDir dir;
  dir.write_wad("a.wad", small_archive());
  // This name lets a case show that "-l" after "--" is opened as a file. It does not end in
  // ".wad", so patterns such as "missing*.wad" cannot pick it up.
  dir.write_wad("-l", small_archive());
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.title);
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.expected);
    EXPECT_EQ(result.status, c.status);
    // Refusals and unknown options are told on standard output as part of the report, so standard
    // error must stay empty even when the status is 1.
    EXPECT_EQ(result.errors, "");
  }
}

// A refused command line ends with status 1, a request for the usage text with 0. Options are
// taken from left to right and "-?" stops there, so in "-A a.wad -x -i -? -B" the -A is reported,
// but neither the clash of -x and -i nor the -B is.
TEST(CommandLineRun, RefusedCommandLinesAndUsage) {
  const std::string usage(kUsage);
  const std::string long_usage = usage + std::string(kLongOptionsBlock);
  // Order matters in several cases. An option that takes a value swallows the next argument
  // whatever it looks like, so "--html --help -l" prints no usage and lacks a file name. The clash
  // of -x and -i is told before a missing file name, and of two faulty values only the first is
  // told. A lone "-" or "/" counts as an unknown option with an empty letter.
  run_command_cases({
      {"no argument at all", {}, "No parameters given\r\n", 1},
      {"options only", {"-l", "-w"}, "No filename given\r\n", 1},
      {"-x with -i is refused before any archive is touched",
       {"-x", "-i", "a.wad"},
       "-x and -i together doesn't make sense.\r\n",
       1},
      {"-x with -i is tested before the missing file name", {"-x", "-i"},
       "-x and -i together doesn't make sense.\r\n", 1},
      {"-?", {"-?"}, usage, 0},
      {"/?", {"/?"}, usage, 0},
      {"--help: the usage text, then the long options", {"--help"}, long_usage, 0},
      {"characters after ? are ignored", {"-?x"}, usage, 0},
      {"-? ends the option pass; earlier options have had their say",
       {"-A", "a.wad", "-x", "-i", "-?", "-B"},
       "Unknown option :-A\r\n" + usage,
       0},
      {"--help after an unknown option", {"/q", "--help", "-x", "-i"},
       "Unknown option :-q\r\n" + long_usage, 0},
      {"--help as the argument of --html is a file name", {"--html", "--help", "-l"},
       "No filename given\r\n", 1},
      {"--html without its file name", {"a.wad", "--html"}, "No filename given for --html\r\n", 1},
      {"--html= with an empty name", {"a.wad", "--html="}, "No filename given for --html\r\n",
       1},
      {"--palette without its file name", {"a.wad", "--palette"},
       "No filename given for --palette\r\n", 1},
      {"--html-sets without its number", {"a.wad", "--html-sets"},
       "No number given for --html-sets\r\n", 1},
      {"--html-sets with a word", {"--html-sets", "ten", "a.wad"},
       "Bad number for --html-sets: \"ten\"\r\n", 1},
      {"--html-sets with a sign", {"--html-sets=-1", "a.wad"},
       "Bad number for --html-sets: \"-1\"\r\n", 1},
      {"--html-sets beyond any count", {"--html-sets", "99999999999999999999999", "a.wad"},
       "Bad number for --html-sets: \"99999999999999999999999\"\r\n", 1},
      {"the first refusal is the one told", {"--html-sets", "x", "a.wad", "--html"},
       "Bad number for --html-sets: \"x\"\r\n", 1},
      {"- and / alone are neither options nor files",
       {"-l", "-", "/"},
       "Unknown option :-\r\nUnknown option :-\r\nNo filename given\r\n",
       1},
      {"-- alone is no file argument", {"--"}, "No filename given\r\n", 1},
      {"-u with a name but no file argument", {"-ufoo.wad"}, "No filename given\r\n", 1},
      {"a bare -u and no file argument", {"-u"}, "No filename given\r\n", 1},
      {"a name that names no archive", {"missing.wad"}, "Error opening file \"missing.wad\"!\r\n",
       1},
  });
}

// Unknown options are reported and the run goes on with status 0. Options also take effect after a
// file argument, and "--" turns everything behind it into file arguments.
TEST(CommandLineRun, OptionLettersPrefixesAndFileArguments) {
  // Some cases prove more than their title. If the "x" in "-lx" counted, the -i beside it would
  // cause a refusal. If the bare -u did not clear "-ubase.wad", the run would fail, as no base.wad
  // exists. "--foo" is reported by its second dash, as if that were the option letter. A plain
  // name that is missing ends with status 1, but a pattern without matches gives an all-zero
  // summary and status 0.
  run_command_cases({
      {"unknown letters, either prefix, any case, go on",
       {"-A", "/q", "-L", "a.wad", "-l"},
       "Unknown option :-A\r\nUnknown option :-q\r\nUnknown option :-L\r\n" + listing_run_of_a(),
       0},
      {"an unknown long option", {"--foo", "-l", "a.wad"},
       "Unknown option :--\r\n" + listing_run_of_a(), 0},
      {"- alone next to a file", {"-", "a.wad"}, "Unknown option :-\r\n" + full_run_of_a(), 0},
      {"-lx sets only -l", {"-lx", "-i", "a.wad"}, listing_run_of_a(), 0},
      {"/l is an option", {"/l", "a.wad"}, listing_run_of_a(), 0},
      {"/lx is a file argument, not an option", {"-l", "/lx"}, "Error opening file \"/lx\"!\r\n", 1},
      {"-- ends the options", {"-l", "--", "-l"},
       report::listing_line("-l", 424, 1, 32) + report::listing_summary({1, 424, 1, 0, 32768}), 0},
      {"a second -- is a file argument", {"-l", "--", "--"}, "Error opening file \"--\"!\r\n", 1},
      {"an -i after -- is a file argument, not the partner of -x", {"-x", "--", "-i"},
       "Error opening file \"-i\"!\r\n", 1},
      {"-- makes --version a file argument", {"--", "--version"},
       "Error opening file \"--version\"!\r\n", 1},
      {"-- makes -? a pattern", {"-l", "--", "-?", "a.wad"},
       // "-?" matches "-l": two characters, the first a dash.
       report::listing_line("-l", 424, 1, 32) + listing_of_a() +
           report::listing_summary({2, 848, 2, 0, 32768}),
       0},
      {"a bare -u clears an earlier -u", {"-ubase.wad", "-u", "a.wad"}, full_run_of_a(), 0},
      {"a pattern that matches nothing writes nothing", {"-l", "missing*.wad"},
       report::listing_summary({0, 0, 0, 0, 32768}), 0},
      {"an option given twice", {"-l", "a.wad", "-l"}, listing_run_of_a(), 0},
      {"a complete run", {"a.wad"}, full_run_of_a(), 0},
  });
}

// A path starting with "/" shares its first character with the "/l" style of option, and must
// still be taken as a file.
TEST(CommandLineRun, AbsolutePathIsAFileArgument) {
  TempDir dir;
  const std::string path = dir.write_wad("a.wad", small_archive());
  // From "/" a bare "a.wad" would not lead to the archive, so the full path has to be used; the
  // listing still shows only the last component.
  const RunResult result = run_program({"-l", path}, "/");
  EXPECT_EQ(mask_elapsed(result.output), banner() + listing_run_of_a());
  EXPECT_EQ(result.status, 0);
}

// --version wins from any position before "--". It also silences the complaint about -A and the
// usage text of an earlier "-?", so it has to be noticed before the other options act.
TEST(CommandLineRun, VersionEndsTheRunAfterTheBanner) {
  TempDir dir;
  dir.write_wad("a.wad", small_archive());
  const std::vector<std::vector<std::string>> argument_lists = {
      {"--version"},
      {"-A", "-x", "-i", "--version", "-?"},
      {"-?", "--version"},
      {"a.wad", "-l", "--version"},
      {"-", "--version", "--"},
  };
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE(arguments.front());
    const RunResult result = run_program(arguments, dir.path());
    // No masking is needed: the run stops at the banner and prints no elapsed time.
    EXPECT_EQ(result.output, banner());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
  }
}

TEST(CommandLineRun, RealModeBuildDiffersOnlyInTheBannersLastLine) {
  TempDir dir;
  const RunResult result = run_program({"-?"}, dir.path(), TWINEXR_BINARY);
  std::string expected = banner();
  // 22 is the length of "Protected mode version". If the banner lost that text, find would return
  // npos and replace would throw, failing the test.
  expected.replace(expected.find("Protected mode version"), 22, "Real mode version");
  EXPECT_EQ(result.output, expected + std::string(kUsage));
  EXPECT_EQ(result.status, 0);
}

TEST(CommandLineRun, FailedWriteToStandardOutputEndsWithStatusOne) {
  TempDir dir;
  dir.write_wad("a.wad", small_archive());
  {
    SCOPED_TRACE("a full device");
    // On Linux /dev/full opens normally and fails each write with ENOSPC, so the fault appears
    // only when the report is written.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const RunResult result = run_with_stdout({"-l", "a.wad"}, dir.path(), full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "twinex: cannot write the report: No space left on device\n");
    ::close(full);
  }
  {
    SCOPED_TRACE("a pipe nobody reads");
    // The read end must be closed before the program starts; while it is open, a short report
    // would fit into the pipe buffer and the write would succeed.
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ::close(out_pipe[0]);
    const RunResult result = run_with_stdout({"a.wad"}, dir.path(), out_pipe[1]);
    EXPECT_EQ(result.status, 1);
    // Unlike the full device, a reader that has gone away gets no message; only the status tells
    // of it.
    EXPECT_EQ(result.errors, "");
    ::close(out_pipe[1]);
  }
}

}  // namespace
}  // namespace twinex::testing
