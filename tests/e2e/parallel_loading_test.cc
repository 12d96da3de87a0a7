// Archives read on several threads: every run gives the same report, exit
// status, lines on standard error and --json document as the same run read
// on one thread. The fixtures put one damaged archive of each kind the
// loader checks among good ones, so that the other threads have read well
// past it when the run thread replays it; others reach the limit of 512
// archives, name a file twice or under a second name, name a file that is
// not there, or ask for a status archive that is also in the list.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

int32_t fixed_clock() { return 0; }

// Runs the library entry in this process in `cwd` with the archives read
// on `threads` threads, collecting standard output and standard error.
RunResult run_on_threads(const std::vector<std::string>& arguments, const std::string& cwd,
                         unsigned threads) {
  RunEnvironment environment;
  environment.clock = fixed_clock;
  environment.load_threads = threads;
  return run_in_process(arguments, cwd, environment);
}

// Runs `arguments` as text and with --json on one thread, checks that the
// one-thread text report holds `sign` (so the fixture reaches the path it
// is meant for), and expects the very same results on several threads.
void expect_same_on_threads(const std::vector<std::string>& arguments, const std::string& cwd,
                            const std::string& sign) {
  const std::vector<std::string> with_json = [&] {
    std::vector<std::string> joined = {"--json"};
    joined.insert(joined.end(), arguments.begin(), arguments.end());
    return joined;
  }();
  for (const std::vector<std::string>* run : {&arguments, &with_json}) {
    SCOPED_TRACE(run == &with_json ? "--json" : "text");
    const RunResult one = run_on_threads(*run, cwd, 1);
    if (run == &arguments) {
      EXPECT_NE(one.output.find(sign), std::string::npos) << one.output;
    }
    // 0 is the run's own choice; 3 leaves the window out of step with the
    // number of archives.
    for (const unsigned threads : {2u, 3u, 8u, 0u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const RunResult several = run_on_threads(*run, cwd, threads);
      EXPECT_EQ(several.output, one.output);
      EXPECT_EQ(several.errors, one.errors);
      EXPECT_EQ(several.status, one.status);
    }
  }
}

// A 12-byte header followed by zeros up to `size` bytes.
std::vector<uint8_t> header_only(int32_t entries, int32_t directory, std::size_t size) {
  std::vector<uint8_t> bytes(size < 12 ? 12 : size, 0);
  const ArchiveSpec empty = make_archive({});
  const std::vector<uint8_t> header = build_wad2(empty);
  std::copy(header.begin(), header.begin() + 4, bytes.begin());
  put_le32(bytes, 4, entries);
  put_le32(bytes, 8, directory);
  return bytes;
}

// An archive of a good texture and `damaged` after it.
std::vector<uint8_t> after_good_texture(const TextureSpec& damaged) {
  return build_wad2(make_archive({make_texture("first", 16, 16, 900), damaged}));
}

// Which runs meet a damage: listing-only runs check the header alone, the
// checks of names and of the archive's size run with -r, and --no-limits
// lifts the limit of entries.
enum class Seen { kAlways, kUnlessListing, kWithR, kWithLimits };

struct Damage {
  const char* what;
  std::vector<uint8_t> bytes;  // written as m.wad
  std::string sign;            // in the one-thread report of the runs that meet it
  Seen seen = Seen::kUnlessListing;
};

std::vector<Damage> damages() {
  std::vector<Damage> cases;
  cases.push_back({"file of 11 bytes", std::vector<uint8_t>(11, 'W'), "File too small", Seen::kAlways});
  {
    ArchiveSpec archive = make_archive({make_texture("w", 16, 16, 901)});
    archive.magic = {'W', 'A', 'D', '3'};
    cases.push_back({"not WAD2", build_wad2(archive), "this is not WAD2.", Seen::kAlways});
  }
  {
    ArchiveSpec archive = make_archive({make_texture("w", 16, 16, 902)});
    archive.trailing = {0};
    cases.push_back({"directory ends before the end", build_wad2(archive), "WAD2 file corrupted", Seen::kAlways});
  }
  cases.push_back({"4096 entries", header_only(4096, 12, 12 + 32 * 4096), "max. 4095 entries", Seen::kWithLimits});
  cases.push_back({"entry count below zero", header_only(INT32_MIN, 12, 12), "WAD2 file corrupted", Seen::kAlways});
  cases.push_back({"no entries", header_only(0, 12, 12), "No entries", Seen::kAlways});
  cases.push_back({"directory before the start", header_only(1, -20, 12), "File error reading table"});
  {
    TextureSpec texture = make_texture("", 16, 16, 903);
    texture.raw_name_field = std::array<uint8_t, 16>{};
    cases.push_back({"empty name", after_good_texture(texture), "cannot be empty string"});
  }
  {
    TextureSpec texture = make_texture("", 16, 16, 904);
    std::array<uint8_t, 16> letters;
    letters.fill('a');
    texture.raw_name_field = letters;
    cases.push_back({"name without a zero byte", after_good_texture(texture), "not zero-terminated"});
  }
  {
    TextureSpec picture = make_texture("bar", 16, 16, 905);
    picture.entry_type = 'B';
    cases.push_back({"entry of another type", after_good_texture(picture), "entry not a mipmap texture."});
  }
  {
    TextureSpec texture = make_texture("sizes", 16, 16, 906);
    texture.data_size = 400;
    cases.push_back({"data size differs", after_good_texture(texture), "probably compressed"});
  }
  {
    TextureSpec texture = make_texture("packed", 16, 16, 907);
    texture.compression = 1;
    cases.push_back({"compressed entry", after_good_texture(texture), "is compressed"});
  }
  cases.push_back({"strange name", after_good_texture(make_texture("a b", 16, 16, 908)),
                   "Strange characters", Seen::kWithR});
  cases.push_back({"neither side a multiple of 16", after_good_texture(make_texture("odd", 24, 24, 909)),
                   "invalid mipmap texture size"});
  {
    TextureSpec texture = make_texture("offset", 16, 16, 910);
    texture.mip_offset[1] = 297;
    cases.push_back({"wrong mip offset", after_good_texture(texture), "strange mipmap offset 2"});
  }
  {
    TextureSpec texture = make_texture("long", 16, 16, 911);
    texture.disk_size = 381;
    texture.data_size = 381;
    cases.push_back({"disk size one too large", after_good_texture(texture), "strange mipmap size"});
  }
  {
    TextureSpec texture = make_texture("far", 16, 16, 912);
    texture.file_offset = 100000;
    cases.push_back({"texture past the end of the file", after_good_texture(texture),
                     "strange mipmap offset 1"});
  }
  {
    TextureSpec texture = make_texture("gap", 16, 16, 913);
    texture.gap_after = 8;
    cases.push_back({"bytes between textures", after_good_texture(texture), "Strange wad file size", Seen::kWithR});
  }
  return cases;
}

// Twenty good archives g00 to g19, with copies of textures across them and
// names that clash, for the search to find after loading.
void write_good_archives(const TempDir& dir) {
  for (uint64_t k = 0; k < 20; ++k) {
    const std::string digits = std::to_string(k);
    const std::string name = "g" + std::string(2 - digits.size(), '0') + digits + ".wad";
    dir.write_wad(name, make_archive({make_texture("own" + digits, 16, 16, 100 + k),
                                      make_texture("shared", 16, 16, 1 + k % 3),
                                      make_texture("wall", 32, 16, 50 + k % 4)}));
  }
}

// The good archives in order, with `middle` between g09 and g10.
std::vector<std::string> good_around(const std::string& middle) {
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) {
    if (k == 10) names.push_back(middle);
    names.push_back(std::string(k < 10 ? "g0" : "g") + std::to_string(k) + ".wad");
  }
  return names;
}

