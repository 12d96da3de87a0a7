// The JSON report of --json, end to end on written archives and read back
// with a JSON parser: the sets of identical and same-pixels textures under
// -x and -i, name clashes and their winners, the statuses of -u, names that
// are not plain ASCII, runs that end early, the warnings, --fail-on-dupes,
// and the texts that stay text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "e2e/json_support.h"
#include "report/json_report.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using json_report::json;
using json_report::parse_document;
using json_report::Ref;
using json_report::refs_of;
using json_report::set_refs;

struct JsonRun {
  json document;
  int status = -1;
};

JsonRun run_json(std::vector<std::string> arguments, const TempDir& dir) {
  arguments.insert(arguments.begin(), "--json");
  const RunResult result = run_program(arguments, dir.path());
  EXPECT_EQ(result.errors, "");
  return {parse_document(result.output), result.status};
}

// The sets in a fixed order, to compare them whatever order they come in.
std::vector<std::vector<Ref>> sorted(std::vector<std::vector<Ref>> sets) {
  std::sort(sets.begin(), sets.end());
  return sets;
}

std::vector<uint64_t> wasted_bytes(const json& sets) {
  std::vector<uint64_t> wasted;
  for (const json& set : sets) wasted.push_back(set.at("wasted_bytes").get<uint64_t>());
  return wasted;
}

TextureSpec with_pixels(const std::string& name, int32_t width, int32_t height,
                        std::vector<uint8_t> pixels) {
  TextureSpec fixture = make_texture(name, width, height);
  fixture.mip0 = std::move(pixels);
  return fixture;
}

// Three sets of copies: wall1/wall2/wall3 in three archives (16 x 16, 380
// bytes each), in1/in2 inside a.wad (32 x 16, 720 bytes), mix1/mix2 inside
// b.wad with mix3 in C.WAD (16 x 32, 720 bytes).
void write_copies(const TempDir& dir) {
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1),
                                       make_texture("in1", 32, 16, 2),
                                       make_texture("in2", 32, 16, 2),
                                       make_texture("other", 16, 16, 9)}));
  dir.write_wad("b.wad", make_archive({make_texture("wall2", 16, 16, 1),
                                       make_texture("mix1", 16, 32, 3),
                                       make_texture("mix2", 16, 32, 3)}));
  dir.write_wad("C.WAD", make_archive({make_texture("mix3", 16, 32, 3),
                                       make_texture("wall3", 16, 16, 1)}));
}

