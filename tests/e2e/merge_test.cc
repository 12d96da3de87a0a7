// The merged archive of --merge: which texture each name keeps, the layout
// written (WAD2, or WAD3 with a palette per texture), textures taken out of
// maps, what is left out, the limits, and a target that is refused or cannot
// be written left as it was, with no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/palette.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "console/console.h"
#include "e2e/json_support.h"
#include "run/run_sequence.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;
using json_report::json;

// One texture of the merged archive as read back, checked against the
// layout on the way: entries back to back from the header, each header's
// levels one after the other, the directory at the end.
struct MergedEntry {
  std::string name;
  std::array<uint8_t, kTextureNameFieldSize> name_field{};
  std::array<uint8_t, kTextureNameFieldSize> header_name{};
  uint8_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> levels;  // all four
  std::vector<uint8_t> tail;    // after the levels, inside the entry
};

struct MergedArchive {
  std::string magic;
  std::vector<MergedEntry> entries;
};

MergedArchive read_merged(const std::string& path) {
  const std::string bytes = read_text(path);
  MergedArchive archive;
  if (bytes.size() < kWad2HeaderSize) {
    ADD_FAILURE() << "no archive at " << path;
    return archive;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const Wad2Header header = decode_wad2_header(data);
  archive.magic = std::string(header.magic.data(), header.magic.size());
  EXPECT_EQ(static_cast<std::size_t>(header.directory_offset) +
                static_cast<std::size_t>(header.entry_count) * kWad2EntrySize,
            bytes.size());
  std::size_t next = kWad2HeaderSize;
  for (int32_t k = 0; k < header.entry_count; ++k) {
    const Wad2Entry entry =
        decode_wad2_entry(data + header.directory_offset + static_cast<std::size_t>(k) * kWad2EntrySize);
    EXPECT_EQ(static_cast<std::size_t>(entry.file_offset), next);
    EXPECT_EQ(entry.disk_size, entry.data_size);
    EXPECT_EQ(entry.compression, 0);
    // The two bytes after the compression byte are padding.
    const std::size_t directory_entry =
        static_cast<std::size_t>(header.directory_offset) + static_cast<std::size_t>(k) * kWad2EntrySize;
    EXPECT_EQ(data[directory_entry + kEntryCompressionOffset + 1], 0);
    EXPECT_EQ(data[directory_entry + kEntryCompressionOffset + 2], 0);
    MergedEntry merged;
    bool terminated = false;
    merged.name = std::string(name_field_text(entry.name, terminated));
    merged.name_field = entry.name;
    merged.type = entry.entry_type;
    const uint8_t* texture = data + entry.file_offset;
    std::memcpy(merged.header_name.data(), texture, kTextureNameFieldSize);
    const MipmapHeader mip = decode_mipmap_header(texture + kMipmapFieldsOffset);
    merged.width = mip.width;
    merged.height = mip.height;
    const int32_t pixels = mip.width * mip.height;
    int32_t offset = kLevel0Offset;
    for (std::size_t level = 0; level < kMipLevels; ++level) {
      EXPECT_EQ(mip.mip_offset[level], offset);
      offset += pixels / kMipLevelDivisor[level];
    }
    merged.levels.assign(texture + kLevel0Offset, texture + offset);
    merged.tail.assign(texture + offset, texture + entry.disk_size);
    archive.entries.push_back(std::move(merged));
    next += static_cast<std::size_t>(entry.disk_size);
  }
  EXPECT_EQ(next, static_cast<std::size_t>(header.directory_offset));
  return archive;
}

// The levels the sample writer gives a texture.
std::vector<uint8_t> levels_of(const TextureSpec& texture) {
  const std::vector<uint8_t> bytes = mipmap_bytes(texture);
  return std::vector<uint8_t>(bytes.begin() + kLevel0Offset, bytes.end());
}

// The bytes a WAD3 texture carries behind its levels: the colour count,
// the colours and zeros up to a multiple of 4 of the whole entry.
std::vector<uint8_t> palette_tail(const std::vector<uint8_t>& palette, std::size_t entry_so_far) {
  std::vector<uint8_t> tail = {static_cast<uint8_t>(kOwnPaletteColours & 0xFF),
                               static_cast<uint8_t>(kOwnPaletteColours >> 8)};
  tail.insert(tail.end(), palette.begin(), palette.end());
  while ((entry_so_far + tail.size()) % 4 != 0) tail.push_back(0);
  return tail;
}

// A run in this process with standard error captured and small budgets,
// so that a few textures take the paths of a large collection: batches of
// one texture's bytes and one archive open at a time.
RunResult run_small_batches(const std::vector<std::string>& arguments, const std::string& cwd) {
  RunEnvironment environment;
  environment.descriptor_budget = 1;
  environment.merge_batch_bytes = 1;
  return run_in_process(arguments, cwd, environment);
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

struct Kept {
  std::string name;
  uint64_t seed;  // the source's pixels
};

// For each name the texture a map compiler searching the archives would
// take, in the order in which the names first appear.
TEST(Merge, KeepsTheTextureEachNameResolvesTo) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<std::string, uint64_t>>> archives;  // r0.wad, r1.wad, ...
    std::vector<std::string> options;
    std::vector<Kept> expected;
  };
  const Case cases[] = {
      {"the last archive wins", {{{"wall", 1}}, {{"wall", 2}}}, {}, {{"wall", 2}}},
      {"--first-wins", {{{"wall", 1}}, {{"wall", 2}}}, {"--first-wins"}, {{"wall", 1}}},
      {"letter case is ignored, the kept spelling stays",
       {{{"Wall", 1}}, {{"WALL", 2}}}, {}, {{"WALL", 2}}},
      {"letter case, first wins", {{{"Wall", 1}}, {{"WALL", 2}}}, {"--first-wins"}, {{"Wall", 1}}},
      {"in the last archive its first entry of the name",
       {{{"x", 1}}, {{"x", 2}, {"X", 3}}}, {}, {{"x", 2}}},
      {"the same data under two names: both", {{{"brick", 1}, {"brick2", 1}}}, {},
       {{"brick", 1}, {"brick2", 1}}},
      {"the same name on other data: one",
       {{{"crate", 1}}, {{"crate", 4}}, {{"CRATE", 5}, {"other", 6}}}, {},
       {{"CRATE", 5}, {"other", 6}}},
      {"the order of first appearance",
       {{{"b", 1}, {"a", 2}}, {{"c", 3}, {"a", 4}, {"b", 5}}}, {},
       {{"b", 5}, {"a", 4}, {"c", 3}}},
      {"the status archive is first in load order", {{{"w", 1}}, {{"w", 2}}}, {"-ur1.wad"},
       {{"w", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir out;
    std::vector<std::string> arguments = c.options;
    for (std::size_t a = 0; a < c.archives.size(); ++a) {
      std::vector<TextureSpec> textures;
      for (const auto& [name, seed] : c.archives[a]) textures.push_back(make_texture(name, 16, 16, seed));
      const std::string file = "r" + std::to_string(a) + ".wad";
      dir.write_wad(file, make_archive(textures));
      // The status archive of -u is not named again among the others.
      if (std::find(c.options.begin(), c.options.end(), "-u" + file) == c.options.end()) {
        arguments.push_back(file);
      }
    }
    arguments.insert(arguments.end(), {"--merge", out.file("merged.wad")});
    const RunResult result = run_small_batches(arguments, dir.path());
    ASSERT_EQ(result.status, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    const MergedArchive merged = read_merged(out.file("merged.wad"));
    EXPECT_EQ(merged.magic, kWad2Magic);
    ASSERT_EQ(merged.entries.size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      SCOPED_TRACE(c.expected[k].name);
      const MergedEntry& entry = merged.entries[k];
      EXPECT_EQ(entry.name, c.expected[k].name);
      EXPECT_EQ(entry.type, kMipmapEntryType);
      std::array<uint8_t, kTextureNameFieldSize> field{};
      std::memcpy(field.data(), c.expected[k].name.data(), c.expected[k].name.size());
      EXPECT_EQ(entry.name_field, field);
      EXPECT_EQ(entry.header_name, field);
      EXPECT_EQ(entry.levels, levels_of(make_texture(c.expected[k].name, 16, 16, c.expected[k].seed)));
      EXPECT_TRUE(entry.tail.empty());
    }
  }
}

// Read back, the archive draws no complaint and no size line; beside its
// inputs every texture is identical to its source, and every name of the
// inputs is in it once.
TEST(Merge, ReadsBackCleanAndIdenticalToItsSources) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("sky", 64, 32, 2),
                                       make_texture("wide", 256, 16, 3)}));
  dir.write_wad("b.wad", make_archive({make_texture("WALL1", 16, 16, 4), make_texture("pipe", 16, 48, 5)}));
  const std::string merged = out.file("merged.wad");
  ASSERT_EQ(run_small_batches({"a.wad", "b.wad", "--merge", merged}, dir.path()).status, 0);

  const RunResult back = run_in_process({"--all-formats", "-w", "-r", "-t", merged}, out.path());
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.output.find("Error"), std::string::npos) << back.output;
  EXPECT_EQ(back.output.find("Strange"), std::string::npos) << back.output;
  EXPECT_NE(back.output.find("Entries:      4"), std::string::npos) << back.output;

  const RunResult beside = run_in_process({"-x", "a.wad", "b.wad", merged}, dir.path());
  const std::string shown = lowercased(merged);
  for (const char* line : {"Identical: sky / a.wad = sky / ", "Identical: wide / a.wad = wide / ",
                           "Identical: WALL1 / b.wad = WALL1 / ", "Identical: pipe / b.wad = pipe / "}) {
    EXPECT_NE(beside.output.find(line + shown + "\r\n"), std::string::npos) << line << beside.output;
  }
  EXPECT_EQ(beside.output.find("Identical: wall1 / a.wad"), std::string::npos) << beside.output;
}