TEST(ParallelLoading, DamagedArchiveAmongGoodOnes) {
  TempDir dir;
  write_good_archives(dir);
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-w"}, {"-w", "-t"}, {"-r"}, {"-w", "-r", "-t"}, {"-w", "-p"},
      {"-l", "-w"}, {"-w", "--no-limits", "-a"}};
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    dir.write_bytes("m.wad", damage.bytes);
    for (const std::vector<std::string>& options : option_sets) {
      std::string shown;
      for (const std::string& option : options) shown += option + " ";
      SCOPED_TRACE("options: " + shown);
      std::vector<std::string> arguments = options;
      const std::vector<std::string> names = good_around("m.wad");
      arguments.insert(arguments.end(), names.begin(), names.end());
      const bool listing = options.size() > 0 && options[0] == "-l";
      const bool has_r = std::find(options.begin(), options.end(), "-r") != options.end();
      const bool no_limits =
          std::find(options.begin(), options.end(), "--no-limits") != options.end();
      const bool shows = damage.seen == Seen::kAlways ||
                         (damage.seen == Seen::kWithLimits && !no_limits) ||
                         (damage.seen == Seen::kUnlessListing && !listing) ||
                         (damage.seen == Seen::kWithR && has_r);
      expect_same_on_threads(arguments, dir.path(), shows ? damage.sign : "g00.wad");
    }
  }
}

