// Faults a user meets, run through the built program: what the file system,
// the output and the clock can do to a run. Each case has one defined
// outcome: a complete report, or a clear message and status 1; never a
// crash, a hang or a changed archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/report_lines.h"
#include "support/snapshot.h"
#include "support/terminal.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

// --- Fixtures ---

std::string listing_of(const std::string& label) { return report::listing_line(label, 424, 1, 32); }

// The report of a complete run over a.wad alone.
std::string run_of_a() {
  return banner() + listing_of("a.wad") + report::compare_header(1) + report::second_step(0) +
         report::search_summary({1, 424, 1, 0, report::search_memory(1, false)});
}

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }

// Copies of one 16 x 16 texture, t00 to t79: 80 x 79 / 2 candidate pairs,
// whose "Similar:" lines under -s fill more than the 64 KiB that the
// program collects before its first write.
constexpr int kCopies = 80;
constexpr int kCopyPairs = kCopies * (kCopies - 1) / 2;

ArchiveSpec copies_archive(bool distinct) {
  std::vector<TextureSpec> textures;
  for (int k = 0; k < kCopies; ++k) {
    const std::string name = std::string("t") + static_cast<char>('0' + k / 10) + static_cast<char>('0' + k % 10);
    textures.push_back(make_texture(name, 16, 16, distinct ? 100 + static_cast<uint64_t>(k) : 7));
  }
  return make_archive(textures);
}

// --- The directory search meets what is not an ordinary file ---

// A pattern passes over directories, FIFOs and dangling links without a
// word (and without blocking on the FIFO), and over a second link to a file
// already loaded. Named on their own, the FIFO and the dangling link are
// refused unopened, and the directory stands for the (no) archives in it.
TEST(Faults, PatternMatchesWhatIsNotAnOrdinaryFile) {
  TempDir dir;
  dir.write_wad("a.wad", one_texture("wall1", 1));
  fs::create_directory(dir.file("b.wad"));
  make_fifo(dir.file("c.wad"));
  fs::create_symlink("missing.wad", dir.file("d.wad"));
  fs::create_symlink("a.wad", dir.file("e.wad"));
  const FileSnapshot before = snapshot_files(dir.path());

  const RunResult all = run_child({"*.wad"}, dir.path());
  EXPECT_FALSE(all.timed_out);
  EXPECT_EQ(mask_elapsed(all.output), run_of_a());
  EXPECT_EQ(all.errors, "");
  EXPECT_EQ(all.status, 0);

  const std::pair<const char*, const char*> alone_cases[] = {
      {"b.wad", "Error: No specified wadfiles found.\r\n"},
      {"c.wad", "Error opening file \"c.wad\"!\r\n"},
      {"d.wad", "Error opening file \"d.wad\"!\r\n"},
  };
  for (const auto& [name, message] : alone_cases) {
    SCOPED_TRACE(name);
    const RunResult alone = run_child({name}, dir.path());
    EXPECT_FALSE(alone.timed_out);
    EXPECT_EQ(alone.output, banner() + message);
    EXPECT_EQ(alone.status, 1);
  }
  expect_files_unchanged(before, dir.path());
}