// A kept texture of a WAD3 archive makes the archive WAD3: every texture
// carries its palette, the run's for textures of WAD2 archives (the built-in
// one or --palette's). When no kept texture has colours of its own, the
// archive stays WAD2.
TEST(Merge, Wad3WhenAKeptTextureCarriesItsOwnPalette) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", make_archive({make_texture("w", 16, 16, 1), make_texture("z", 16, 16, 2)}));
  const std::vector<uint8_t> own = test_palette(3);
  TextureSpec coloured = make_texture("w", 16, 16, 5);
  coloured.palette = own;
  dir.write_bytes("h.wad", build_wad2(make_wad3_archive({coloured})));
  const std::vector<uint8_t> given = test_palette(11);
  dir.write_bytes("given.lmp", given);
  const std::vector<uint8_t> standard(standard_palette().rgb.begin(), standard_palette().rgb.end());
  const std::string merged = out.file("merged.wad");
  const std::size_t entry_so_far = kMipmapHeaderSize + levels_of(make_texture("w", 16, 16, 1)).size();

  struct Case {
    std::vector<std::string> options;
    std::string magic;
    uint8_t type;
    std::vector<Kept> expected;
    std::vector<std::vector<uint8_t>> palettes;  // empty for WAD2
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {{}, std::string(kWad3Magic), kWad3TextureEntryType, {{"w", 5}, {"z", 2}},
       {own, standard}, {"h.wad", "a.wad"}},
      {{"--palette", "given.lmp"}, std::string(kWad3Magic), kWad3TextureEntryType,
       {{"w", 5}, {"z", 2}}, {own, given}, {"h.wad", "a.wad"}},
      {{"--first-wins"}, std::string(kWad2Magic), kMipmapEntryType, {{"w", 1}, {"z", 2}}, {},
       {"a.wad", "a.wad"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> arguments = {"--all-formats", "a.wad", "h.wad", "--merge", merged};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const RunResult result = run_small_batches(arguments, dir.path());
    ASSERT_EQ(result.status, 0) << result.output << result.errors;
    const MergedArchive archive = read_merged(merged);
    EXPECT_EQ(archive.magic, c.magic);
    ASSERT_EQ(archive.entries.size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const MergedEntry& entry = archive.entries[k];
      EXPECT_EQ(entry.name, c.expected[k].name);
      EXPECT_EQ(entry.type, c.type);
      EXPECT_EQ(entry.levels, levels_of(make_texture("", 16, 16, c.expected[k].seed)));
      EXPECT_EQ(entry.tail, c.palettes.empty() ? std::vector<uint8_t>()
                                               : palette_tail(c.palettes[k], entry_so_far));
    }
    const RunResult back = run_in_process({"--all-formats", "-w", "-r", merged}, out.path());
    EXPECT_EQ(back.output.find("Error"), std::string::npos) << back.output;
    EXPECT_EQ(back.output.find("Strange"), std::string::npos) << back.output;
    // Beside its sources each texture is the same picture in the same
    // colours: identical to its source, and only to it.
    std::vector<std::string> beside_arguments = {"--all-formats", "-x", "a.wad", "h.wad", merged};
    beside_arguments.insert(beside_arguments.end(), c.options.begin(), c.options.end());
    const RunResult beside = run_in_process(beside_arguments, dir.path());
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const std::string& name = c.expected[k].name;
      EXPECT_NE(beside.output.find("Identical: " + name + " / " + c.sources[k] + " = " + name +
                                   " / " + lowercased(merged) + "\r\n"),
                std::string::npos)
          << beside.output;
    }
    EXPECT_NE(beside.output.find(" Number of identical textures:           2\r\n"),
              std::string::npos)
        << beside.output;
  }
}