TEST(JsonReport, IdenticalSetsUnderAcrossAndInside) {
  TempDir dir;
  write_copies(dir);
  const std::vector<Ref> walls = {{1, 1}, {2, 1}, {3, 2}};
  const std::vector<Ref> inside = {{1, 2}, {1, 3}};
  const std::vector<Ref> mixed = {{2, 2}, {2, 3}, {3, 1}};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::vector<Ref>> sets;
    uint64_t identical_count;  // pairs, as the text summary counts them
    uint64_t duplicate_bytes;
  };
  const Case cases[] = {
      {{}, {walls, inside, mixed}, 7, 3 * 256 + 512 + 3 * 512},
      // A set with a pair across is reported whole, same-archive members too.
      {{"-x"}, {walls, mixed}, 5, 3 * 256 + 2 * 512},
      {{"-i"}, {inside, mixed}, 2, 512 + 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"a.wad", "b.wad", "C.WAD"});
    const JsonRun run = run_json(arguments, dir);
    EXPECT_EQ(run.status, 0);
    const json& doc = run.document;
    EXPECT_EQ(sorted(set_refs(doc.at("identical"))), sorted(c.sets));
    for (const json& set : doc.at("identical")) {
      const std::vector<Ref> members = refs_of(set.at("members"));
      const uint64_t wasted = members == walls ? 2 * 380 : (members == inside ? 720 : 2 * 720);
      EXPECT_EQ(set.at("wasted_bytes").get<uint64_t>(), wasted);
    }
    EXPECT_EQ(doc.at("summary").at("identical_count").get<uint64_t>(), c.identical_count);
    EXPECT_EQ(doc.at("summary").at("duplicate_bytes").get<uint64_t>(), c.duplicate_bytes);
    EXPECT_EQ(doc.at("summary").at("wasted_bytes_estimate").get<uint64_t>(),
              c.duplicate_bytes / 4 * 5);
    // Keys of options not given are absent; a complete run has no error.
    for (const char* key : {"same_pixels", "name_clashes", "status", "error"}) {
      EXPECT_FALSE(doc.contains(key)) << key;
    }
  }

  // The layout of archives and members, once.
  const json doc = run_json({"a.wad", "b.wad", "C.WAD"}, dir).document;
  const json archives = json::parse(R"([
    {"number": 1, "name": "a.wad", "shown_name": "a.wad", "textures": 4, "file_size": 0},
    {"number": 2, "name": "b.wad", "shown_name": "b.wad", "textures": 3, "file_size": 0},
    {"number": 3, "name": "C.WAD", "shown_name": "c.wad", "textures": 2, "file_size": 0}])");
  ASSERT_EQ(doc.at("archives").size(), 3u);
  const uint64_t sizes[] = {12 + 4 * 32 + 380 + 720 + 720 + 380, 12 + 3 * 32 + 380 + 720 + 720,
                            12 + 2 * 32 + 720 + 380};
  for (std::size_t k = 0; k < 3; ++k) {
    json expected = archives[k];
    expected["file_size"] = sizes[k];
    EXPECT_EQ(doc.at("archives")[k], expected);
  }
  for (const json& set : doc.at("identical")) {
    if (refs_of(set.at("members")) != walls) continue;
    EXPECT_EQ(set.at("members"), json::parse(R"([
      {"archive": 1, "entry": 1, "name": "wall1", "width": 16, "height": 16},
      {"archive": 2, "entry": 1, "name": "wall2", "width": 16, "height": 16},
      {"archive": 3, "entry": 2, "name": "wall3", "width": 16, "height": 16}])"));
  }
  EXPECT_EQ(doc.at("warnings"), json::array());
}

// Name clashes: Wall, wall, WALL (other pixels) and Wall again (the pixels
// of the first); floor twice with equal pixels; panel with equal bytes in
// two shapes.
void write_name_clashes(const TempDir& dir) {
  const std::vector<uint8_t> panel = pattern_pixels(32, 16, 5);
  dir.write_wad("a.wad", make_archive({make_texture("Wall", 16, 16, 1)}));
  dir.write_wad("b.wad", make_archive({make_texture("wall", 16, 16, 1),
                                       make_texture("floor", 16, 16, 2),
                                       with_pixels("panel", 32, 16, panel)}));
  dir.write_wad("c.wad", make_archive({make_texture("WALL", 16, 16, 3),
                                       make_texture("floor", 16, 16, 2),
                                       with_pixels("panel", 16, 32, panel),
                                       make_texture("Wall", 16, 16, 1)}));
}

// Sets come by their first members, also where a group of equal quick-test
// keys begins before an earlier set of its own: "odd" shares the key of
// "p1" and "p2" (the same first bytes and middle) but not their last
// pixel, so their group begins at entry 1 and its set at entry 4, after
// the set of "q1" and "q2" at entry 2.
TEST(JsonReport, SetsComeByTheirFirstMembers) {
  const std::vector<uint8_t> pixels = pattern_pixels(16, 16, 11);
  std::vector<uint8_t> odd = pixels;
  odd.back() = static_cast<uint8_t>(odd.back() + 1);
  const std::vector<uint8_t> other = pattern_pixels(16, 16, 12);
  TempDir dir;
  dir.write_wad("a.wad", make_archive({with_pixels("odd", 16, 16, odd),
                                       with_pixels("q1", 16, 16, other),
                                       with_pixels("q2", 16, 16, other),
                                       with_pixels("p1", 16, 16, pixels)}));
  dir.write_wad("b.wad", make_archive({with_pixels("p2", 16, 16, pixels),
                                       with_pixels("q3", 16, 16, other)}));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-p"}, {"-a", "-p"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"a.wad", "b.wad"});
    const JsonRun run = run_json(arguments, dir);
    EXPECT_EQ(set_refs(run.document.at("identical")),
              (std::vector<std::vector<Ref>>{{{1, 2}, {1, 3}, {2, 2}}, {{1, 4}, {2, 1}}}));
  }
}

