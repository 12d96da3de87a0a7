// The second step's classes formed on several threads: every run gives the
// same report, lines on standard error, exit status and --json document as
// the same run on one thread, with pieces small enough that each batch is
// cut into many, and with one archive open at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/reference_search.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

int32_t fixed_clock() { return 0; }

struct ClassSetup {
  unsigned threads;
  std::size_t piece_bytes;
  uint32_t descriptors;
  // The textures in one part of the sets formed after the second step
  // (0: the program's figure, which makes one part of these inputs).
  uint32_t set_part_textures = 0;
};

// The last archive, written again before every run and cut inside its
// last texture once loaded: the search finds less data than catalogued.
constexpr const char* kCutArchive = "c8.wad";

RunResult run_classes_on(const std::vector<std::string>& arguments, const TempDir& dir,
                         const std::vector<uint8_t>& cut_archive, const ClassSetup& setup) {
  dir.write_bytes(kCutArchive, cut_archive);
  RunEnvironment environment;
  environment.clock = fixed_clock;
  environment.class_threads = setup.threads;
  environment.class_batch_budget = setup.piece_bytes;
  environment.descriptor_budget = setup.descriptors;
  environment.follow_every_step = true;
  environment.set_part_textures = setup.set_part_textures;
  environment.after_loading = [&] {
    // The directory (24 entries) and the end of the texture before it.
    std::filesystem::resize_file(dir.file(kCutArchive),
                                 cut_archive.size() - 24 * kEntrySize - 100);
  };
  return run_in_process(arguments, dir.path(), environment);
}

// Level 0 of 16 x 16 pixels drawn from `seed`.
std::vector<uint8_t> drawn(uint32_t seed) {
  std::vector<uint8_t> pixels(256);
  uint32_t state = seed * 2654435761u + 7;
  for (uint8_t& pixel : pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return pixels;
}

// Nine archives of 24 textures drawn from 10 patterns: copies across and
// inside archives, some with their rows reversed (the same counts), and
// one name used in every archive. Returns the bytes of the last.
std::vector<uint8_t> write_collection(const TempDir& dir) {
  std::vector<uint8_t> last;
  std::vector<std::string> names;
  for (int archive = 0; archive < 9; ++archive) {
    std::vector<TextureSpec> textures;
    for (int k = 0; k < 24; ++k) {
      TextureSpec texture;
      texture.name = k == 5 ? "+0lava" : "w" + std::to_string(archive) + "_" + std::to_string(k);
      const auto pattern = static_cast<uint32_t>((archive * 7 + k * 3) % 10);
      texture.mip0 = drawn(pattern);
      if ((archive + k) % 6 == 0) texture.mip0 = rows_reversed(texture.mip0, 16);
      textures.push_back(texture);
    }
    last = build_wad2(make_archive(textures));
    dir.write_bytes("c" + std::to_string(archive) + ".wad", last);
  }
  return last;
}

TEST(ParallelClasses, ReportsAreTheSameOnOneThreadAndMany) {
  TempDir dir;
  const std::vector<uint8_t> cut_archive = write_collection(dir);
  // Each set of options with a sign that the report has findings to agree
  // on (none for --json, whose document the text run's findings fill).
  struct OptionSet {
    std::vector<std::string> options;
    const char* sign;
  };
  const std::vector<OptionSet> option_sets = {
      {{"--no-limits"}, "Identical: "},
      {{"--no-limits", "-p"}, "Same pixels: "},
      {{"--json", "--no-limits", "-a", "-p"}, ""},
      {{"-uc0.wad"}, "(3) Duplicate texture, duplicate name."},
      {{"-p", "-uc0.wad"}, "(5) - ERROR -"},
      {{"--no-limits", "-e", "-p", "-n"}, "Same pixels in "},
      // The sets, formed while the second step runs, and after it with -x.
      {{"--no-limits", "--sets"}, "Identical set 1: "},
      {{"--no-limits", "--sets", "-a", "-p", "-e"}, "Same-pixels set 1: "},
      {{"--no-limits", "--sets", "-x", "-a"}, "Name clash +0lava: 9 textures"},
  };
  for (const auto& [options, sign] : option_sets) {
    std::vector<std::string> arguments = options;
    arguments.push_back("*.wad");
    std::string shown;
    for (const std::string& argument : arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    for (const std::size_t piece_bytes : {std::size_t{600}, std::size_t{5000}, kClassBatchBudget}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece_bytes) + " bytes");
      const RunResult one = run_classes_on(arguments, dir, cut_archive, {1, piece_bytes, 0});
      EXPECT_EQ(one.status, 0) << one.output;
      EXPECT_NE(one.output.find(sign), std::string::npos) << one.output;
      // Parts of 7 and of 1 texture cut the groups' runs of heads
      // anywhere: sets that begin past their part's end come in order too.
      for (const ClassSetup& setup : std::vector<ClassSetup>{{2, piece_bytes, 0},
                                                             {3, piece_bytes, 0},
                                                             {8, piece_bytes, 0},
                                                             {8, piece_bytes, 1},
                                                             {0, piece_bytes, 0},
                                                             {1, piece_bytes, 0, 7},
                                                             {8, piece_bytes, 0, 7},
                                                             {3, piece_bytes, 0, 1}}) {
        SCOPED_TRACE("threads " + std::to_string(setup.threads) + ", descriptors " +
                     std::to_string(setup.descriptors) + ", parts of " +
                     std::to_string(setup.set_part_textures));
        const RunResult several = run_classes_on(arguments, dir, cut_archive, setup);
        EXPECT_EQ(several.output, one.output);
        EXPECT_EQ(several.errors, one.errors);
        EXPECT_EQ(several.status, one.status);
      }
    }
  }
}