// A file that matches but cannot be read ends the run when it is opened.
// As root every file is readable, so the program then runs as nobody.
TEST(Faults, UnreadableFileMatchingAPattern) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  dir.write_wad("a.wad", one_texture("wall1", 1));
  const std::string locked = dir.write_wad("b.wad", one_texture("wall2", 2));
  fs::permissions(locked, fs::perms::none);
  ChildOptions options;
  if (::geteuid() == 0) {
    // nobody may not reach the build tree: run a copy of the program.
    options.binary = dir.file("twinex");
    fs::copy_file(TWINEX_BINARY, options.binary);
    fs::permissions(options.binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    options.as_nobody = true;
  }
  const FileSnapshot before = snapshot_files(dir.path());
  const RunResult result = run_child({"*.wad"}, dir.path(), options);
  if (result.status == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody here";
  if (options.as_nobody && result.status == 127) GTEST_SKIP() << "cannot run a copy of the program here";
  EXPECT_EQ(result.output, banner() + listing_of("a.wad") + "Error opening file \"b.wad\"!\r\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 1);
  expect_files_unchanged(before, dir.path());
}

// The status archive of -u must be an ordinary file: anything else ends the
// run when it is opened, with its name lower-cased, and a FIFO never blocks.
TEST(Faults, StatusArchiveThatIsNotAnOrdinaryFile) {
  TempDir dir;
  dir.write_wad("a.wad", one_texture("wall1", 1));
  fs::create_directory(dir.file("Dir.WAD"));
  make_fifo(dir.file("Pipe.wad"));
  fs::create_symlink("missing.wad", dir.file("Gone.wad"));
  const FileSnapshot before = snapshot_files(dir.path());
  for (const char* name : {"Dir.WAD", "Pipe.wad", "Gone.wad", "/dev/null"}) {
    SCOPED_TRACE(name);
    const RunResult result = run_child({std::string("-u") + name, "a.wad"}, dir.path());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, banner() + "Getting status for wad:" + name + "\r\nError opening file \"" +
                                 lowercased(name) + "\"!\r\n");
    EXPECT_EQ(result.status, 1);
  }
  expect_files_unchanged(before, dir.path());
}

// --- An archive changed while the program runs ---

// dups.wad is changed after loading, while the first step writes its
// "Similar:" lines: the second step opens it again and reports only pairs
// of data really read there. An archive that is gone ends the run.
TEST(Faults, ArchiveChangedBetweenLoadingAndTheSecondStep) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    bool opens;
  };
  const Case cases[] = {
      {"cut to its header", [](const std::string& path) { fs::resize_file(path, 12); }, true},
      {"rewritten with other pixels",
       [](const std::string& path) { write_file(path, build_wad2(copies_archive(true))); }, true},
      // What stands there now opens, never blocks, and reads nothing.
      {"replaced by a directory",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       true},
      {"replaced by a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         make_fifo(path);
       },
       true},
      {"removed", [](const std::string& path) { fs::remove(path); }, false},
  };
  const std::vector<uint8_t> dups = build_wad2(copies_archive(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write_bytes("dups.wad", dups);
    bool changed = false;
    ChildOptions options;
    // The pipe holds only 4 KiB: the program waits in its first write
    // while the archive is changed.
    options.pipe_size = 4096;
    options.on_first_output = [&] {
      c.change(path);
      changed = true;
    };
    const RunResult result = run_child({"-s", "dups.wad"}, dir.path(), options);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.errors, "");
    const std::string heading = report::second_step(kCopyPairs);
    const std::size_t at = result.output.find(heading);
    ASSERT_NE(at, std::string::npos) << result.output.substr(0, 400);
    const std::string after = result.output.substr(at + heading.size());
    if (c.opens) {
      EXPECT_EQ(mask_elapsed(after),
                report::search_summary({1, dups.size(), kCopies, 0, report::search_memory(kCopies, false)}));
      EXPECT_EQ(result.status, 0);
    } else {
      EXPECT_EQ(after, "Error opening file \"dups.wad\"!\r\n");
      EXPECT_EQ(result.status, 1);
    }
  }
}

// --- Limits of the catalogue ---

// 512 archives are catalogued; the 513th is listed and ends the run.
TEST(Faults, ArchiveCountLimit) {
  for (const int count : {512, 513}) {
    SCOPED_TRACE(count);
    TempDir dir;
    std::string listing;
    for (int k = 0; k < count; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "w%03d.wad", k);
      dir.write_wad(name, one_texture("wall", static_cast<uint64_t>(k)));
      listing += listing_of(name);
    }
    const FileSnapshot before = snapshot_files(dir.path());
    const RunResult result = run_in_process({"*.wad"}, dir.path());
    if (count == 512) {
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + listing + report::compare_header(512) + report::second_step(0) +
                    report::search_summary({512, 512 * 424, 512, 0, report::search_memory(512, false)}));
      EXPECT_EQ(result.status, 0);
    } else {
      EXPECT_EQ(result.output, banner() + listing + "Too many wadfiles. 512 is maximum\r\n");
      EXPECT_EQ(result.status, 1);
    }
    expect_files_unchanged(before, dir.path());
  }
}