// The textures of maps are taken out of them; missing and reference slots
// are no textures; a name of 16 characters has no room in a WAD2 archive
// and is left out, and named so in the JSON report, but fits in WAD3.
TEST(Merge, TexturesTakenOutOfMaps) {
  TempDir dir;
  TempDir out;
  MapSpec quake;
  quake.version = MapVersion::kBsp29;
  quake.slots = {map_texture(make_texture("+0lava", 16, 16, 1)), missing_slot(),
                 reference_slot("wadtex"), map_texture(make_texture("sixteen_letters_", 16, 16, 2)),
                 map_texture(make_texture("metal", 16, 16, 3))};
  dir.write_bytes("e1m1.bsp", build_map(quake));
  TextureSpec door = make_texture("door", 16, 16, 4);
  door.palette = test_palette(5);
  MapSpec half_life;
  half_life.version = MapVersion::kBsp30;
  half_life.slots = {map_texture(door)};
  dir.write_bytes("hl.bsp", build_map(half_life));
  const std::string merged = out.file("merged.wad");

  RunResult result =
      run_in_process({"--all-formats", "--json", "e1m1.bsp", "--merge", merged}, dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  json document = json_report::parse_document(result.output);
  EXPECT_EQ(document.at("merge"), json::parse(R"({"file": ")" + merged +
                                              R"(", "kind": "wad2", "textures": 2,)"
                                              R"( "left_out": ["sixteen_letters_"]})"));
  MergedArchive archive = read_merged(merged);
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[0].name, "+0lava");
  EXPECT_EQ(archive.entries[0].levels, levels_of(make_texture("", 16, 16, 1)));
  EXPECT_EQ(archive.entries[1].name, "metal");

  result = run_in_process({"--all-formats", "--json", "e1m1.bsp", "hl.bsp", "--merge", merged},
                          dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  document = json_report::parse_document(result.output);
  EXPECT_EQ(document.at("merge").at("kind"), "wad3");
  EXPECT_EQ(document.at("merge").at("left_out"), json::array());
  archive = read_merged(merged);
  ASSERT_EQ(archive.entries.size(), 4u);
  EXPECT_EQ(archive.entries[1].name, "sixteen_letters_");
  EXPECT_EQ(archive.entries[1].levels, levels_of(make_texture("", 16, 16, 2)));
  const std::size_t entry_so_far = kMipmapHeaderSize + archive.entries[3].levels.size();
  EXPECT_EQ(archive.entries[3].tail, palette_tail(test_palette(5), entry_so_far));
  const std::vector<uint8_t> standard(standard_palette().rgb.begin(), standard_palette().rgb.end());
  EXPECT_EQ(archive.entries[0].tail, palette_tail(standard, entry_so_far));
}

