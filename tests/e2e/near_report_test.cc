// The look-alike search of --near through the whole program: which
// textures it groups, how the text report, the summary and the JSON report
// show the groups, the options that shape it, and that the groups do not
// depend on the number of threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/run_sequence.h"
#include "support/near_pictures.h"
#include "support/test_helpers.h"
#include "tools/wad_writer.h"

namespace twinex::testing {
namespace {

constexpr int kSide = kPictureSide;


std::vector<uint8_t> mirrored(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out(pixels.size());
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      out[static_cast<std::size_t>(y * kSide + x)] =
          pixels[static_cast<std::size_t>(y * kSide + (kSide - 1 - x))];
    }
  }
  return out;
}

// a.wad: the picture, an unrelated one and two frames of an animation, one
// the other mirrored; b.wad: the picture mirrored, at half its size, and a
// copy of the same bytes (reported as identical, so never as alike).
void write_collection(const TempDir& dir) {
  const std::vector<uint8_t> base = structured_picture(0);
  const std::vector<uint8_t> frame = structured_picture(5);
  dir.write_wad("a.wad", make_archive({picture_texture("brick", base), picture_texture("stone", structured_picture(3)),
                                       picture_texture("+0glow", frame),
                                       picture_texture("+1glow", mirrored(frame))}));
  dir.write_wad("b.wad", make_archive({picture_texture("brickflip", mirrored(base)),
                                       picture_texture("bricksmall", half_size(base, kSide), kSide / 2),
                                       picture_texture("brickcopy", base)}));
}

// The pairs (leader, member) of the "Looks alike:" lines, by names.
std::set<std::pair<std::string, std::string>> text_pairs(const std::string& output) {
  static const std::regex line(R"(Looks alike: (\S+) / \S+ \(\d+\) = (\S+) / \S+ \(\d+\)  size=\d+x\d+ / \d+x\d+  distance=\d+.*\r)");
  std::set<std::pair<std::string, std::string>> pairs;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    pairs.insert({(*it)[1].str(), (*it)[2].str()});
  }
  return pairs;
}

std::string summary_line(const std::string& output) {
  const std::size_t at = output.find(" Look-alike groups (textures)    :");
  if (at == std::string::npos) return "";
  return output.substr(at, output.find("\r\n", at) - at);
}

