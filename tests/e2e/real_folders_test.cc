// Runs on folders as users have them: a picture archive beside the texture
// archives under -w, copies whose smaller mip levels differ, names that name
// no archive, directories as arguments, the lines for people on standard
// error (limits, the progress line) and the JSON figures and error fields
// these runs produce.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/standard_error.h"
#include "e2e/json_support.h"
#include "support/report_lines.h"
#include "support/reference_search.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

using json_report::json;
using json_report::parse_document;
using json_report::Ref;
using json_report::set_refs;
using report::compare_header;
using report::listing_line;
using report::search_summary;
using report::second_step;
using report::texture_message;

// --- Running the program under conditions of a case ---

// A run that blocks longer than this is killed by its own alarm (which
// survives exec) and shows status -1.
constexpr unsigned kAlarmSeconds = 30;

enum class ErrorSink {
  kPipe,      // standard error is a pipe read here
  kTerminal,  // standard error is a pseudo-terminal in raw mode
  kShared,    // standard output and standard error are one pseudo-terminal
};

struct GuardedOptions {
  ErrorSink errors = ErrorSink::kPipe;
  // Standard output is a pipe of 4 KiB that is not read for this long: the
  // program waits in a write meanwhile, which makes a run long cheaply.
  std::chrono::milliseconds hold_output{0};
};