// A texture kept under -w whose header does not describe its levels as
// they lie, or whose entry drew a complaint, is not merged: the name stays
// out, and the JSON report says so.
// Without --json the writer alone checks each header as it copies.
TEST(Merge, DamagedTexturesAreLeftOut) {
  TempDir dir;
  TempDir out;
  TextureSpec shifted = make_texture("shifted", 16, 16, 2);
  shifted.mip_offset[2] = 40 + 256 + 60;  // level 2 four bytes early
  TextureSpec odd = make_texture("odd", 17, 9, 3);  // neither side a multiple of 16
  TextureSpec long_entry = make_texture("long", 16, 16, 4);
  long_entry.disk_size = 400;  // the entry says more than the levels hold
  long_entry.data_size = 400;
  // Entries that draw a complaint of their own, whatever their levels.
  TextureSpec packed = make_texture("packed", 16, 16, 6);
  packed.compression = 1;
  TextureSpec unequal = make_texture("unequal", 16, 16, 7);
  unequal.data_size = 100;
  dir.write_wad("a.wad", make_archive({make_texture("good", 16, 16, 1), shifted, odd, long_entry,
                                       packed, unequal, make_texture("fine", 16, 16, 5)}));
  const std::string merged = out.file("merged.wad");
  for (const bool with_json : {true, false}) {
    SCOPED_TRACE(with_json ? "--json" : "text");
    fs::remove(merged);
    std::vector<std::string> arguments = {"-w", "a.wad", "--merge", merged};
    if (with_json) arguments.push_back("--json");
    const RunResult result = run_small_batches(arguments, dir.path());
    ASSERT_EQ(result.status, 0) << result.output << result.errors;
    if (with_json) {
      const json document = json_report::parse_document(result.output);
      EXPECT_EQ(document.at("merge").at("textures"), 2);
      EXPECT_EQ(document.at("merge").at("left_out"),
                json::parse(R"(["shifted", "odd", "long", "packed", "unequal"])"));
    }
    const MergedArchive archive = read_merged(merged);
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, "good");
    EXPECT_EQ(archive.entries[1].name, "fine");
    EXPECT_EQ(archive.entries[1].levels, levels_of(make_texture("", 16, 16, 5)));
  }
}