TEST(LookAlikes, GroupsMirroredAndSmallerCopiesButNotCopiesFramesOrOthers) {
  TempDir dir;
  write_collection(dir);
  const RunResult run = run_program({"--near", "a.wad", "b.wad"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.errors, "");
  // The byte copy is identical (and so no look-alike), the frames of one
  // animation are never alike, the unrelated picture stays alone.
  EXPECT_NE(run.output.find("Identical: brick / a.wad = brickcopy / b.wad\r\n"), std::string::npos);
  const auto pairs = text_pairs(run.output);
  EXPECT_TRUE(pairs.count({"brick", "brickflip"})) << run.output;
  EXPECT_TRUE(pairs.count({"brick", "bricksmall"})) << run.output;
  for (const auto& [leader, member] : pairs) {
    EXPECT_NE(member, "brickcopy");
    EXPECT_FALSE(leader == "+0glow" && member == "+1glow");
    EXPECT_NE(member, "stone");
    EXPECT_NE(leader, "stone");
  }
  // The half-size texture is level 1 of the picture itself.
  EXPECT_NE(run.output.find("= bricksmall / b.wad (2)  size=64x64 / 32x32  distance=0  half-size copy"),
            std::string::npos)
      << run.output;
  // The lines come after the duplicate lines, before the summary, and the
  // summary counts the groups and their textures.
  EXPECT_LT(run.output.find("Identical: "), run.output.find("Looks alike: "));
  EXPECT_LT(run.output.find("Looks alike: "), run.output.find(" ----------- TWINEX Summary"));
  std::set<std::string> leaders;
  std::set<std::string> textures;
  for (const auto& [leader, member] : pairs) {
    leaders.insert(leader);
    textures.insert(leader);
    textures.insert(member);
  }
  EXPECT_EQ(summary_line(run.output), " Look-alike groups (textures)    :" +
                                          std::string(8 - std::to_string(leaders.size()).size(), ' ') +
                                          std::to_string(leaders.size()) + " (" +
                                          std::to_string(textures.size()) + ")");
}

// The picture with a few pixels painted over, as a later version of an
// archive retouches a texture.
std::vector<uint8_t> retouched(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out = pixels;
  for (int y = 40; y < 44; ++y) {
    for (int x = 50; x < 53; ++x) out[static_cast<std::size_t>(y * kSide + x)] = 15;
  }
  return out;
}

TEST(LookAlikes, TheSameFrameInTwoArchivesIsOneTextureTwoFramesAreNot) {
  const std::vector<uint8_t> eye = structured_picture(2);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> textures;  // (archive, name), alike pictures
    bool grouped;
  };
  const Case cases[] = {
      {"one frame retouched in the next version", {{"v1.wad", "+0eye"}, {"v2.wad", "+0eye"}}, true},
      {"letter case does not make another frame", {{"v1.wad", "+aeye"}, {"v2.wad", "+AEYE"}}, true},
      {"two frames of one archive", {{"v1.wad", "+0eye"}, {"v1.wad", "+1eye"}}, false},
      {"two frames of one archive, the other way round", {{"v1.wad", "+1eye"}, {"v1.wad", "+0eye"}}, false},
      {"two frames in two archives", {{"v1.wad", "+3eye"}, {"v2.wad", "+aeye"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::map<std::string, std::vector<TextureSpec>> archives;
    bool first = true;
    for (const auto& [archive, name] : c.textures) {
      archives[archive].push_back(picture_texture(name, first ? eye : retouched(eye)));
      first = false;
    }
    std::vector<std::string> arguments = {"--near"};
    for (const auto& [archive, list] : archives) {
      dir.write_wad(archive, make_archive(list));
      arguments.push_back(archive);
    }
    const RunResult run = run_program(arguments, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(text_pairs(run.output).size(), c.grouped ? 1u : 0u) << run.output;
  }
}

// The "Looks alike:" lines as (leader archive, member archive) pairs.
std::vector<std::pair<std::string, std::string>> archive_pairs(const std::string& output) {
  static const std::regex line(R"(Looks alike: \S+ / (\S+) \(\d+\) = \S+ / (\S+) \(\d+\) .*\r)");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    pairs.push_back({(*it)[1].str(), (*it)[2].str()});
  }
  return pairs;
}

int64_t memory_total(const std::string& output) {
  const std::string label = "Total Memory allocated:";
  const std::size_t at = output.find(label);
  return at == std::string::npos ? -1 : std::stoll(output.substr(at + label.size()));
}

TEST(LookAlikes, CopiesShareOnePictureAndTheGroupListsThemAll) {
  // Four versions of one archive: the picture in the first two, the same
  // picture retouched in the last two.
  TempDir dir;
  const std::vector<uint8_t> wall = structured_picture(1);
  for (const char* name : {"v1.wad", "v2.wad"}) dir.write_wad(name, make_archive({picture_texture("wall", wall)}));
  for (const char* name : {"v3.wad", "v4.wad"}) dir.write_wad(name, make_archive({picture_texture("wall", retouched(wall))}));
  const RunResult run = run_program({"--near", "--no-limits", "v1.wad", "v2.wad", "v3.wad", "v4.wad"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.output;
  // The leader's own copy is identical, and reported so; both copies of the
  // retouched picture stand beside the leader.
  const std::vector<std::pair<std::string, std::string>> expected = {{"v1.wad", "v3.wad"}, {"v1.wad", "v4.wad"}};
  EXPECT_EQ(archive_pairs(run.output), expected) << run.output;
  EXPECT_NE(run.output.find("Identical: wall / v1.wad = wall / v2.wad\r\n"), std::string::npos);
  // With -x the same; with -i no pair is left.
  const RunResult across = run_program({"--near", "-x", "v1.wad", "v2.wad", "v3.wad", "v4.wad"}, dir.path());
  EXPECT_EQ(archive_pairs(across.output), expected) << across.output;
  const RunResult inside = run_program({"--near", "-i", "v1.wad", "v2.wad", "v3.wad", "v4.wad"}, dir.path());
  EXPECT_TRUE(archive_pairs(inside.output).empty()) << inside.output;
  // The memory total counts what the look-alike search holds.
  const RunResult plain = run_program({"--no-limits", "v1.wad", "v2.wad", "v3.wad", "v4.wad"}, dir.path());
  EXPECT_GT(memory_total(run.output), memory_total(plain.output));
}

TEST(LookAlikes, JsonGroupsMatchTheTextLines) {
  TempDir dir;
  write_collection(dir);
  const RunResult text = run_program({"--near", "a.wad", "b.wad"}, dir.path());
  const RunResult json = run_program({"--near", "--json", "a.wad", "b.wad"}, dir.path());
  ASSERT_EQ(json.status, 0);
  const nlohmann::json document = nlohmann::json::parse(json.output);
  std::set<std::pair<std::string, std::string>> pairs;
  uint64_t members = 0;
  for (const auto& group : document.at("looks_alike")) {
    const auto& list = group.at("members");
    ASSERT_GE(list.size(), 2u);
    // The leader comes first, at distance 0, and has the most pixels.
    EXPECT_EQ(list[0].at("archive"), group.at("leader").at("archive"));
    EXPECT_EQ(list[0].at("entry"), group.at("leader").at("entry"));
    EXPECT_EQ(list[0].at("distance"), 0);
    const int leader_pixels = list[0].at("width").get<int>() * list[0].at("height").get<int>();
    for (std::size_t k = 1; k < list.size(); ++k) {
      pairs.insert({list[0].at("name").get<std::string>(), list[k].at("name").get<std::string>()});
      EXPECT_LE(list[k].at("width").get<int>() * list[k].at("height").get<int>(), leader_pixels);
      EXPECT_TRUE(list[k].contains("colours_differ"));
    }
    members += list.size();
  }
  EXPECT_EQ(pairs, text_pairs(text.output));
  EXPECT_EQ(document.at("summary").at("look_alike_groups"), document.at("looks_alike").size());
  EXPECT_EQ(document.at("summary").at("look_alike_members"), members);
  // The page shows the same groups, each a set in its own section.
  const TempDir out;
  const std::string page = out.file("page.html");
  const RunResult html = run_program({"--near", "--html", page, "a.wad", "b.wad"}, dir.path());
  ASSERT_EQ(html.status, 0) << html.errors;
  EXPECT_EQ(mask_elapsed(html.output), mask_elapsed(text.output));
  const std::string written = read_text(page);
  const std::string needle = "data-section=\"look-alikes\" data-sets=\"";
  const std::size_t section = written.find(needle);
  ASSERT_NE(section, std::string::npos);
  const std::size_t count = section + needle.size();
  EXPECT_EQ(written.substr(count, written.find('"', count) - count),
            std::to_string(document.at("looks_alike").size()));
  // Without --near the document has no such section.
  const RunResult plain = run_program({"--json", "a.wad", "b.wad"}, dir.path());
  EXPECT_FALSE(nlohmann::json::parse(plain.output).contains("looks_alike"));
}

TEST(LookAlikes, OptionsThatShapeTheSearch) {
  TempDir dir;
  write_collection(dir);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool brick_pairs;  // brick's pairs with b.wad are reported
  };
  const Case cases[] = {
      {"across archives", {"--near", "-x"}, true},
      {"inside archives only", {"--near", "-i"}, false},
      {"the status of a.wad", {"--near", "-ua.wad"}, true},
      {"a distance of 0: the exact mirror and the copy of a level", {"--near=0"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.options.back() == "-ua.wad" ? "b.wad" : "a.wad");
    if (c.options.back() != "-ua.wad") arguments.push_back("b.wad");
    const RunResult run = run_program(arguments, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    const auto pairs = text_pairs(run.output);
    EXPECT_EQ(pairs.count({"brick", "brickflip"}) == 1, c.brick_pairs) << run.output;
    EXPECT_EQ(pairs.count({"brick", "bricksmall"}) == 1, c.brick_pairs) << run.output;
    EXPECT_NE(summary_line(run.output), "");
  }
  // A listing runs no search at all, and so no look-alike search.
  const RunResult listing = run_program({"--near", "-l", "a.wad", "b.wad"}, dir.path());
  EXPECT_EQ(listing.output.find("Looks alike"), std::string::npos);
  EXPECT_EQ(summary_line(listing.output), "");
  // Without --near the report is as it always was.
  const RunResult plain = run_program({"a.wad", "b.wad"}, dir.path());
  EXPECT_EQ(plain.output.find("Looks alike"), std::string::npos);
  EXPECT_EQ(summary_line(plain.output), "");
}

TEST(LookAlikes, SameGroupsOnOneThreadOrMany) {
  TempDir dir;
  // Enough textures that every thread gets some: pictures, their mirrors
  // and flat colours.
  std::vector<TextureSpec> textures;
  for (int k = 0; k < 12; ++k) {
    textures.push_back(picture_texture("pic" + std::to_string(k), structured_picture(k % 6)));
    textures.push_back(picture_texture("flip" + std::to_string(k), mirrored(structured_picture(k % 6))));
    textures.push_back(picture_texture("flat" + std::to_string(k), std::vector<uint8_t>(kSide * kSide, static_cast<uint8_t>(k))));
  }
  dir.write_wad("many.wad", make_archive(textures));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::map<unsigned, std::string> outputs;
  for (const unsigned threads : {1u, 3u, 8u}) {
    RunEnvironment environment;
    environment.output.capture = &outputs[threads];
    environment.clock = [] { return 0; };
    environment.near_threads = threads;
    EXPECT_EQ(run_twinex({"--near", "many.wad"}, environment), 0);
  }
  std::filesystem::current_path(previous);
  EXPECT_NE(outputs[1].find("Looks alike: "), std::string::npos);
  EXPECT_EQ(outputs[3], outputs[1]);
  EXPECT_EQ(outputs[8], outputs[1]);
}

}  // namespace
}  // namespace twinex::testing