RunResult run_guarded(const std::vector<std::string>& arguments, const std::string& cwd,
                      const GuardedOptions& options = {}) {
  RunResult result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  if (options.errors != ErrorSink::kShared) {
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
  }
  if (options.errors == ErrorSink::kPipe) {
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  } else {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(options.errors == ErrorSink::kShared ? slave : out_pipe[1], 1);
    ::dup2(options.errors == ErrorSink::kPipe ? err_pipe[1] : slave, 2);
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    ::alarm(kAlarmSeconds);
    exec_program(arguments, cwd);
  }
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  if (slave >= 0) ::close(slave);
  std::this_thread::sleep_for(options.hold_output);

  // Standard output first, then standard error (or the shared terminal).
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0] >= 0 ? err_pipe[0] : master, POLLIN, 0}};
  int open_count = (fds[0].fd >= 0 ? 1 : 0) + 1;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      // A terminal whose last user has gone reads as an error (EIO).
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        fds[k].fd = -1;
        --open_count;
      } else {
        (k == 0 ? result.output : result.errors).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  if (err_pipe[0] >= 0) ::close(err_pipe[0]);
  if (master >= 0) ::close(master);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

std::string strange(const std::string& wad, const std::string& texture) {
  return "Strange characters in texture name:\r\nWAD:" + wad + "\r\ntexture:" + texture + "\r\n";
}

uint64_t size_of(const ArchiveSpec& archive) { return build_wad2(archive).size(); }

// The document's archives as their shown names, in number order.
std::vector<std::string> shown_names(const json& document) {
  std::vector<std::string> names;
  int number = 0;
  for (const json& archive : document.at("archives")) {
    EXPECT_EQ(archive.at("number").get<int>(), ++number);
    names.push_back(archive.at("shown_name").get<std::string>());
  }
  return names;
}

// --- A picture archive among texture archives ---

// a.wad and z.wad hold textures only; pics.wad between them holds, in this
// order, a copy of a.wad's wall1 (name and bytes), a texture of a strange
// name, a picture (type 'B') of a strange name, and another strange name
// that the loader never reaches.
ArchiveSpec texture_archive_a() {
  return make_archive({make_texture("wall1", 16, 16, 1), make_texture("floor", 16, 16, 2)});
}
ArchiveSpec texture_archive_z() { return make_archive({make_texture("sky", 16, 16, 5)}); }
ArchiveSpec pictures_archive() {
  TextureSpec picture = make_texture("sb#1", 16, 16, 4);
  picture.entry_type = 'B';
  return make_archive({make_texture("wall1", 16, 16, 1), make_texture("a+b", 16, 16, 3), picture,
                       make_texture("z+z", 16, 16, 6)});
}

void write_folder_with_pictures(const TempDir& dir) {
  dir.write_wad("a.wad", texture_archive_a());
  dir.write_wad("pics.wad", pictures_archive());
  dir.write_wad("z.wad", texture_archive_z());
}

const char* const kLeaveOutHint =
    "twinex: -w leaves an archive that holds other entries than textures out of the run and "
    "goes on\n";

TEST(PictureArchive, LeftOutUnderWarningsOnly) {
  TempDir dir;
  write_folder_with_pictures(dir);
  const uint64_t size_a = size_of(texture_archive_a());
  const uint64_t size_p = size_of(pictures_archive());
  const uint64_t size_z = size_of(texture_archive_z());
  const std::string listing_a = listing_line("a.wad", size_a, 2, 64);
  const std::string listing_p = listing_line("pics.wad", size_p, 4, 128);
  const std::string listing_z = listing_line("z.wad", size_z, 1, 32);
  const std::string not_texture =
      texture_message("Error: entry not a mipmap texture.", "pics.wad", "sb#1");
  const std::string ignored = "File pics.wad ignored.\r\n";
  // The rest of a run that went on: a.wad and z.wad are all it catalogued.
  auto went_on = [&](uint64_t errors, const std::string& name_lines) {
    return listing_z + compare_header(3) + name_lines + second_step(0) +
           search_summary({3, size_a + size_p + size_z, 3, errors, report::search_memory(3, false)});
  };
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;  // after the banner, elapsed time masked
    int status;
    std::string errors;
  };
  const std::vector<std::string> files = {"a.wad", "pics.wad", "z.wad"};
  auto with = [&](std::vector<std::string> options) {
    options.insert(options.end(), files.begin(), files.end());
    return options;
  };
  const Case cases[] = {
      {"-w: left out, counted as one file with its size and no entries, one error",
       with({"-w"}), listing_a + listing_p + not_texture + ignored + went_on(1, ""), 0, ""},
      {"-w -r: the strange names up to the picture's own stand, none after it",
       with({"-w", "-r"}),
       listing_a + listing_p + strange("pics.wad", "a+b") + strange("pics.wad", "sb#1") +
           not_texture + ignored + went_on(3, ""),
       0, ""},
      {"-w -a: its copy of wall1 is no name clash",
       with({"-w", "-a"}),
       listing_a + listing_p + not_texture + ignored +
           went_on(1, "Number of identical texture names: 0\r\n"),
       0, ""},
      {"-w --fail-on-dupes: its copy of wall1 is no duplicate", with({"-w", "--fail-on-dupes"}),
       listing_a + listing_p + not_texture + ignored + went_on(1, ""), 0, ""},
      {"without -w the picture ends the run, the hint on standard error only", files,
       listing_a + listing_p + not_texture, 1, kLeaveOutHint},
      {"without -w, -r: the first strange name ends the run first", with({"-r"}),
       listing_a + listing_p + strange("pics.wad", "a+b") + std::string(report::kHint), 1, ""},
      {"-w with the picture archive as the status archive",
       {"-w", "-upics.wad", "a.wad", "z.wad"},
       "Getting status for wad:pics.wad\r\n" + listing_p + not_texture + ignored + listing_a +
           listing_z + "Error: status wad \"pics.wad\" could not be loaded.\r\n",
       1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.output);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
  }
}