// Batches that span several archives are read on several threads, each
// archive on one: the archive written is the same on one thread and many,
// in batches of one texture or of many, with damaged textures among them
// left out in their places.
TEST(Merge, TheSameArchiveOnOneThreadAndMany) {
  TempDir dir;
  TempDir out;
  std::vector<std::string> arguments = {"-w"};
  // For each name the damage of the texture kept: that of the last archive
  // holding the name, its first entry there.
  std::vector<std::pair<int, bool>> kept(90, {-1, false});
  for (int a = 0; a < 6; ++a) {
    std::vector<TextureSpec> textures;
    for (int t = 0; t < 40; ++t) {
      // Names shared between archives, so the kept ones come from all.
      TextureSpec texture = make_texture("n" + std::to_string((t * 7 + a * 3) % 90), 16, 16,
                                         static_cast<uint64_t>(a * 100 + t));
      const bool damaged = (a + t) % 13 == 0;
      if (damaged) texture.mip_offset[2] = 40 + 256 + 60;
      textures.push_back(texture);
      std::pair<int, bool>& name = kept[static_cast<std::size_t>((t * 7 + a * 3) % 90)];
      if (name.first != a) name = {a, damaged};
    }
    const std::string name = "w" + std::to_string(a) + ".wad";
    dir.write_wad(name, make_archive(textures));
    arguments.push_back(name);
  }
  std::string first;
  for (const unsigned threads : {1u, 4u}) {
    for (const std::size_t batch : {std::size_t{1}, std::size_t{8} << 10, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, batches of " + std::to_string(batch));
      const std::string merged = out.file("merged.wad");
      fs::remove(merged);
      std::vector<std::string> with_merge = arguments;
      with_merge.insert(with_merge.end(), {"--merge", merged});
      RunEnvironment environment;
      environment.class_threads = threads;
      environment.merge_batch_bytes = batch;
      const RunResult result = run_in_process(with_merge, dir.path(), environment);
      ASSERT_EQ(result.status, 0) << result.output << result.errors;
      const std::string bytes = read_text(merged);
      ASSERT_FALSE(bytes.empty());
      if (first.empty()) {
        first = bytes;
        const auto clean = std::count_if(kept.begin(), kept.end(),
                                         [](const auto& name) { return name.first >= 0 && !name.second; });
        ASSERT_LT(clean, 90);
        EXPECT_EQ(read_merged(merged).entries.size(), static_cast<std::size_t>(clean));
      } else {
        EXPECT_EQ(bytes, first);
      }
    }
  }
}

// More than 4095 textures is refused as a write that fails, unless
// --no-limits lifts the limit. Textures of 0 x 0 pixels keep it small.
TEST(Merge, TheLimitOf4095Textures) {
  TempDir dir;
  TempDir out;
  for (int a = 0; a < 2; ++a) {
    std::vector<TextureSpec> textures;
    for (int t = 0; t < 2048; ++t) textures.push_back(make_texture("t" + std::to_string(a * 2048 + t), 0, 0));
    dir.write_wad("r" + std::to_string(a) + ".wad", make_archive(textures));
  }
  const std::string merged = out.file("merged.wad");
  RunResult result = run_child({"r0.wad", "r1.wad", "--merge", merged}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "twinex: cannot write the merged archive \"" + merged +
                               "\": it would hold more than 4095 textures (--no-limits lifts "
                               "the limit)\n");
  EXPECT_FALSE(fs::exists(merged));
  EXPECT_TRUE(names_in(out.path()).empty());

  result = run_child({"r0.wad", "r1.wad", "--no-limits", "--merge", merged}, dir.path());
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_merged(merged).entries.size(), 4096u);
}