TEST(JsonReport, NameClashesWithTheirWinners) {
  TempDir dir;
  write_name_clashes(dir);
  struct Clash {
    std::string name;
    bool same;
    std::vector<Ref> members;
  };
  const Clash walls_folded{"Wall", false, {{1, 1}, {2, 1}, {3, 1}, {3, 4}}};
  const Clash walls_exact{"Wall", true, {{1, 1}, {3, 4}}};
  const Clash floors{"floor", true, {{2, 2}, {3, 2}}};
  // Equal bytes in another shape are not the same texture.
  const Clash panels{"panel", false, {{2, 3}, {3, 3}}};
  struct Case {
    std::vector<std::string> options;
    std::vector<Clash> clashes;
    uint64_t identical_name_count;
  };
  const Case cases[] = {
      {{"-a"}, {walls_folded, floors, panels}, 6 + 1 + 1},
      {{"-a", "-c"}, {walls_exact, floors, panels}, 3},
      {{"-a", "-x"}, {walls_folded, floors, panels}, 6 + 1 + 1 - 1},
      // Only WALL and Wall share c.wad; the clash is reported whole.
      {{"-a", "-i"}, {walls_folded}, 1},
      {{"-a", "-i", "-c"}, {}, 0},
  };
  for (const Case& c : cases) {
    for (const bool first_wins : {false, true}) {
      std::vector<std::string> arguments = c.options;
      if (first_wins) arguments.push_back("--first-wins");
      SCOPED_TRACE(::testing::PrintToString(arguments));
      arguments.insert(arguments.end(), {"a.wad", "b.wad", "c.wad"});
      const JsonRun run = run_json(arguments, dir);
      EXPECT_EQ(run.status, 0);
      const json& clashes = run.document.at("name_clashes");
      ASSERT_EQ(clashes.size(), c.clashes.size());
      for (const Clash& expected : c.clashes) {
        SCOPED_TRACE(expected.name);
        const auto found = std::find_if(clashes.begin(), clashes.end(), [&](const json& clash) {
          return refs_of(clash.at("members")) == expected.members;
        });
        ASSERT_NE(found, clashes.end());
        EXPECT_EQ(found->at("name"), expected.name);
        EXPECT_EQ(found->at("same"), expected.same);
        // The compilers take the last archive, and in it the last entry.
        const Ref winner = first_wins ? expected.members.front() : expected.members.back();
        EXPECT_EQ(json_report::ref_of(found->at("winner")), winner);
      }
      EXPECT_EQ(run.document.at("summary").at("identical_name_count").get<uint64_t>(),
                c.identical_name_count);
    }
  }
}

// sky and skycopy are copies in a.wad; skyflip in b.wad holds their rows in
// reverse order (same pixel sum); skymix holds the same pixels shuffled so
// that the pixel sum differs, which the search never pairs.
void write_pixel_sets(const TempDir& dir) {
  const std::vector<uint8_t> sky = pattern_pixels(16, 16, 4);
  std::vector<uint8_t> mixed = sky;
  std::rotate(mixed.begin(), mixed.begin() + 1, mixed.end());
  dir.write_wad("a.wad", make_archive({with_pixels("sky", 16, 16, sky),
                                       with_pixels("skycopy", 16, 16, sky),
                                       make_texture("other", 16, 16, 7)}));
  dir.write_wad("b.wad", make_archive({with_pixels("skyflip", 16, 16,
                                                   rows_reversed(sky, 16)),
                                       with_pixels("skymix", 16, 16, mixed)}));
}