TEST(PictureArchive, JsonReport) {
  TempDir dir;
  write_folder_with_pictures(dir);
  const uint64_t total_size = size_of(texture_archive_a()) + size_of(pictures_archive()) +
                              size_of(texture_archive_z());
  const std::string message =
      "Error: entry not a mipmap texture. WAD:pics.wad texture:sb#1";
  {
    SCOPED_TRACE("-w -a");
    const RunResult result =
        run_program({"--json", "-w", "-a", "a.wad", "pics.wad", "z.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    const json document = parse_document(result.output);
    EXPECT_EQ(shown_names(document), (std::vector<std::string>{"a.wad", "z.wad"}));
    EXPECT_EQ(document.at("warnings"), json::array({message}));
    EXPECT_TRUE(document.at("identical").empty());
    EXPECT_TRUE(document.at("name_clashes").empty());
    const json& summary = document.at("summary");
    EXPECT_EQ(summary.at("files_processed"), 3);
    EXPECT_EQ(summary.at("total_file_size"), total_size);
    EXPECT_EQ(summary.at("total_entries"), 3);
    EXPECT_EQ(summary.at("errors_found"), 1);
    EXPECT_FALSE(document.contains("error"));
  }
  {
    SCOPED_TRACE("without -w");
    const RunResult result = run_program({"--json", "a.wad", "pics.wad", "z.wad"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, kLeaveOutHint);
    EXPECT_EQ(result.output.find("twinex:"), std::string::npos);
    const json document = parse_document(result.output);
    EXPECT_EQ(document.at("error"), message);
    EXPECT_EQ(document.at("error_archive"), "pics.wad");
    EXPECT_EQ(document.at("warnings"), json::array());
  }
}

// --- Copies whose smaller mip levels differ ---

// orig in a.wad and lower in b.wad hold the same level 0; every byte of
// lower's levels 1 to 3 differs from orig's. other in b.wad holds other
// pixels.
TEST(SmallerMipLevels, PlayNoPartInIdentical) {
  TempDir dir;
  const TextureSpec orig = make_texture("orig", 16, 16, 7);
  TextureSpec lower = make_texture("lower", 16, 16, 7);
  // Levels 1 to 3 of a 16 x 16 texture: 64, 16 and 4 bytes after the
  // 40-byte header and the 256 bytes of level 0.
  const std::vector<uint8_t> orig_bytes = mipmap_bytes(orig);
  const std::size_t level_start[3] = {296, 360, 376};
  const int32_t level_size[3] = {64, 16, 4};
  for (std::size_t level = 0; level < 3; ++level) {
    std::vector<uint8_t>& bytes = lower.smaller_mips[level];
    bytes = pattern_pixels(level_size[level], 1, 70 + level);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (bytes[k] == orig_bytes[level_start[level] + k]) bytes[k] ^= 0x55;
    }
  }
  const std::vector<NamedArchive> archives = {
      {"a.wad", make_archive({orig})},
      {"b.wad", make_archive({make_texture("other", 16, 16, 8), lower})}};
  write_archives(dir, archives);
  const report::Totals totals = catalogued_totals(archives, false);
  const std::string pair = identical("orig", "a.wad", "lower", "b.wad");
  struct Case {
    std::vector<std::string> arguments;
    std::string after_header;
    int status;
  };
  const Case cases[] = {
      {{"a.wad", "b.wad"}, second_step(1) + pair + search_summary(totals, 1, 320), 0},
      {{"-x", "a.wad", "b.wad"}, second_step(1) + pair + search_summary(totals, 1, 320), 0},
      {{"--fail-on-dupes", "a.wad", "b.wad"},
       second_step(1) + pair + search_summary(totals, 1, 320), 3},
      {{"-s", "a.wad", "b.wad"},
       similar("orig", "a.wad", "lower", "b.wad") + second_step(1) + pair +
           search_summary(totals, 1, 320),
       0},
      {{"-ua.wad", "b.wad"},
       "orig           : (1) Duplicate texture, unique name.\r\n" + second_step(0) +
           search_summary(totals, 1, 320),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult result = run_program(c.arguments, dir.path());
    const std::string status_lead =
        c.arguments[0] == "-ua.wad" ? "Getting status for wad:a.wad\r\n" : "";
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + status_lead + listing_lines(archives) + compare_header(3) + c.after_header);
    EXPECT_EQ(result.status, c.status);
  }
  for (const bool status_report : {false, true}) {
    SCOPED_TRACE(status_report ? "--json -u" : "--json");
    const RunResult result = run_program(
        {"--json", status_report ? "-ua.wad" : "a.wad", "b.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    const json document = parse_document(result.output);
    EXPECT_EQ(set_refs(document.at("identical")),
              (std::vector<std::vector<Ref>>{{{1, 1}, {2, 2}}}));
    if (status_report) {
      EXPECT_EQ(document.at("status").at(0).at("status"), 1);
    }
  }
}

// --- Names that name no archive ---

// a.wad and b.wad hold a copy of one texture. FIFO.wad is an archive whose
// lower-cased name is that of the FIFO fifo.wad.
class NamesOfNothing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1)}));
    dir_.write_wad("b.wad", make_archive({make_texture("copy", 16, 16, 1)}));
    dir_.write_wad("FIFO.wad", make_archive({make_texture("other", 16, 16, 2)}));
    ASSERT_EQ(::mkfifo(dir_.file("fifo.wad").c_str(), 0644), 0);
    fs::create_symlink("nowhere.wad", dir_.file("dead.wad"));
    fs::create_symlink("/dev/null", dir_.file("null.wad"));
  }
  TempDir dir_;
  const std::string listing_a_ = listing_line("a.wad", 424, 1, 32);
  const std::string listing_b_ = listing_line("b.wad", 424, 1, 32);
};