// Refused targets and writes that fail: one line on standard error, status
// 1, standard output as without --merge, the target as it was and nothing
// else in its directory.
TEST(Merge, RefusalsLeaveTheTargetAsItWas) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", make_archive({make_texture("wall", 64, 64, 1)}));
  dir.write_wad("b.wad", make_archive({make_texture("wall", 64, 64, 2)}));
  fs::create_directory(out.file("sub"));
  fs::create_symlink(dir.file("b.wad"), out.file("link.wad"));
  fs::create_hard_link(dir.file("a.wad"), out.file("hard.wad"));
  const std::string old_file = out.file("old.wad");
  out.write_bytes("old.wad", {'o', 'l', 'd'});
  const RunResult plain = run_child({"a.wad", "b.wad"}, dir.path());
  ASSERT_EQ(plain.status, 0);

  struct Case {
    const char* what;
    std::string target;
    std::string why;
    ChildOptions child;
  };
  ChildOptions small_files;
  small_files.file_size_limit = 1000;
  const Case cases[] = {
      {"an input by its name", "a.wad", "it is one of the input files", {}},
      {"an input through a link", out.file("link.wad"), "it is one of the input files", {}},
      {"an input through a hard link", out.file("hard.wad"), "it is one of the input files", {}},
      {"a directory", out.file("sub"), "Is a directory", {}},
      {"a directory, by its slash", out.file("sub") + "/", "Is a directory", {}},
      {"a directory that does not exist", out.file("none/merged.wad"), "No such file or directory", {}},
      {"a limit on the size of files", old_file, "File too large", small_files},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = names_in(out.path());
    const std::string a_before = read_text(dir.file("a.wad"));
    const RunResult result = run_child({"a.wad", "b.wad", "--merge", c.target}, dir.path(), c.child);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "twinex: cannot write the merged archive \"" + c.target + "\": " + c.why + "\n");
    EXPECT_EQ(mask_elapsed(result.output), mask_elapsed(plain.output));
    EXPECT_EQ(names_in(out.path()), before);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.wad", "b.wad"}));
    EXPECT_EQ(read_text(dir.file("a.wad")), a_before);
    EXPECT_EQ(read_text(old_file), "old");
  }
}