TEST(ParallelLoading, LimitOf512Archives) {
  TempDir dir;
  std::vector<std::string> names;
  for (uint64_t k = 0; k < 514; ++k) {
    const std::string digits = std::to_string(k);
    names.push_back("w" + std::string(3 - digits.size(), '0') + digits + ".wad");
    dir.write_wad(names.back(), make_archive({make_texture("t", 16, 16, k % 7)}));
  }
  TextureSpec picture = make_texture("bar", 16, 16, 1);
  picture.entry_type = 'B';
  dir.write_wad("p.wad", make_archive({picture}));
  // Named again and left out: neither takes one of the 512 places, so the
  // 513th archive is still the one after w511.
  const std::vector<std::string> named_twice = {"w000.wad", "w005.wad", "w000.wad", "p.wad", "w*.wad"};
  struct Case {
    std::vector<std::string> arguments;
    std::string sign;
  };
  std::vector<Case> cases = {
      {{"w*.wad"}, "Too many wadfiles. 512 is maximum"},
      {{"*.wad"}, "entry not a mipmap texture."},
      {{"-w", "-t", "*.wad"}, "Too many wadfiles. 512 is maximum"},
      {{"-w", "--no-limits", "*.wad"}, "Files processed :       515"},
      {{"-l", "*.wad"}, "Files processed :       515"},
  };
  std::vector<std::string> twice = {"-w"};
  twice.insert(twice.end(), named_twice.begin(), named_twice.end());
  cases.push_back({twice, "w512.wad     -> File size"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    expect_same_on_threads(c.arguments, dir.path(), c.sign);
  }
}

TEST(ParallelLoading, NamesTwiceMissingAndStatusArchive) {
  TempDir dir;
  write_good_archives(dir);
  dir.write_bytes("bad.wad", std::vector<uint8_t>(11, 'W'));
  ASSERT_EQ(::symlink("g03.wad", dir.file("again.wad").c_str()), 0);
  ASSERT_EQ(::link(dir.file("g04.wad").c_str(), dir.file("hard.wad").c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string sign;
  };
  const Case cases[] = {
      {"a file named twice and under other names",
       {"g01.wad", "g02.wad", "g01.wad", "again.wad", "g03.wad", "hard.wad", "g*.wad"},
       "Files processed :        20"},
      {"a name that names nothing in the middle",
       {"g00.wad", "g01.wad", "g02.wad", "g03.wad", "g04.wad", "gone.wad", "g05.wad", "g*.wad"},
       "Error opening file \"gone.wad\"!"},
      {"a pattern that matches nothing", {"g0*.wad", "none*.wad", "g1*.wad"}, "Files processed :        20"},
      {"a status archive also in the list", {"-ug07.wad", "g*.wad"}, "Getting status for wad:g07.wad"},
      {"a status archive that is not there", {"-ugone.wad", "g*.wad"},
       "Error opening file \"gone.wad\"!"},
      {"a status archive that is not catalogued", {"-w", "-ubad.wad", "g*.wad"},
       "could not be loaded"},
      {"a folder standing for its archives", {"-w", ".", "g05.wad"}, "Files processed :        21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_on_threads(c.arguments, dir.path(), c.sign);
  }
}

}  // namespace
}  // namespace twinex::testing