TEST(JsonReport, SamePixelsSets) {
  TempDir dir;
  write_pixel_sets(dir);
  const std::vector<Ref> copies = {{1, 1}, {1, 2}};
  const std::vector<Ref> pixels = {{1, 1}, {1, 2}, {2, 1}};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::vector<Ref>> identical;
    std::vector<std::vector<Ref>> same_pixels;
    uint64_t pixel_similar_count;
  };
  const Case cases[] = {
      {{"-p"}, {copies}, {pixels}, 2},
      {{"-p", "-x"}, {}, {pixels}, 2},
      // Inside a.wad the set holds only copies: no same-pixels finding.
      {{"-p", "-i"}, {copies}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"a.wad", "b.wad"});
    const JsonRun run = run_json(arguments, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(set_refs(run.document.at("identical")), c.identical);
    EXPECT_EQ(set_refs(run.document.at("same_pixels")), c.same_pixels);
    if (!c.same_pixels.empty()) {
      EXPECT_EQ(wasted_bytes(run.document.at("same_pixels")), std::vector<uint64_t>{2 * 380});
    }
    EXPECT_EQ(run.document.at("summary").at("pixel_similar_count").get<uint64_t>(),
              c.pixel_similar_count);
  }
  // Without -p there is no such list.
  EXPECT_FALSE(run_json({"a.wad", "b.wad"}, dir).document.contains("same_pixels"));
}

// s.wad, the status archive, against o1.wad and o2.wad:
//   uniq   nothing elsewhere                                    0
//   dup    copies in o1.wad and o2.wad                          1
//   floor  its name in o1.wad, other pixels                     2
//   crate  a copy of the same name in o1.wad                    3
//   sim    its rows reversed in o1.wad                          4 with -p
//   err    a copy in o1.wad and its rows reversed in o2.wad     5 with -p
//   self   twice, copies and names only inside s.wad            0
// copy1 in o1.wad and o2.wad clashes only outside the status archive.
void write_status_archives(const TempDir& dir) {
  auto flipped = [](const std::string& name, uint64_t seed) {
    return with_pixels(name, 16, 16, rows_reversed(pattern_pixels(16, 16, seed), 16));
  };
  dir.write_wad("s.wad", make_archive({make_texture("uniq", 16, 16, 10),
                                       make_texture("dup", 16, 16, 1),
                                       make_texture("floor", 16, 16, 11),
                                       make_texture("crate", 16, 16, 2),
                                       make_texture("sim", 16, 16, 3),
                                       make_texture("err", 16, 16, 4),
                                       make_texture("self", 16, 16, 5),
                                       make_texture("self", 16, 16, 5)}));
  dir.write_wad("o1.wad", make_archive({make_texture("copy1", 16, 16, 1),
                                        make_texture("floor", 16, 16, 12),
                                        make_texture("crate", 16, 16, 2), flipped("simflip", 3),
                                        make_texture("errcopy", 16, 16, 4)}));
  dir.write_wad("o2.wad", make_archive({flipped("errflip", 4), make_texture("copy1", 16, 16, 1)}));
}