// A directory the run may not write to: as root every directory is
// writable, so the program then runs as nobody, from a copy it may reach.
TEST(Merge, UnwritablePlace) {
  TempDir dir;
  TempDir out;
  TempDir program;
  const fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
  for (const TempDir* place : {&dir, &out, &program}) fs::permissions(place->path(), open_to_all);
  dir.write_wad("a.wad", one_texture("wall", 1));
  fs::permissions(dir.file("a.wad"), open_to_all);
  ChildOptions options;
  if (::geteuid() == 0) {
    options.binary = program.file("twinex");
    fs::copy_file(TWINEX_BINARY, options.binary);
    fs::permissions(options.binary, open_to_all);
    options.as_nobody = true;
  }
  const std::string target = out.file("merged.wad");
  const RunResult result = run_child({"a.wad", "--merge", target}, dir.path(), options);
  if (result.status == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody here";
  if (options.as_nobody && result.status == 127) GTEST_SKIP() << "cannot run a copy of the program here";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "twinex: cannot write the merged archive \"" + target + "\": Permission denied\n");
  EXPECT_TRUE(names_in(out.path()).empty());
}

// --merge with -l, or with the file of --html, is refused before any
// archive is read; --merge needs its file.
TEST(Merge, RefusedByTheOptionPass) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", one_texture("wall", 1));
  const std::string page = out.file("page.html");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;  // after the banner
    std::string errors;
  };
  const Case cases[] = {
      {{"-l", "a.wad", "--merge", out.file("m.wad")}, "",
       "twinex: --merge needs the duplicate search, which -l leaves out\n"},
      {{"a.wad", "--html", page, "--merge", page}, "",
       "twinex: --merge and --html cannot write the same file\n"},
      {{"a.wad", "--html", page, "--merge=" + page}, "",
       "twinex: --merge and --html cannot write the same file\n"},
      {{"a.wad", "--merge"}, "No filename given for --merge\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult result = run_child(c.arguments, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner() + c.output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_TRUE(names_in(out.path()).empty());
  }
}

// Standard output is the same with and without --merge, byte for byte; the
// JSON report gains its "merge" member alone.
TEST(Merge, StandardOutputIsTheSameWithAndWithout) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1), make_texture("wall1b", 16, 16, 1),
                                       make_texture("crate", 32, 16, 3)}));
  dir.write_wad("b.wad", make_archive({make_texture("WALL1", 16, 16, 1), make_texture("crate", 32, 16, 4)}));
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-a", "-p"}, {"-a", "-c", "-x", "-e"}, {"-i", "-n", "-s"}, {"-ua.wad", "-p", "-a"},
      {"--sets", "-a"}, {"--no-limits", "-t", "-r"}, {"--fail-on-dupes"}, {"--json", "-a", "-p"},
  };
  const std::string merged = out.file("merged.wad");
  for (const std::vector<std::string>& options : option_sets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> plain = options;
    plain.insert(plain.end(), {"a.wad", "b.wad"});
    std::vector<std::string> merging = plain;
    merging.insert(merging.end(), {"--merge", merged});
    fs::remove(merged);
    const RunResult without = run_in_process(plain, dir.path());
    const RunResult with = run_in_process(merging, dir.path());
    EXPECT_EQ(with.status, without.status);
    if (options.empty() || options[0] != "--json") {
      EXPECT_EQ(mask_elapsed(with.output), mask_elapsed(without.output));
    } else {
      json document = json_report::parse_document(with.output);
      EXPECT_EQ(document.at("merge").at("textures"), 3);
      document.erase("merge");
      EXPECT_EQ(document, json_report::parse_document(without.output));
    }
    EXPECT_EQ(read_merged(merged).entries.size(), 3u);
  }
}