TEST_F(NamesOfNothing, EndTheRunAtTheirPlace) {
  struct Case {
    const char* argument;
    const char* shown;  // as the message shows it
  };
  const Case cases[] = {
      {"nothere.wad", "nothere.wad"},
      {"NoDir/A.wad", "nodir/a.wad"},
      // Wildcards count only in the last component.
      {"no*/a.wad", "no*/a.wad"},
      {"fifo.wad", "fifo.wad"},  // the exact spelling first, though FIFO.wad is an archive
      {"dead.wad", "dead.wad"},
      {"DEAD.WAD", "dead.wad"},  // a case variant that is a dead link
      {"null.wad", "null.wad"},  // a link to a device
      {"a.wad/", "a.wad/"},      // a file named as a directory
  };
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"--fail-on-dupes"}, {"-w"}, {"-l"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(std::string(c.argument) + " " + ::testing::PrintToString(options));
      std::vector<std::string> arguments = options;
      arguments.insert(arguments.end(), {"a.wad", c.argument, "b.wad"});
      const RunResult result = run_guarded(arguments, dir_.path());
      EXPECT_EQ(result.output,
                banner() + listing_a_ + "Error opening file \"" + c.shown + "\"!\r\n");
      EXPECT_EQ(result.status, 1) << "-1: blocked or killed";
      EXPECT_EQ(result.errors, "");
    }
  }
}

TEST_F(NamesOfNothing, CaseVariantsAreFoundAndEmptyPatternsStaySilent) {
  const std::string rest_of_run =
      compare_header(3) + second_step(1) + identical("wall1", "a.wad", "copy", "b.wad") +
      search_summary({3, 3 * 424, 3, 0, report::search_memory(3, false)}, 1, 320);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"A.WAD for a.wad, FIFO.WAD for the archive FIFO.wad",
       {"A.WAD", "FIFO.WAD", "b.wad"},
       listing_a_ + listing_line("fifo.wad", 424, 1, 32) + listing_b_ + rest_of_run, 0},
      {"the same with --fail-on-dupes",
       {"--fail-on-dupes", "A.WAD", "FIFO.WAD", "b.wad"},
       listing_a_ + listing_line("fifo.wad", 424, 1, 32) + listing_b_ + rest_of_run, 3},
      {"a pattern that matches nothing", {"-l", "none*.wad"},
       report::listing_summary({0, 0, 0, 0, 32768}), 0},
      {"a pattern that matches nothing between names",
       {"-l", "a.wad", "none*.wad", "nodir/*.wad", "b.wad"},
       listing_a_ + listing_b_ + report::listing_summary({2, 848, 2, 0, 32768}), 0},
      {"only patterns that match nothing, searched", {"none?.wad"},
       "Error: No specified wadfiles found.\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_guarded(c.arguments, dir_.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.output);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, "");
  }
}