TEST(JsonReport, StatusesMatchTheTextReport) {
  TempDir dir;
  write_status_archives(dir);
  struct Case {
    std::vector<std::string> options;
    std::vector<int> statuses;
    std::vector<std::vector<Ref>> same_pixels;
  };
  const Case cases[] = {
      {{"-a"}, {0, 1, 2, 3, 0, 1, 0, 0}, {}},
      {{"-a", "-p"}, {0, 1, 2, 3, 4, 5, 0, 0}, {{{1, 5}, {2, 4}}, {{1, 6}, {2, 5}, {3, 1}}}},
      // -x and -i change nothing in a status run.
      {{"-a", "-p", "-i"}, {0, 1, 2, 3, 4, 5, 0, 0}, {{{1, 5}, {2, 4}}, {{1, 6}, {2, 5}, {3, 1}}}},
  };
  const std::vector<std::vector<Ref>> identical = {
      {{1, 2}, {2, 1}, {3, 2}}, {{1, 4}, {2, 3}}, {{1, 6}, {2, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"-us.wad", "o1.wad", "o2.wad"});
    const RunResult text = run_program(arguments, dir.path());
    const JsonRun run = run_json(arguments, dir);
    EXPECT_EQ(run.status, 0);
    const json& statuses = run.document.at("status");
    ASSERT_EQ(statuses.size(), c.statuses.size());
    std::string lines;
    for (std::size_t k = 0; k < statuses.size(); ++k) {
      const json& status = statuses[k];
      EXPECT_EQ(status.at("entry").get<std::size_t>(), k + 1);
      EXPECT_EQ(status.at("status").get<int>(), c.statuses[k]);
      lines += report::field(status.at("name").get<std::string>(), 15) + ": (" +
               std::to_string(status.at("status").get<int>()) + ") " +
               status.at("text").get<std::string>() + "\r\n";
    }
    // The text report holds exactly these lines, after its compare header.
    EXPECT_NE(text.output.find(report::compare_header(15) + lines), std::string::npos)
        << text.output;
    json_report::expect_same_counters(text.output, run.document);
    // Sets and clashes between the status archive and the others only.
    EXPECT_EQ(sorted(set_refs(run.document.at("identical"))), identical);
    EXPECT_EQ(sorted(set_refs(run.document.value("same_pixels", json::array()))),
              c.same_pixels);
    EXPECT_EQ(sorted(set_refs(run.document.at("name_clashes"))),
              sorted({{{1, 3}, {2, 2}}, {{1, 4}, {2, 3}}}));
  }
  // Texts for every status.
  const JsonRun run = run_json({"-p", "-us.wad", "o1.wad", "o2.wad"}, dir);
  const std::vector<std::string> texts = {
      "Unique texture, unique name.",   "Duplicate texture, unique name.",
      "Unique texture, name used elsewhere.", "Duplicate texture, duplicate name.",
      "Pixel-similar texture, unique name.",  "- ERROR -"};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    EXPECT_EQ(run.document.at("status")[k].at("text"), texts[k]);
  }
}

TEST(JsonReport, NamesRoundTripAsBytes) {
  TempDir dir;
  // A quote, a backslash, control bytes (a line end among them) and bytes
  // above 127, in a texture name and in an archive's file name.
  const std::string texture_name = "q\"b\\\x01\t\n\x7f\xe9\xff";
  const std::string file_name = "Q\"\\\xc9.wad";
  TextureSpec first = make_texture(texture_name, 16, 16, 1);
  TextureSpec second = make_texture(texture_name, 16, 16, 1);
  dir.write_wad(file_name, make_archive({first, second}));
  const RunResult result = run_program({"--json", "-a", "*.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  // Only printable ASCII and line ends: every other byte is escaped.
  for (const char c : result.output) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
  }
  const json doc = parse_document(result.output);
  using json_report::latin1;
  EXPECT_EQ(latin1(doc.at("archives")[0].at("name")), file_name);
  EXPECT_EQ(latin1(doc.at("archives")[0].at("shown_name")), "q\"\\\xc9.wad");
  ASSERT_EQ(doc.at("identical").size(), 1u);
  for (const json& member : doc.at("identical")[0].at("members")) {
    EXPECT_EQ(latin1(member.at("name")), texture_name);
  }
  ASSERT_EQ(doc.at("name_clashes").size(), 1u);
  EXPECT_EQ(latin1(doc.at("name_clashes")[0].at("name")), texture_name);
}

TEST(JsonString, EveryByteRoundTrips) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string quoted = json_string(all);
  const json parsed = json::parse(quoted);
  EXPECT_EQ(json_report::latin1(parsed.get<std::string>()), all);
  // Printable ASCII stands as is; bytes from 128 up are \u00XX escapes.
  EXPECT_NE(quoted.find(" !\\\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\\\]^_`"
                        "abcdefghijklmnopqrstuvwxyz{|}~"),
            std::string::npos);
  for (const char* escape : {"\\u0080", "\\u00e9", "\\u00ff"}) {
    std::string lower = quoted;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(lower.find(escape), std::string::npos) << escape;
  }
  EXPECT_EQ(json_string(""), "\"\"");
}