// With --html as well, both files are written, or neither when one of them
// is refused.
TEST(Merge, WithThePageBothOrNeither) {
  TempDir dir;
  TempDir out;
  dir.write_wad("a.wad", make_archive({make_texture("wall", 16, 16, 1), make_texture("wall2", 16, 16, 1)}));
  const std::string page = out.file("page.html");
  const std::string merged = out.file("merged.wad");
  RunResult result = run_child({"a.wad", "--html", page, "--merge", merged}, dir.path());
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(names_in(out.path()), (std::set<std::string>{"merged.wad", "page.html"}));
  fs::remove(page);
  fs::remove(merged);

  result = run_child({"a.wad", "--html", page, "--merge", dir.file("a.wad")}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(names_in(out.path()).empty());
  result = run_child({"a.wad", "--html", dir.file("a.wad"), "--merge", merged}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(names_in(out.path()).empty());
}

// A run that ends by an error writes no archive.
TEST(Merge, NoArchiveAfterAnError) {
  TempDir dir;
  TempDir out;
  TextureSpec shifted = make_texture("shifted", 16, 16, 2);
  shifted.mip_offset[1] = 41;
  dir.write_wad("a.wad", make_archive({shifted}));
  const RunResult result = run_child({"a.wad", "--merge", out.file("merged.wad")}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(names_in(out.path()).empty());
}

// The merge is written while the search runs, from archives it opens
// again itself. An archive gone after loading: where the search reads it,
// the run ends with the search's error as without --merge and leaves no
// file behind, however far the merge got; where only the merge reads it,
// the report is complete and the merge is refused in one line, with --json
// as without.
TEST(Merge, AnArchiveGoneAfterLoading) {
  TempDir dir;
  TempDir out;
  std::vector<TextureSpec> many;
  for (uint64_t t = 0; t < 300; ++t) many.push_back(make_texture("t" + std::to_string(t), 16, 16, t));
  dir.write_wad("a.wad", make_archive(many));
  // b.wad holds copies of textures of a.wad, so the search reads it; c.wad
  // holds nothing the search compares.
  dir.write_wad("b.wad", make_archive({make_texture("copy", 16, 16, 7)}));
  dir.write_wad("c.wad", make_archive({make_texture("alone", 32, 32, 1000)}));
  const std::string merged = out.file("merged.wad");
  const auto run_removing = [&](const std::string& gone, std::vector<std::string> arguments) {
    RunEnvironment environment;
    // Batches of one texture: the merge is far from done when the search
    // ends the run.
    environment.merge_batch_bytes = 1;
    environment.after_loading = [&dir, gone] { fs::remove(dir.file(gone)); };
    const RunResult result = run_in_process(arguments, dir.path(), environment);
    dir.write_wad("b.wad", make_archive({make_texture("copy", 16, 16, 7)}));
    dir.write_wad("c.wad", make_archive({make_texture("alone", 32, 32, 1000)}));
    return result;
  };

  const std::vector<std::string> inputs = {"a.wad", "b.wad", "c.wad"};
  std::vector<std::string> merging = inputs;
  merging.insert(merging.end(), {"--merge", merged});
  const RunResult without = run_removing("b.wad", inputs);
  ASSERT_EQ(without.status, 1) << without.output << without.errors;
  const RunResult with = run_removing("b.wad", merging);
  EXPECT_EQ(with.status, 1);
  EXPECT_EQ(mask_elapsed(with.output), mask_elapsed(without.output));
  EXPECT_EQ(with.errors, without.errors);
  EXPECT_TRUE(names_in(out.path()).empty());

  for (const bool with_json : {false, true}) {
    SCOPED_TRACE(with_json ? "--json" : "text");
    std::vector<std::string> arguments = merging;
    if (with_json) arguments.push_back("--json");
    const RunResult result = run_removing("c.wad", arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "twinex: cannot write the merged archive \"" + merged +
                                 "\": Error opening file \"c.wad\"!\n");
    if (!with_json) {
      EXPECT_NE(result.output.find("Identical"), std::string::npos) << result.output;
    }
    EXPECT_TRUE(names_in(out.path()).empty());
  }
}

}  // namespace
}  // namespace twinex::testing