// The heap running out ends the run with a short message and status 1, the
// report up to there written: here the candidate list of 4095 copies of one
// texture, whose 16-bit limit --no-limits lifts, outgrows 96 MiB.
TEST(Faults, HeapExhausted) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
  constexpr int kEntries = 4095;
  const std::vector<uint8_t> bytes = entries_of_one_texture(kEntries);
  TempDir dir;
  dir.write_bytes("copies.wad", bytes);
  ChildOptions limited;
  limited.address_space = 96u << 20;
  const RunResult result = run_child({"--no-limits", "copies.wad"}, dir.path(), limited);
  EXPECT_EQ(result.output, banner() + report::listing_line("copies.wad", bytes.size(), kEntries, 32 * kEntries) +
                               report::compare_header(kEntries) + "Not enough memory.\r\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 1);
}

// --- Entries and sizes far outside the file ---

// Entries whose offsets lie before the start or far past the end, where
// offset + 16, + 32 or + 40 wraps at 32 bits, with sizes of every sign:
// their headers read as zeros (three complaints each: offsets 1 and 2 and
// the size), they pair with one another, and none of their pairs is
// reported, with or without -p.
TEST(Faults, EntriesFarOutsideTheFile) {
  struct Place {
    int32_t file_offset;
    int32_t disk_size;
  };
  const Place places[] = {
      {INT32_MIN, 380}, {-1000, -1}, {0x40000000, INT32_MIN}, {0x7FFFFFE0, INT32_MAX}, {INT32_MAX, 380},
  };
  std::vector<TextureSpec> textures = {make_texture("inside", 16, 16, 3)};
  for (std::size_t k = 0; k < std::size(places); ++k) {
    TextureSpec far = make_texture("far" + std::to_string(k), 16, 16, 3);
    far.file_offset = places[k].file_offset;
    far.disk_size = places[k].disk_size;
    far.data_size = places[k].disk_size;
    textures.push_back(far);
  }
  TempDir dir;
  const std::vector<uint8_t> bytes = build_wad2(make_archive(textures));
  dir.write_bytes("far.wad", bytes);
  const FileSnapshot before = snapshot_files(dir.path());
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "without -p");
    std::vector<std::string> arguments = {"-w", "far.wad"};
    if (pixel_compare) arguments.insert(arguments.begin(), "-p");
    const RunResult result = run_child(arguments, dir.path());
    EXPECT_FALSE(result.timed_out);
    const std::string pairs = report::second_step(10);
    const std::size_t at = result.output.find(pairs);
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_EQ(mask_elapsed(result.output.substr(at + pairs.size())),
              report::search_summary({1, bytes.size(), 6, 15, report::search_memory(6, pixel_compare)}));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
  }
  expect_files_unchanged(before, dir.path());
}

// Headers whose width x height is 2 GiB or wraps past it, and one just under
// it, two copies of each: nothing is reported as identical or alike (a
// negative count reads nothing, a huge one meets the end of the file), and
// the run ends at once.
TEST(Faults, PixelCountsAroundTwoGibibytes) {
  struct Size {
    int32_t width;
    int32_t height;
  };
  const Size sizes[] = {{65536, 32768}, {46341, 46341}, {65536, 32767}, {-65536, 32767}};
  std::vector<TextureSpec> textures;
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    for (const char* copy : {"a", "b"}) {
      TextureSpec texture = make_texture("big" + std::to_string(k) + copy, 16, 16, 5 + k);
      texture.header_width = sizes[k].width;
      texture.header_height = sizes[k].height;
      textures.push_back(texture);
    }
  }
  TempDir dir;
  dir.write_wad("big.wad", make_archive(textures));
  const FileSnapshot before = snapshot_files(dir.path());
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "without -p");
    std::vector<std::string> arguments = {"-w", "-s", "big.wad"};
    if (pixel_compare) arguments.insert(arguments.begin(), "-p");
    const RunResult result = run_child(arguments, dir.path());
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.output.find("Similar:"), std::string::npos) << "no pair reached the second step";
    EXPECT_EQ(result.output.find("Identical"), std::string::npos);
    EXPECT_EQ(result.output.find("Same pixels"), std::string::npos);
    EXPECT_NE(result.output.find(" Number of identical textures:           0\r\n"), std::string::npos);
    EXPECT_EQ(result.status, 0);
  }
  expect_files_unchanged(before, dir.path());
}