// --- The error of a JSON document ---

TEST(JsonError, NamesTheArchiveItConcerns) {
  TempDir dir;
  write_folder_with_pictures(dir);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string error;
    std::string archive;  // empty: no "error_archive"
    std::vector<std::string> archives;
    // The archive whose reading ended the run may follow those catalogued.
    bool archives_first = false;
  };
  const Case cases[] = {
      {"a name of nothing", {"a.wad", "NoDir/A.wad"}, "Error opening file \"nodir/a.wad\"!",
       "nodir/a.wad", {"a.wad"}},
      {"a damaged archive", {"a.wad", "-r", "pics.wad"},
       "Strange characters in texture name: WAD:pics.wad texture:a+b", "pics.wad", {"a.wad"},
       true},
      {"a status archive left out", {"-w", "-upics.wad", "a.wad"},
       "Error: status wad \"pics.wad\" could not be loaded.", "pics.wad", {"a.wad"}},
      {"no archive found", {"none*.wad"}, "Error: No specified wadfiles found.", "", {}},
      {"a refused command line", {"-x", "-i", "a.wad"},
       "-x and -i together doesn't make sense.", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "--json");
    const RunResult result = run_program(arguments, dir.path());
    EXPECT_EQ(result.status, 1);
    const json document = parse_document(result.output);
    EXPECT_EQ(document.value("error", ""), c.error);
    std::vector<std::string> archives = shown_names(document);
    if (c.archives_first && archives.size() > c.archives.size()) {
      archives.resize(c.archives.size());
    }
    EXPECT_EQ(archives, c.archives);
    if (c.archive.empty()) {
      EXPECT_FALSE(document.contains("error_archive"));
    } else {
      // The last field, right after "error".
      const std::string tail = "\"error\": " + json(c.error).dump() +
                               ",\n  \"error_archive\": " + json(c.archive).dump() + "\n}\n";
      EXPECT_TRUE(result.output.size() >= tail.size() &&
                  result.output.compare(result.output.size() - tail.size(), tail.size(), tail) ==
                      0)
          << result.output;
    }
  }
}

// --- Directories as arguments ---

// Wads holds B.wad and a.wad (a copy of one texture between them), and what
// its archives are not: a hidden archive, a directory named like an
// archive, a subdirectory with an archive, a file of another extension.
class DirectoryArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    const ArchiveSpec copy = make_archive({make_texture("copy", 16, 16, 1)});
    dir_.write_wad("Wads/B.wad", make_archive({make_texture("brick", 16, 16, 1)}));
    dir_.write_wad("Wads/a.wad", make_archive({make_texture("wall1", 16, 16, 1)}));
    dir_.write_wad("Wads/.hidden.wad", copy);
    dir_.write_wad("Wads/sub.wad/c.wad", copy);
    dir_.write_wad("Wads/sub/d.wad", copy);
    dir_.write_bytes("Wads/notes.txt", {'n', 'o', 't', 'e', 's'});
    fs::create_directory(dir_.file("empty"));
  }
  TempDir dir_;
};

TEST_F(DirectoryArguments, StandForTheArchivesInThem) {
  const std::string absolute = dir_.file("Wads");
  struct Case {
    std::string cwd;       // under the test directory
    std::string argument;
    std::string shown;     // the directory part of the shown names
  };
  const Case cases[] = {
      {"", "Wads", "wads/"},
      {"", "Wads/", "wads/"},
      {"", "WADS", "wads/"},  // a case variant of the directory
      {"", absolute, lowercased(absolute) + "/"},
      {"Wads", ".", "./"},
      {"Wads", "./", "./"},
      {"Wads/sub", "..", "../"},
      {"Wads/sub", "../", "../"},
      {"Wads/sub", "../../WADS", "../../wads/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + ": " + c.argument);
    const RunResult result = run_program({c.argument}, dir_.file(c.cwd));
    // B.wad comes first: byte order of the names as found.
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing_line("b.wad", 424, 1, 32) + listing_line("a.wad", 424, 1, 32) +
                  compare_header(2) + second_step(1) +
                  identical("brick", c.shown + "b.wad", "wall1", c.shown + "a.wad") +
                  search_summary({2, 848, 2, 0, report::search_memory(2, false)}, 1, 320));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
  }
}