// One run of `arguments` in `dir` on `threads` threads, with `after_loading`
// between loading and the search.
RunResult run_on_threads(const std::vector<std::string>& arguments, const TempDir& dir,
                         unsigned threads, const std::function<void()>& after_loading,
                         bool follow_every_step = true) {
  RunEnvironment environment;
  environment.clock = fixed_clock;
  environment.class_threads = threads;
  environment.follow_every_step = follow_every_step;
  environment.after_loading = after_loading;
  return run_in_process(arguments, dir.path(), environment);
}

// a.wad: kManyCopies copies of one texture, x00, x01, ..., then y.
constexpr int kManyCopies = 70;
void write_many_copies(const TempDir& dir) {
  std::vector<TextureSpec> textures;
  char name[16];
  for (int k = 0; k < kManyCopies; ++k) {
    std::snprintf(name, sizeof name, "x%02d", k);
    textures.push_back(make_texture(name, 16, 16, 7));
  }
  textures.push_back(make_texture("y", 16, 16, 8));
  dir.write_wad("a.wad", make_archive(textures));
}

// Thousands of pairs, decided in many parts on many threads: their lines
// come in the order of the pairs, and the first pair that needs an archive
// gone since loading (y's copy in z.wad, the last pair) ends the run after
// every line before it.
TEST(ParallelClasses, PairsOfManyPartsComeInOrderUpToAnArchiveGone) {
  constexpr int kCopies = kManyCopies;  // 2415 pairs of copies before the pair with z.wad
  TempDir dir;
  write_many_copies(dir);
  dir.write_wad("z.wad", make_archive({make_texture("y", 16, 16, 8)}));
  std::string lines;
  for (int first = 0; first < kCopies; ++first) {
    for (int second = first + 1; second < kCopies; ++second) {
      char line[64];
      std::snprintf(line, sizeof line, "Identical: x%02d / a.wad = x%02d / a.wad\r\n", first,
                    second);
      lines += line;
    }
  }
  const std::string heading = "Number of similar textures to be checked:2416\r\n";
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "z.wad gone" : "z.wad there");
    const auto remove = [&] {
      if (gone) std::filesystem::remove(dir.file("z.wad"));
    };
    const RunResult one = run_on_threads({"a.wad", "z.wad"}, dir, 1, remove);
    const std::size_t at = one.output.find(heading);
    ASSERT_NE(at, std::string::npos) << one.output;
    const std::string expected =
        lines + (gone ? "Error opening file \"z.wad\"!\r\n" : "Identical: y / a.wad = y / z.wad\r\n");
    EXPECT_EQ(one.output.substr(at + heading.size(), expected.size()), expected);
    EXPECT_EQ(one.status, gone ? 1 : 0);
    if (!gone) {
      EXPECT_NE(one.output.find(" Number of identical textures:        2416\r\n"), std::string::npos)
          << one.output.substr(at + heading.size() + expected.size());
    }
    if (gone) dir.write_wad("z.wad", make_archive({make_texture("y", 16, 16, 8)}));
    for (const unsigned threads : {2u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const RunResult several = run_on_threads({"a.wad", "z.wad"}, dir, threads, remove);
      EXPECT_EQ(several.output, one.output);
      EXPECT_EQ(several.errors, one.errors);
      EXPECT_EQ(several.status, one.status);
      if (gone) dir.write_wad("z.wad", make_archive({make_texture("y", 16, 16, 8)}));
    }
  }
}