// --- Sizes beyond 32 bits ---

// Three sparse archives of almost 2 GiB each, one texture at the start and
// the directory at the end: every size and total is shown in full.
TEST(Faults, TotalsBeyondFourGibibytes) {
  constexpr int64_t kSize = (int64_t{1} << 31) - 16;
  std::vector<uint8_t> small = build_wad2(one_texture("t", 1));
  const std::vector<uint8_t> entry(small.end() - 32, small.end());
  small.resize(small.size() - 32);
  put_le32(small, 8, static_cast<int32_t>(kSize - 32));
  TempDir dir;
  for (const char* name : {"big1.wad", "big2.wad", "big3.wad"}) {
    const std::string path = dir.write_bytes(name, small);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, entry.data(), entry.size(), kSize - 32), 32);
    ::close(fd);
  }
  const FileSnapshot before = snapshot_files(dir.path());
  const auto size = static_cast<uint64_t>(kSize);
  const std::string listing = report::listing_line("big1.wad", size, 1, 32) +
                              report::listing_line("big2.wad", size, 1, 32) +
                              report::listing_line("big3.wad", size, 1, 32);
  {
    SCOPED_TRACE("listing only");
    const RunResult result = run_child({"-l", "big*.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + listing + report::listing_summary({3, 3 * size, 3, 0, 32768}));
    EXPECT_EQ(result.status, 0);
  }
  {
    SCOPED_TRACE("duplicate search");
    const RunResult result = run_child({"big*.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing + report::compare_header(3) + report::second_step(3) +
                  "Identical: t / big1.wad = t / big2.wad\r\n" "Identical: t / big1.wad = t / big3.wad\r\n"
                  "Identical: t / big2.wad = t / big3.wad\r\n" +
                  report::search_summary({3, 3 * size, 3, 0, report::search_memory(3, false)}, 3, 960));
    EXPECT_EQ(result.status, 0);
  }
  expect_files_unchanged(before, dir.path());
}

// --- Standard output and the clock ---

// Output that cannot be written ends the run with status 1 and nothing on
// standard error, also when the refusal comes in the middle of the run
// (the first write is made during the first step here). With no standard
// output at all, the archives take its descriptor and are still only read.
TEST(Faults, StandardOutputRefusedInTheMiddleOfARun) {
  TempDir dir;
  dir.write_wad("dups.wad", copies_archive(false));
  const FileSnapshot before = snapshot_files(dir.path());
  enum Target { kClosedPipe, kFullDevice, kNoDescriptor };
  for (const Target kind : {kClosedPipe, kFullDevice, kNoDescriptor}) {
    SCOPED_TRACE(kind == kClosedPipe ? "a closed pipe" : kind == kFullDevice ? "/dev/full" : "fd 1 closed");
    int out_pipe[2] = {-1, -1};
    int target = kClosedStdout;
    if (kind == kFullDevice) {
      target = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (kind == kClosedPipe) {
      ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
      ::close(out_pipe[0]);
      target = out_pipe[1];
    }
    ASSERT_NE(target, -1);
    ChildOptions options;
    options.stdout_fd = target;
    const RunResult result = run_child({"-s", "dups.wad"}, dir.path(), options);
    if (target >= 0) ::close(target);
    EXPECT_FALSE(result.timed_out);
    // A closed pipe is a reader that has seen enough: no word about it.
    const char* reason = kind == kClosedPipe   ? ""
                         : kind == kFullDevice ? "No space left on device"
                                               : "Bad file descriptor";
    EXPECT_EQ(result.errors,
              kind == kClosedPipe ? "" : std::string("twinex: cannot write the report: ") + reason + "\n");
    EXPECT_EQ(result.status, 1);
  }
  expect_files_unchanged(before, dir.path());
}

// Standard output in non-blocking mode (as some parents hand it over): a
// full pipe makes the program wait, not fail, and the report is complete.
TEST(Faults, NonBlockingStandardOutputLosesNothing) {
  TempDir dir;
  dir.write_wad("dups.wad", copies_archive(false));
  ChildOptions waiting;
  waiting.nonblocking_pipe = true;
  waiting.pipe_size = 4096;
  const RunResult result = run_child({"-s", "dups.wad"}, dir.path(), waiting);
  ChildOptions small_pipe;
  small_pipe.pipe_size = 4096;
  const RunResult reference = run_child({"-s", "dups.wad"}, dir.path(), small_pipe);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_GT(reference.output.size(), 64u * 1024);
  // Compared whole, but not printed whole: the report is long.
  EXPECT_TRUE(mask_elapsed(result.output) == mask_elapsed(reference.output))
      << result.output.size() << " bytes instead of " << reference.output.size();
}

// The clock readings of a run, one per call.
std::vector<int32_t> g_clock_readings;
std::size_t g_clock_next = 0;
int32_t replayed_clock() {
  return g_clock_readings[std::min(g_clock_next++, g_clock_readings.size() - 1)];
}

// A run that starts before midnight and ends after it shows the true time.
TEST(Faults, RunSpanningMidnight) {
  struct Case {
    int32_t start;
    int32_t end;
    const char* shown;
  };
  const Case cases[] = {
      {863990, 25, "3.5"},      // 23:59:59.0 to 00:00:02.5
      {863999, 0, "0.1"},       // the last tenth of the day
      {0, 863999, "86399.9"},   // a whole day less a tenth
      {432000, 432000, "0.0"},  // no time at all
  };
  TempDir dir;
  const std::string archive = dir.write_wad("a.wad", one_texture("wall1", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    g_clock_readings = {c.start, c.end};
    g_clock_next = 0;
    std::string output;
    RunEnvironment environment;
    environment.output.capture = &output;
    environment.clock = replayed_clock;
    EXPECT_EQ(run_twinex({"-l", archive}, environment), 0);
    const std::string ending = std::string("\r\nFinished in ") + c.shown + " seconds.";
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), ending.size())), ending);
  }
}