TEST_F(DirectoryArguments, WhatStandsForNoArchive) {
  const std::string nothing = report::listing_summary({0, 0, 0, 0, 32768});
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"a directory without archives", {"-l", "empty"}, nothing, 0},
      {"the same, searched", {"empty/"}, "Error: No specified wadfiles found.\r\n", 1},
      {"a pattern never matches a directory", {"-l", "W*"}, nothing, 0},
      {"nor does one inside the directory", {"-l", "Wads/sub*"}, nothing, 0},
      // Only the last component is looked up ignoring case; "wads/" has
      // none and names a directory part that does not exist.
      {"a directory part in another case", {"-l", "wads/"},
       "Error opening file \"wads/\"!\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_program(c.arguments, dir_.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.output);
    EXPECT_EQ(result.status, c.status);
  }
}

// --- Lines for people ---

// A limit that ends the run names --no-limits once, on standard error only;
// with --no-limits the run goes on.
TEST(LimitHints, OnStandardErrorOnly) {
  TempDir dir;
  std::string listings;
  std::vector<std::string> many;
  for (uint64_t k = 0; k < 513; ++k) {
    const std::string digits = std::to_string(k);
    const std::string file = "many/w" + std::string(3 - digits.size(), '0') + digits + ".wad";
    dir.write_wad(file, make_archive({make_texture("t", 16, 16, k + 1)}));
    listings += listing_line(file.substr(5), 424, 1, 32);
  }
  // With -x, 105 copies in c.wad and 106 in d.wad make 11130 candidates.
  auto copies = [](const std::string& prefix, int count) {
    ArchiveSpec archive;
    for (int k = 0; k < count; ++k) {
      archive.textures.push_back(make_texture(prefix + std::to_string(k), 16, 16, 9));
    }
    return archive;
  };
  const std::vector<NamedArchive> pair = {{"c.wad", copies("c", 105)},
                                          {"d.wad", copies("d", 106)}};
  write_archives(dir, pair);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;  // empty: only checked to be JSON
    std::string hint;
  };
  const std::string archives_hint = "twinex: --no-limits lifts the limit of 512 archives\n";
  const std::string candidates_hint =
      "twinex: --no-limits lifts the limit of 10920 similar textures\n";
  const Case cases[] = {
      {"513 archives", {"many/*.wad"}, listings + "Too many wadfiles. 512 is maximum\r\n",
       archives_hint},
      {"513 archives, JSON", {"--json", "many/*.wad"}, "", archives_hint},
      {"10921 candidates and more", {"-x", "c.wad", "d.wad"},
       listing_lines(pair) + compare_header(211) + "Too many similar textures (max. 10920).",
       candidates_hint},
      {"10921 candidates, JSON", {"--json", "-x", "c.wad", "d.wad"}, "", candidates_hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, c.hint);
    EXPECT_EQ(result.output.find("--no-limits"), std::string::npos);
    if (c.output.empty()) {
      parse_document(result.output);
    } else {
      EXPECT_EQ(result.output, banner() + c.output);
    }
    std::vector<std::string> lifted = c.arguments;
    lifted.insert(lifted.begin(), "--no-limits");
    const RunResult unlimited = run_program(lifted, dir.path());
    EXPECT_EQ(unlimited.status, 0);
    EXPECT_EQ(unlimited.errors, "");
  }
}

constexpr std::string_view kClearLine = "\r\x1b[K";

struct ProgressLines {
  int lines = 0;
  bool each_cleared = true;  // by the next progress line or by a clearing
};