// The sets are formed while the second step runs: an archive gone since
// loading ends the run at the same place, on one thread and many, with no
// set written; with the archive there, every set is written once the step
// is through.
TEST(ParallelClasses, SetsFormedBesideTheStepWaitForItsEnd) {
  constexpr int kCopies = kManyCopies;
  TempDir dir;
  write_many_copies(dir);
  char name[16];
  const auto write_z = [&] { dir.write_wad("z.wad", make_archive({make_texture("y", 16, 16, 8)})); };
  write_z();
  const std::string heading = "Number of similar textures to be checked:2416\r\n";
  std::string members;
  for (int k = 0; k < kCopies; ++k) {
    std::snprintf(name, sizeof name, "x%02d", k);
    members += "  a.wad #" + std::to_string(k + 1) + " " + name + "  (kept by a merge)\r\n";
  }
  const std::string blocks = "Identical set 1: 70 textures of 16x16, 26220 bytes wasted\r\n" +
                             members + "\r\n" +
                             "Identical set 2: 2 textures of 16x16, 380 bytes wasted\r\n"
                             "  a.wad #71 y\r\n"
                             "  z.wad #1 y  (kept by a merge)\r\n"
                             "\r\n";
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "z.wad gone" : "z.wad there");
    const auto remove = [&] {
      if (gone) std::filesystem::remove(dir.file("z.wad"));
    };
    for (const unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const RunResult run = run_on_threads({"--sets", "a.wad", "z.wad"}, dir, threads, remove);
      const std::size_t at = run.output.find(heading);
      ASSERT_NE(at, std::string::npos) << run.output;
      const std::string expected = gone ? "Error opening file \"z.wad\"!\r\n" : blocks;
      EXPECT_EQ(run.output.substr(at + heading.size(), expected.size()), expected);
      EXPECT_EQ(run.output.find("Identical set"), gone ? std::string::npos : at + heading.size());
      EXPECT_EQ(run.status, gone ? 1 : 0);
      write_z();
    }
  }
}

// The same for the JSON document's sets: with an archive gone since
// loading the document holds no set, not even those formed before the
// step ended the run, and the message that ended it; with it there, the
// three sets in order; the same document on one thread and many, and
// whether the sets follow the step slice by slice or are formed once
// every texture is classified (as for so few groups).
TEST(ParallelClasses, JsonSetsFormedBesideTheStepWaitForItsEnd) {
  TempDir dir;
  // Two sets of copies formed before the pair with z.wad, the last.
  std::vector<TextureSpec> textures;
  for (int k = 0; k < 10; ++k) textures.push_back(make_texture("x" + std::to_string(k), 16, 16, 7));
  for (int k = 0; k < 10; ++k) textures.push_back(make_texture("w" + std::to_string(k), 16, 16, 9));
  textures.push_back(make_texture("y", 16, 16, 8));
  dir.write_wad("a.wad", make_archive(textures));
  const auto write_z = [&] { dir.write_wad("z.wad", make_archive({make_texture("y", 16, 16, 8)})); };
  write_z();
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "z.wad gone" : "z.wad there");
    const auto remove = [&] {
      if (gone) std::filesystem::remove(dir.file("z.wad"));
    };
    const RunResult one = run_on_threads({"--json", "a.wad", "z.wad"}, dir, 1, remove);
    write_z();
    EXPECT_EQ(one.status, gone ? 1 : 0);
    const nlohmann::json doc = nlohmann::json::parse(one.output);
    const nlohmann::json& identical = doc.at("identical");
    if (gone) {
      EXPECT_TRUE(identical.empty()) << one.output;
      EXPECT_EQ(doc.at("error"), "Error opening file \"z.wad\"!");
    } else {
      ASSERT_EQ(identical.size(), 3u) << one.output;
      EXPECT_EQ(identical[0].at("members").size(), 10u);
      EXPECT_EQ(identical[1].at("members")[0].at("name"), "w0");
      EXPECT_EQ(identical[2].at("members")[1].at("archive"), 2);
      EXPECT_FALSE(doc.contains("error"));
    }
    for (const bool follow : {true, false}) {
      for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads" + (follow ? ", following" : ""));
        const RunResult several =
            run_on_threads({"--json", "a.wad", "z.wad"}, dir, threads, remove, follow);
        write_z();
        EXPECT_EQ(several.output, one.output);
        EXPECT_EQ(several.status, one.status);
      }
    }
  }
}

}  // namespace
}  // namespace twinex::testing