// --- Names with control bytes on a terminal ---

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Archive names, texture names, the status archive's name and an option
// letter with escape sequences reach a terminal with every control byte
// shown as "?"; the same run into a pipe writes them as stored.
TEST(Faults, ControlBytesInNamesOnATerminal) {
  TempDir dir;
  const std::string escaped = "\x1b[31mred.wad";
  const ArchiveSpec textures = make_archive({make_texture("esc\x1b[2J", 16, 16, 1),
                                             make_texture("bel\x07", 16, 16, 2),
                                             make_texture("del\x7f", 16, 16, 3)});
  dir.write_wad(escaped, textures);
  dir.write_wad("plain.wad", textures);
  const FileSnapshot before = snapshot_files(dir.path());
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "-s", "-a", "-\x01", "*.wad"},
      {"-u" + escaped, "plain.wad"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.front());
    const RunResult piped = run_child(arguments, dir.path());
    ASSERT_EQ(piped.status, 0) << piped.output;
    ASSERT_NE(piped.output.find('\x1b'), std::string::npos) << "the names did not reach the report";
    std::string expected = mask_elapsed(piped.output);
    for (char& c : expected) {
      if (is_control(c) && c != '\r' && c != '\n') c = '?';
    }
    const RunResult shown = run_on_terminal(arguments, dir.path());
    EXPECT_FALSE(shown.timed_out);
    EXPECT_EQ(mask_elapsed(shown.output), expected);
    EXPECT_EQ(shown.status, 0);
  }
  expect_files_unchanged(before, dir.path());
}

}  // namespace
}  // namespace twinex::testing