// Takes every progress line of a run over 20 archives out of what a
// terminal received ("\r\x1b[K", then "twinex: archives loaded: N of 20
// (P%)"), each with the clearing that follows it; a clearing that begins
// the next progress line stays.
ProgressLines take_out_progress(std::string& bytes) {
  const std::string lead = std::string(kClearLine) + "twinex: archives loaded: ";
  ProgressLines found;
  for (std::size_t at = bytes.find(lead); at != std::string::npos; at = bytes.find(lead, at)) {
    const std::size_t end = bytes.find(')', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a progress line cut short";
      break;
    }
    const std::string figures = bytes.substr(at + lead.size(), end - at - lead.size());
    const std::size_t of = figures.find(" of 20 (");
    EXPECT_TRUE(of != std::string::npos && of > 0 && figures.back() == '%' &&
                figures.find_first_not_of("0123456789") == of &&
                figures.find_first_not_of("0123456789", of + 8) == figures.size() - 1)
        << figures;
    bytes.erase(at, end + 1 - at);
    ++found.lines;
    if (bytes.compare(at, lead.size(), lead) == 0) continue;
    if (bytes.compare(at, kClearLine.size(), kClearLine) == 0) {
      bytes.erase(at, kClearLine.size());
    } else {
      found.each_cleared = false;
    }
  }
  return found;
}

// Twenty archives of 100 textures with -t write about 150 KB. With its
// standard output not read for 1.5 s, the run waits in a write once the
// pipe (or the terminal) is full, and loads the rest more than a second
// after it began.
class ProgressLine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint64_t a = 0; a < 20; ++a) {
      std::vector<TextureSpec> textures;
      for (uint64_t t = 0; t < 100; ++t) {
        textures.push_back(make_texture("t" + std::to_string(t), 16, 16, 1000 * a + t + 1));
      }
      const std::string digits = std::to_string(a);
      dir_.write_wad("n" + std::string(2 - digits.size(), '0') + digits + ".wad",
                     make_archive(textures));
    }
    expected_ = mask_elapsed(run_program({"-t", "*.wad"}, dir_.path()).output);
  }
  static GuardedOptions held(ErrorSink errors) {
    GuardedOptions options;
    options.errors = errors;
    options.hold_output = std::chrono::milliseconds(1500);
    return options;
  }
  TempDir dir_;
  std::string expected_;  // the report of the run
};

TEST_F(ProgressLine, NeverWhereStandardErrorIsNoTerminal) {
  const RunResult result = run_guarded({"-t", "*.wad"}, dir_.path(), held(ErrorSink::kPipe));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mask_elapsed(result.output), expected_);
  EXPECT_EQ(result.errors, "");
}

TEST_F(ProgressLine, OnATerminalRewrittenInPlaceAndClearedAtTheEnd) {
  const RunResult result = run_guarded({"-t", "*.wad"}, dir_.path(), held(ErrorSink::kTerminal));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(mask_elapsed(result.output), expected_);
  std::string terminal = result.errors;
  const ProgressLines progress = take_out_progress(terminal);
  EXPECT_GE(progress.lines, 1);
  EXPECT_TRUE(progress.each_cleared);
  EXPECT_EQ(terminal, "") << ::testing::PrintToString(result.errors);
}

// Where the report and the progress line share one terminal, the progress
// line is taken away before a report byte is written, so that no line of
// the report ends up behind it, and the clearing at the end does not take
// the report's last line away.
TEST_F(ProgressLine, ClearedBeforeTheReportGoesOnOnTheSameTerminal) {
  const RunResult result = run_guarded({"-t", "*.wad"}, dir_.path(), held(ErrorSink::kShared));
  EXPECT_EQ(result.status, 0);
  std::string terminal = result.errors;
  const ProgressLines progress = take_out_progress(terminal);
  EXPECT_GE(progress.lines, 1);
  EXPECT_TRUE(progress.each_cleared);
  EXPECT_EQ(mask_elapsed(terminal), expected_);
}