// a.wad holds a pair of copies; the second archive ends the run.
TEST(JsonReport, RunEndedEarlyIsStillOneDocument) {
  struct Case {
    std::string label;
    std::vector<uint8_t> second;  // b.wad; empty: not written
    std::vector<std::string> arguments;
    std::string error;
    uint64_t errors_found;
    std::size_t archives;  // catalogued when the run ended, a.wad first
  };
  ArchiveSpec bad_directory = make_archive({make_texture("b1", 16, 16, 5)});
  bad_directory.directory_offset = static_cast<int32_t>(12 + 380 + 4);
  const std::vector<uint8_t> odd_size =
      build_wad2(make_archive({make_texture("odd", 24, 24, 6)}));
  const std::vector<std::string> both = {"a.wad", "b.wad"};
  const Case cases[] = {
      {"directory offset off by 4", build_wad2(bad_directory), both,
       "WAD2 file corrupted or bad format.", 0, 1},
      {"file of 11 bytes", std::vector<uint8_t>(11, 'W'), both,
       "b.wad: File too small (not a WAD2)", 1, 1},
      // A message of three lines becomes one. b.wad was catalogued before
      // its textures were checked.
      {"24 x 24 texture", odd_size, both,
       "Error: invalid mipmap texture size. WAD:b.wad texture:odd", 1, 2},
      {"fails with duplicates found", build_wad2(bad_directory),
       {"--fail-on-dupes", "a.wad", "b.wad"}, "WAD2 file corrupted or bad format.", 0, 1},
      {"status archive alone", {}, {"-ua.wad", "a.wad"}, "No wadfile to compare with!", 0, 1},
      {"no file argument", {}, {"-a"}, "No filename given", 0, 0},
      {"-x with -i", {}, {"-x", "-i", "a.wad"}, "-x and -i together doesn't make sense.", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write_wad("a.wad", make_archive({make_texture("wall", 16, 16, 1),
                                         make_texture("wall2", 16, 16, 1)}));
    if (!c.second.empty()) dir.write_bytes("b.wad", c.second);
    const JsonRun run = run_json(c.arguments, dir);
    EXPECT_EQ(run.status, 1);
    const json& doc = run.document;
    EXPECT_EQ(doc.at("error"), c.error);
    EXPECT_EQ(doc.at("summary").at("errors_found").get<uint64_t>(), c.errors_found);
    ASSERT_EQ(doc.at("archives").size(), c.archives);
    if (c.archives > 0) {
      EXPECT_EQ(doc.at("archives")[0].at("name"), "a.wad");
    }
    // Sets are formed only by a complete run.
    EXPECT_EQ(doc.at("identical"), json::array());
    if (c.arguments[0] == "-ua.wad") {
      EXPECT_EQ(doc.at("status"), json::array());
    }
  }
}

TEST(JsonReport, WarningsOfARunThatWentOn) {
  TempDir dir;
  dir.write_wad("a.wad", make_archive({make_texture("wall", 16, 16, 1),
                                       make_texture("wall2", 16, 16, 1)}));
  dir.write_wad("b.wad", make_archive({make_texture("odd", 24, 24, 6)}));
  const RunResult result = run_program({"--json", "-q", "-w", "-", "a.wad", "b.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  const json doc = parse_document(result.output);
  EXPECT_EQ(doc.at("warnings"),
            json::parse(R"(["Unknown option :-q", "Unknown option :-",
                            "Error: invalid mipmap texture size. WAD:b.wad texture:odd"])"));
  EXPECT_FALSE(doc.contains("error"));
  EXPECT_EQ(doc.at("summary").at("errors_found"), 1);
  EXPECT_EQ(set_refs(doc.at("identical")), (std::vector<std::vector<Ref>>{{{1, 1}, {1, 2}}}));
  EXPECT_EQ(doc.at("archives").size(), 2u);
}

TEST(FailOnDupes, StatusThreeOnlyForACompleteRunWithFindings) {
  TempDir dir;
  const std::vector<uint8_t> flip = pattern_pixels(16, 16, 4);
  dir.write_wad("uniq.wad", make_archive({make_texture("a", 16, 16, 1),
                                          make_texture("b", 16, 16, 2)}));
  dir.write_wad("dups.wad", make_archive({make_texture("c", 16, 16, 3),
                                          make_texture("d", 16, 16, 3)}));
  dir.write_wad("copy.wad", make_archive({make_texture("g", 16, 16, 3)}));
  dir.write_wad("flip.wad", make_archive({with_pixels("e", 16, 16, flip)}));
  dir.write_wad("flip2.wad",
                make_archive({with_pixels("f", 16, 16, rows_reversed(flip, 16))}));
  dir.write_wad("odd.wad", make_archive({make_texture("odd", 24, 24, 6)}));
  struct Case {
    std::vector<std::string> arguments;
    int status;  // with --fail-on-dupes
  };
  const Case cases[] = {
      {{"uniq.wad"}, 0},
      {{"uniq.wad", "dups.wad"}, 3},
      {{"-x", "dups.wad"}, 0},
      {{"-i", "dups.wad", "copy.wad"}, 3},
      {{"flip.wad", "flip2.wad"}, 0},
      {{"-p", "flip.wad", "flip2.wad"}, 3},
      {{"-l", "dups.wad"}, 0},
      {{"-w", "dups.wad", "odd.wad"}, 3},
      {{"odd.wad", "dups.wad"}, 1},
      {{"-uuniq.wad", "dups.wad"}, 0},
      {{"-udups.wad", "copy.wad"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> flagged = c.arguments;
    flagged.insert(flagged.begin(), "--fail-on-dupes");
    const RunResult plain = run_program(c.arguments, dir.path());
    const RunResult failing = run_program(flagged, dir.path());
    EXPECT_EQ(plain.status, c.status == 3 ? 0 : c.status);
    EXPECT_EQ(failing.status, c.status);
    // The text report does not change.
    EXPECT_EQ(mask_elapsed(failing.output), mask_elapsed(plain.output));
    const JsonRun plain_json = run_json(c.arguments, dir);
    const JsonRun failing_json = run_json(flagged, dir);
    EXPECT_EQ(plain_json.status, c.status == 3 ? 0 : c.status);
    EXPECT_EQ(failing_json.status, c.status);
    EXPECT_EQ(failing_json.document, plain_json.document);
  }
}

TEST(JsonReport, UsageAndVersionStayText) {
  TempDir dir;
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case cases[] = {
      {{"--json", "-q", "-?", "a.wad"},
       banner() + "Unknown option :-q\r\n" + std::string(report::kUsage)},
      {{"a.wad", "--help", "--json"},
       banner() + std::string(report::kUsage) + std::string(report::kLongOptionsBlock)},
      {{"--json", "--version", "-a"}, banner()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult result = run_program(c.arguments, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
  }
}

}  // namespace
}  // namespace twinex::testing