// The writer of those lines, with its output captured as a terminal's.
TEST(StandardErrorWriter, ProgressAfterASecondAndClearedByLines) {
  std::string terminal;
  std::string pipe;
  {
    StandardError on_terminal(ErrorTarget{2, &terminal, true});
    StandardError elsewhere(ErrorTarget{2, &pipe, false});
    on_terminal.progress("archives loaded:", 1, 4);
    on_terminal.clear_progress();
    EXPECT_EQ(terminal, "") << "nothing in the first second, nothing to clear";
    on_terminal.line("first");
    elsewhere.line("first");
    EXPECT_EQ(terminal, "twinex: first\n");

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    terminal.clear();
    on_terminal.progress("archives loaded:", 3, 4);
    on_terminal.progress("archives loaded:", 4, 4);  // within 100 ms: not shown
    elsewhere.progress("archives loaded:", 3, 4);
    EXPECT_EQ(terminal, "\r\x1b[Ktwinex: archives loaded: 3 of 4 (75%)");
    on_terminal.line("cannot write the report: No space left on device");
    on_terminal.clear_progress();  // already cleared by the line
    EXPECT_EQ(terminal,
              "\r\x1b[Ktwinex: archives loaded: 3 of 4 (75%)\r\x1b[K"
              "twinex: cannot write the report: No space left on device\n");

    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    terminal.clear();
    on_terminal.progress("pairs checked:", 0, 0);
    on_terminal.clear_progress();
    on_terminal.clear_progress();
    EXPECT_EQ(terminal, "\r\x1b[Ktwinex: pairs checked: 0 of 0 (100%)\r\x1b[K");

    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    terminal.clear();
    on_terminal.progress("pairs checked:", 1, 3);
    EXPECT_EQ(terminal, "\r\x1b[Ktwinex: pairs checked: 1 of 3 (33%)");
    terminal.clear();
  }
  EXPECT_EQ(terminal, "\r\x1b[K") << "the line shown is cleared when the writer goes";
  EXPECT_EQ(pipe, "twinex: first\n");
}

// --- The JSON summary's figures ---

// wall1 has copies in b.wad (16 x 16, 380 bytes each), big1 one in b.wad
// (32 x 32, 1400 bytes); sky and its rows reversed are the same pixels.
TEST(JsonFigures, WastedBytesSumTheIdenticalSetsReported) {
  TempDir dir;
  TextureSpec reversed = make_texture("skyrev", 16, 16);
  reversed.mip0 = rows_reversed(pattern_pixels(16, 16, 3), 16);
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1),
                                       make_texture("big1", 32, 32, 2),
                                       make_texture("sky", 16, 16, 3)}));
  dir.write_wad("b.wad", make_archive({make_texture("wall2", 16, 16, 1),
                                       make_texture("big2", 32, 32, 2),
                                       make_texture("wall3", 16, 16, 1), reversed}));
  const uint64_t small = static_cast<uint64_t>(mipmap_disk_size(16, 16));
  const uint64_t large = static_cast<uint64_t>(mipmap_disk_size(32, 32));
  struct Case {
    std::vector<std::string> options;
    uint64_t wasted;
  };
  const Case cases[] = {
      {{}, 2 * small + large},
      {{"-p"}, 2 * small + large},  // the same pixels waste nothing
      {{"-x"}, 2 * small + large},
      {{"-i"}, 2 * small},  // only wall2 and wall3 pair inside one archive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.begin(), "--json");
    arguments.insert(arguments.end(), {"a.wad", "b.wad"});
    const RunResult result = run_program(arguments, dir.path());
    EXPECT_EQ(result.status, 0);
    const json document = parse_document(result.output);
    uint64_t sum = 0;
    for (const json& set : document.at("identical")) sum += set.at("wasted_bytes").get<uint64_t>();
    const json& summary = document.at("summary");
    EXPECT_EQ(sum, c.wasted);
    EXPECT_EQ(summary.at("wasted_bytes"), c.wasted);
    // The estimate counts pairs, not copies.
    EXPECT_NE(summary.at("wasted_bytes_estimate"), c.wasted);
  }
}

}  // namespace
}  // namespace twinex::testing
