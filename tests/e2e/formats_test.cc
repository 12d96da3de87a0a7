// WAD3 archives, compiled maps and PAK files, run end to end: what each
// reader catalogues and numbers, each damage with its message and what it
// leaves out, identity across kinds (the pixels and the colours), the names
// and order of PAK members, the walk of --recursive, and runs without
// --all-formats.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/palette.h"
#include "catalogue/wad3_format.h"
#include "support/reference_search.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;
using report::compare_header;
using report::kHint;
using report::listing_line;
using report::search_memory;
using report::search_summary;
using report::second_step;
using report::texture_line;

// The built-in palette as the bytes a texture's own palette holds.
std::vector<uint8_t> standard_colours() {
  // The palette is flattened to plain bytes because a texture's palette field holds a byte vector.
  // Textures given these colours count as having the run's own colours, which the identity test
  // relies on.
  const Palette& palette = standard_palette();
  return std::vector<uint8_t>(palette.rgb.begin(), palette.rgb.end());
}

// The texture arrives by value, so the caller's copy keeps its old palette and one base texture
// can be given several palettes in a single list.
TextureSpec with_palette(TextureSpec texture, std::vector<uint8_t> palette) {
  texture.palette = std::move(palette);
  return texture;
}

TextureSpec renamed(TextureSpec texture, std::string name) {
  texture.name = std::move(name);
  return texture;
}

// Each call lays out a complete archive. With one 16 by 16 texture it is 12 bytes of header, 380
// of texture and 32 of directory entry, the 424 that many expected lines below use.
std::vector<uint8_t> wad2_of(std::vector<TextureSpec> textures) {
  return build_wad2(make_archive(std::move(textures)));
}

// The same builder writes both archive kinds; only the specification from make_wad3_archive makes
// this one WAD3, with a palette stored after each texture.
std::vector<uint8_t> wad3_of(std::vector<TextureSpec> textures) {
  return build_wad2(make_wad3_archive(std::move(textures)));
}

// Only the name and bytes are set here. Offset, length and raw name keep their defaults, and the
// damage cases override them one at a time.
PakMember member(std::string name, std::vector<uint8_t> bytes) {
  PakMember m;
  m.name = std::move(name);
  m.bytes = std::move(bytes);
  return m;
}

std::vector<uint8_t> pak_of(std::vector<PakMember> members) {
  PakSpec pak;
  pak.members = std::move(members);
  return build_pak(pak);
}

// The same texture, stored in a map: header and levels.
const uint64_t kSize16 = static_cast<uint64_t>(mipmap_disk_size(16, 16));
// A 32 by 16 texture takes 40 bytes of header and levels of 512, 128, 32 and 8 pixels, 720 in all.
// The 16 by 16 one takes 40 + 256 + 64 + 16 + 4 = 380.
const uint64_t kSize32x16 = static_cast<uint64_t>(mipmap_disk_size(32, 16));
constexpr uint64_t kOwnPalette = kOwnPaletteSize;

// The last argument differs between wall1 (1) and the good.wad texture (2) of the same size,
// because the runs that catalogue both expect second_step(0).
TextureSpec wall() { return make_texture("wall1", 16, 16, 1); }
TextureSpec floor_texture() { return make_texture("floor", 32, 16, 2); }

// A map's slots: wall1, a missing slot, a reference to sky1, floor.
MapSpec four_slot_map(MapVersion version) {
  // The first insertion gives wall1, missing, floor, and the second puts sky1 at index 2. The
  // final order is wall1, missing, sky1, floor, so the textures stand in slots 1 and 4.
  MapSpec map = make_map(version, {wall(), floor_texture()});
  map.slots.insert(map.slots.begin() + 1, missing_slot());
  map.slots.insert(map.slots.begin() + 2, reference_slot("sky1", 64, 32));
  return map;
}

// Size of a map's texture table: the count field, then one offset field per slot. Missing and
// reference slots take up room too, so callers pass the number of slots and not of textures.
uint64_t map_table(uint64_t slots) { return kBspTextureCountSize + kBspSlotSize * slots; }

// One undamaged file and what the reader must report about it. The number of texture lines doubles
// as the number of textures catalogued, so a case must list each of them.
struct KindCase {
  const char* what;
  std::string file;
  std::vector<uint8_t> bytes;
  // Counts what the directory or slot table holds, passed-over entries included, so it can exceed
  // the number of texture lines.
  uint64_t entries;
  // Bytes of the directory or slot table as the listing line shows them: 32 per archive entry, so
  // 96 for three, or map_table() of the slots for a map.
  uint64_t table;
  // The -t lines of what is catalogued.
  std::vector<std::string> texture_lines;
  // When set, the expected memory figure grows by 4 for each catalogued texture.
  bool own_palettes;
};

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  {
    // A picture entry (not a texture) between the two textures: passed
    // over, but counted in the numbers and the entries.
    TextureSpec picture = make_texture("conback", 16, 16, 9);
    picture.entry_type = 'B';
    TextureSpec padded = with_palette(floor_texture(), test_palette(4));
    // Two bytes after the palette become part of the entry's size, so the -t line for floor must
    // show them on top of the levels and the palette.
    padded.palette_padding = 2;
    // The picture takes number 2, so floor is number 3 although it is only the second texture
    // catalogued.
    cases.push_back({"wad3", "x.wad", wad3_of({wall(), picture, padded}), 3, 96,
                     {texture_line(1, "x.wad", "wall1", 16, 16, kSize16 + kOwnPalette),
                      texture_line(3, "x.wad", "floor", 32, 16, kSize32x16 + kOwnPalette + 2)},
                     true});
  }
  // These three versions store no palette with a texture, so their sizes are header and levels
  // alone and a single loop covers them. Version 30 differs in both respects and has its own case
  // below.
  const std::vector<std::pair<const char*, MapVersion>> maps = {
      {"bsp29", MapVersion::kBsp29}, {"bsp2", MapVersion::kBsp2}, {"2psb", MapVersion::kBsp2Psb}};
  for (const auto& [what, version] : maps) {
    // Four entries but two texture lines: the missing slot and the reference to sky1 are counted
    // and numbered, yet neither is catalogued.
    cases.push_back({what, "x.bsp", build_map(four_slot_map(version)), 4, map_table(4),
                     {texture_line(1, "x.bsp", "wall1", 16, 16, kSize16),
                      texture_line(4, "x.bsp", "floor", 32, 16, kSize32x16)},
                     false});
  }
  cases.push_back({"bsp30", "x.bsp", build_map(four_slot_map(MapVersion::kBsp30)), 4, map_table(4),
                   {texture_line(1, "x.bsp", "wall1", 16, 16, kSize16 + kOwnPalette),
                    texture_line(4, "x.bsp", "floor", 32, 16, kSize32x16 + kOwnPalette)},
                   true});
  {
    // Names that fill all 16 bytes are kept whole; the -t line shows 15.
    MapSpec map = make_map(MapVersion::kBsp29, {make_texture("abcdefghijklmnop", 16, 16, 3)});
    cases.push_back({"map name of 16 characters", "x.bsp", build_map(map), 1, map_table(1),
                     {texture_line(1, "x.bsp", "abcdefghijklmno", 16, 16, kSize16)}, false});
    cases.push_back({"WAD3 name of 16 characters", "x.wad",
                     wad3_of({make_texture("abcdefghijklmnop", 16, 16, 3)}), 1, 32,
                     {texture_line(1, "x.wad", "abcdefghijklmno", 16, 16, kSize16 + kOwnPalette)},
                     true});
  }
  {
    // A gfx.wad: pictures of other types and the raw console font under the
    // texture type, whose first 40 bytes are zero.
    TextureSpec picture = make_texture("num_0", 16, 16, 6);
    picture.entry_type = 'B';
    TextureSpec conchars = make_texture("conchars", 0, 0, 0);
    conchars.mip_offset = {0, 0, 0, 0};
    // Entries 1 and 2 are passed over without a message or an error, which leaves wall1 as number
    // 3. The table still covers all three entries, 3 x 32 = 96.
    cases.push_back({"gfx.wad", "x.wad", wad2_of({picture, conchars, wall()}), 3, 96,
                     {texture_line(3, "x.wad", "wall1", 16, 16, kSize16)}, false});
  }
  return cases;
}

// Runs each case twice, once searching with -t and once listing with -l, and compares the whole
// output. An extra message or a wrong number anywhere in it fails the case.
TEST(Formats, EachKindCataloguesItsTexturesUnderTheirNumbers) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_bytes(c.file, c.bytes);
    const std::string listing = listing_line(c.file, c.bytes.size(), c.entries, c.table);
    // The summary and the compare header both depend on the textures catalogued, not on the
    // entries, so the count comes from the texture lines.
    const uint64_t textures = c.texture_lines.size();
    std::string lines;
    for (const std::string& line : c.texture_lines) lines += line;
    {
      SCOPED_TRACE("-t");
      const RunResult result = run_program({"--all-formats", "-t", c.file}, dir.path());
      // Two textures in an archive of own palettes, for instance, add 4 x 2 = 8 to the figure that
      // a search of two textures has otherwise.
      const int64_t memory = search_memory(static_cast<int64_t>(textures), false) +
                             (c.own_palettes ? 4 * static_cast<int64_t>(textures) : 0);
      // The elapsed time changes from run to run, so it is masked before the comparison. The
      // summary's numbers are files, bytes, entries, errors and memory, in that order.
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + listing + lines + compare_header(textures) + second_step(0) +
                    search_summary({1, c.bytes.size(), c.entries, 0, memory}));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
    }
    {
      SCOPED_TRACE("-l reads no more than the listing line");
      const RunResult result = run_program({"--all-formats", "-l", c.file}, dir.path());
      // The listing line equals that of the -t run, but no texture lines follow, and the memory
      // figure is the same for each kind because it does not depend on the textures.
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + listing + report::listing_summary({1, c.bytes.size(), c.entries, 0, 32768}));
    }
  }
}

// A map whose slots are all missing or references must not count as an error. It adds to files,
// bytes and entries but gives the compare step nothing.
TEST(Formats, AnArchiveWithNothingToCatalogueIsListedAndCountedOnly) {
  MapSpec map = make_map(MapVersion::kBsp29, {});
  map.slots = {missing_slot(), reference_slot("sky1")};
  TempDir dir;
  const std::string bsp = dir.write_bytes("refs.bsp", build_map(map));
  dir.write_wad("good.wad", make_archive({make_texture("good", 16, 16, 2)}));
  const std::size_t size = build_map(map).size();
  const RunResult result = run_program({"--all-formats", "refs.bsp", "good.wad"}, dir.path());
  // The totals are two files and 2 + 1 = 3 entries, while only good.wad's single texture is
  // compared and counted for memory.
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + listing_line("refs.bsp", size, 2, map_table(2)) +
                listing_line("good.wad", 424, 1, 32) + compare_header(1) + second_step(0) +
                search_summary({2, size + 424, 3, 0, search_memory(1, false)}));
  EXPECT_EQ(result.status, 0);
}

// -r's size check: WAD2 and WAD3 archives count every entry's size, the
// passed-over ones too; maps have none.
TEST(Formats, SizeCheckCountsPassedOverEntries) {
  // This picture goes into both a WAD2 and a WAD3 archive below. If its bytes were left out of the
  // sum, those archives would seem to hold wasted space.
  TextureSpec picture = make_texture("num_0", 16, 16, 6);
  picture.entry_type = 'B';
  TextureSpec conchars = make_texture("conchars", 0, 0, 0);
  conchars.mip_offset = {0, 0, 0, 0};
  // The two padding bytes belong to the entry's recorded size, so the expected file size has to
  // include them as well.
  TextureSpec padded = with_palette(floor_texture(), test_palette(4));
  padded.palette_padding = 2;
  ArchiveSpec slack = make_wad3_archive({wall()});
  // Four bytes that belong to no entry are placed before the directory, which makes the file's
  // size 4 more than the sum its entries account for.
  slack.slack_before_directory = 4;
  TempDir dir;
  dir.write_bytes("gfx.wad", wad2_of({picture, conchars, wall()}));
  dir.write_bytes("hl.wad", wad3_of({picture, padded}));
  dir.write_bytes("m.bsp", build_map(four_slot_map(MapVersion::kBsp29)));
  const std::vector<uint8_t> slack_bytes = build_wad2(slack);
  dir.write_bytes("slack.wad", slack_bytes);
  const RunResult result =
      run_program({"--all-formats", "-r", "gfx.wad", "hl.wad", "m.bsp", "slack.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  const std::string strange = "Strange wad file size (wasted bytes?) Now is: ";
  const std::string slack_line = strange + std::to_string(slack_bytes.size()) +
                                 " should be: " + std::to_string(slack_bytes.size() - 4) + "\r\n";
  const std::size_t at = result.output.find(strange);
  EXPECT_EQ(at, result.output.find(slack_line)) << result.output;
  EXPECT_EQ(result.output.find(strange, at + 1), std::string::npos) << result.output;
}

// ---------------------------------------------------------------- damage --

struct Damage {
  // Shown as the trace label when a case fails. A case describes one damaged file, and run_damage
  // builds the expected output of two runs from its fields. The defaults fit a file that is left
  // out whole: one file, one error, no entries and nothing catalogued.
  const char* what;
  std::string file;
  std::vector<uint8_t> bytes;
  // What the damaged file writes with -w, before good.wad's listing line.
  std::string lines;
  // Without -w: what it writes before the run ends (then the hint line).
  std::string stops_at;
  bool fatal = false;  // ends the run with -w too, after `lines`
  // For a PAK this is the number of members read, as the container itself is not counted.
  uint64_t files = 1;
  uint64_t size = 0;  // counted in the totals; default the file's size
  // Entries named by the listing line still count when one of their textures is left out, so this
  // can be larger than catalogued.
  uint64_t entries = 0;
  // Textures of the damaged file that still reach the compare step; run_damage adds one for
  // good.wad.
  uint64_t catalogued = 0;
  // How many of the catalogued textures come from a file with its own palettes. Each adds 4 to the
  // expected memory figure.
  uint64_t own_palette_textures = 0;
  // One for each message written with -w. Zero marks a case that is no damage after all, and
  // run_damage then skips the run without -w.
  uint64_t errors = 1;
};

std::string map_outside(const std::string& name) {
  return "Error: BSP header or texture lump outside the file.\r\nWAD:" + name + "\r\n";
}
// The slot is numbered from 1, as in the -t lines, so the texture at slots[0] is reported as #1.
std::string slot_outside(const std::string& name, int slot) {
  return "Error: BSP texture outside the texture lump.\r\nWAD:" + name + "\r\ntexture:#" +
         std::to_string(slot) + "\r\n";
}
// The name is that of the PAK and not of the member, also when a single member's bounds are at
// fault.
std::string pak_outside(const std::string& name) {
  return "Error: PAK directory or member outside the file.\r\nWAD:" + name + "\r\n";
}
std::string strange_size(const std::string& wad, const std::string& texture) {
  return report::texture_message("Error: strange mipmap size.", wad, texture);
}

// Damage to a map's header or texture lump as a whole: the map is left out
// as a "not WAD2" file is.
Damage map_left_out(const char* what, std::vector<uint8_t> bytes) {
  Damage d;
  d.what = what;
  d.file = "x.bsp";
  // With -w the message is followed by the line that the file is ignored, and the run goes on.
  // Without it the run ends after the message, so stops_at lacks that second line.
  d.lines = map_outside("x.bsp") + "File x.bsp ignored.\r\n";
  d.stops_at = map_outside("x.bsp");
  d.bytes = std::move(bytes);
  return d;
}

// Each case copies one good map and overrides a single field, or cuts the built bytes, so that
// only one check can be the cause. The first group loses the whole map, the second only one
// texture.
std::vector<Damage> map_damage() {
  std::vector<Damage> cases;
  const MapSpec good = make_map(MapVersion::kBsp29, {wall(), floor_texture()});
  // The true offsets and sizes of the undamaged map. The cases derive their bad values from it,
  // mostly one step past a limit, so they stay on the edge if the layout changes.
  const MapLayout layout = layout_map(good);
  {
    MapSpec map = good;
    // One byte past the end is refused even though the lump is empty and would read nothing: the
    // offset is checked as well as the data it covers.
    map.lump_offset[kBspLumpCount - 1] = static_cast<int32_t>(layout.file_size) + 1;
    cases.push_back(map_left_out("lump table: an empty lump past the end", build_map(map)));
  }
  {
    MapSpec map = good;
    map.lump_offset[kBspEntitiesLump] = -4;
    cases.push_back(map_left_out("lump table: a negative offset", build_map(map)));
  }
  {
    MapSpec map = good;
    // The lump that ends the file grows by one byte, the smallest overrun there is.
    map.lump_length[kBspVerticesLump] = static_cast<int32_t>(map.geometry_size) + 1;
    cases.push_back(map_left_out("lengths: the last lump one byte too long", build_map(map)));
  }
  {
    MapSpec map = good;
    map.lump_length[kBspTextureLump] = -1;
    cases.push_back(map_left_out("lengths: a negative texture lump", build_map(map)));
  }
  {
    MapSpec map = good;
    // The length stays as it was, so a lump starting two bytes before the end must run past it.
    map.lump_offset[kBspTextureLump] = static_cast<int32_t>(layout.file_size) - 2;
    cases.push_back(map_left_out("offsets: the texture lump runs past the end", build_map(map)));
  }
  {
    MapSpec map = good;
    // The division gives the most slots that fit after the count field, and one more is the
    // smallest count that cannot fit, even if the table had the whole lump to itself.
    map.texture_count = static_cast<int32_t>((layout.texture_lump_size - kBspTextureCountSize) / kBspSlotSize + 1);
    cases.push_back(map_left_out("counts: more slots than the lump holds", build_map(map)));
  }
  {
    MapSpec map = good;
    map.texture_count = -1;
    cases.push_back(map_left_out("counts: a negative count", build_map(map)));
  }
  {
    MapSpec map = good;
    // Two bytes cannot hold even the count field, so the length has to be checked before the count
    // is read.
    map.lump_length[kBspTextureLump] = 2;
    cases.push_back(map_left_out("lengths: a texture lump too short for its count", build_map(map)));
  }
  {
    std::vector<uint8_t> bytes = build_map(good);
    // A version 29 header is 4 bytes of version and 15 lumps of 8 bytes, 124 in all, so 100 bytes
    // end inside the lump table.
    bytes.resize(100);
    cases.push_back(map_left_out("truncation: inside the header", bytes));
  }
  {
    std::vector<uint8_t> bytes = build_map(good);
    // The header is whole here and states the full lump length, but the file stops halfway through
    // that lump.
    bytes.resize(layout.texture_lump_offset + layout.texture_lump_size / 2);
    cases.push_back(map_left_out("truncation: inside the texture lump", bytes));
  }
  // Changing a slot's offset alters neither the file's size nor the number of slots, so one
  // listing line serves all the slot cases.
  const std::string listing = listing_line("x.bsp", layout.file_size, 2, map_table(2));
  // Damages slot 1 only. The listing line comes before the slots are checked, so it precedes the
  // error with and without -w. With -w floor is still catalogued, hence two entries and one
  // texture.
  auto slot_case = [&](const char* what, int32_t offset) {
    MapSpec map = good;
    map.slots[0].offset = offset;
    Damage d;
    d.what = what;
    d.file = "x.bsp";
    d.bytes = build_map(map);
    d.lines = listing + slot_outside("x.bsp", 1);
    d.stops_at = d.lines;
    d.entries = 2;
    d.catalogued = 1;
    return d;
  };
  const auto lump = static_cast<int32_t>(layout.texture_lump_size);
  cases.push_back(slot_case("offsets: a slot at the lump's end", lump));
  // A texture header takes 40 bytes, and starting 39 before the end leaves it one byte short. The
  // start itself is inside the lump, so checking the start alone would accept it.
  cases.push_back(slot_case("offsets: a slot whose header crosses the lump's end", lump - 39));
  // An offset of -1 is the mark of a missing slot and no error. Any test for negative values has
  // to tell the two apart.
  cases.push_back(slot_case("offsets: a negative slot other than -1", -2));
  // This is 255 below the largest signed 32-bit value. Adding the 380 bytes of a 16 by 16 texture
  // would overflow 32 bits, so the bounds check needs wider arithmetic.
  cases.push_back(slot_case("offsets: a slot far past the file", 0x7FFFFF00));
  {
    // A version 30 map's own palettes: a wrong colour count, and a palette
    // that ends past the lump.
    MapSpec map = make_map(MapVersion::kBsp30, {wall(), floor_texture()});
    // Only wall1 is damaged. Floor stays in the catalogue with its own palette, which is the one
    // texture counted for extra memory below.
    map.slots[0].texture.palette_count = 255;
    Damage d;
    d.what = "palette count: 255 colours in a map";
    d.file = "x.bsp";
    d.bytes = build_map(map);
    d.lines = listing_line("x.bsp", d.bytes.size(), 2, map_table(2)) + strange_size("x.bsp", "wall1");
    d.stops_at = d.lines;
    d.entries = 2;
    d.catalogued = 1;
    d.own_palette_textures = 1;
    cases.push_back(d);

    MapSpec cut = make_map(MapVersion::kBsp30, {wall(), floor_texture()});
    // The lump is declared one byte shorter while the file keeps its size. Only the last texture's
    // palette reaches that byte, so floor is refused and wall1 kept.
    cut.lump_length[kBspTextureLump] = static_cast<int32_t>(layout_map(cut).texture_lump_size) - 1;
    // The same Damage object is used again: file name, entries, catalogued and palette counts
    // carry over, as this case also loses exactly one of two textures.
    d.what = "lengths: the last palette ends past the lump";
    d.bytes = build_map(cut);
    d.lines = listing_line("x.bsp", d.bytes.size(), 2, map_table(2)) + strange_size("x.bsp", "floor");
    d.stops_at = d.lines;
    cases.push_back(d);
  }
  return cases;
}

std::vector<Damage> wad3_damage() {
  std::vector<Damage> cases;
  const std::vector<TextureSpec> good = {wall(), floor_texture()};
  const ArchiveLayout layout = layout_wad2(make_wad3_archive(good));
  const std::string listing = listing_line("x.wad", layout.file_size, 2, 64);
  // For damage that costs one texture of two. The listing line is shared, so the changes made to
  // the textures must leave the file's size and directory as they are.
  auto one_bad = [&](const char* what, std::vector<TextureSpec> textures, std::string message) {
    Damage d;
    d.what = what;
    d.file = "x.wad";
    d.bytes = wad3_of(std::move(textures));
    d.lines = listing + message;
    d.stops_at = d.lines;
    d.entries = 2;
    d.catalogued = 1;
    d.own_palette_textures = 1;
    return d;
  };
  {
    std::vector<TextureSpec> textures = good;
    // Counts of 0 and 257 lie on either side of what is accepted; the map cases add 255. Only the
    // first texture changes, so floor remains catalogued.
    textures[0].palette_count = 0;
    cases.push_back(one_bad("palette count: 0 colours", textures, strange_size("x.wad", "wall1")));
    textures[0].palette_count = 257;
    cases.push_back(one_bad("palette count: 257 colours", textures, strange_size("x.wad", "wall1")));
  }
  {
    // The entry's size says one byte less than its palette needs.
    std::vector<TextureSpec> textures = good;
    // Both sizes in the directory entry are lowered together, so the missing palette byte is the
    // only thing wrong and the entry's two sizes still agree.
    textures[1].disk_size = static_cast<int32_t>(layout.texture_size[1]) - 1;
    textures[1].data_size = textures[1].disk_size;
    cases.push_back(one_bad("lengths: the palette ends past its entry", textures,
                            strange_size("x.wad", "floor")));
  }
  {
    // Far past the end every field reads as zero: two offsets are wrong and
    // the colour count is 0.
    std::vector<TextureSpec> textures = good;
    textures[0].file_offset = 0x7FFFFF00;
    cases.push_back(one_bad("offsets: an entry far past the end", textures,
                            report::texture_message("Error: strange mipmap offset 1.", "x.wad", "wall1") +
                                report::texture_message("Error: strange mipmap offset 2.", "x.wad", "wall1") +
                                strange_size("x.wad", "wall1")));
    // Each of the three messages counts as an error. Without -w the run ends at the first, so
    // stops_at is shortened to the message for offset 1.
    cases.back().errors = 3;
    cases.back().stops_at =
        listing + report::texture_message("Error: strange mipmap offset 1.", "x.wad", "wall1");
  }
  {
    ArchiveSpec archive = make_wad3_archive(good);
    // Three entries need 96 bytes but the directory has 64. The listing line shows the claimed
    // count beside the bytes really there, and the run then ends even with -w.
    archive.entry_count = 3;
    Damage d;
    d.what = "counts: one entry more than the directory holds";
    d.file = "x.wad";
    d.bytes = build_wad2(archive);
    d.lines = listing_line("x.wad", layout.file_size, 3, 64) + std::string(report::kCorrupted);
    d.stops_at = d.lines;
    d.fatal = true;
    cases.push_back(d);

    std::vector<uint8_t> cut = build_wad2(make_wad3_archive(good));
    // The directory stands at the end of the file, so the cut takes 10 of its 64 bytes and the
    // listing line shows 54. The object keeps the fatal flag from the case above.
    cut.resize(cut.size() - 10);
    d.what = "truncation: the directory cut";
    d.bytes = cut;
    d.lines = listing_line("x.wad", cut.size(), 2, 54) + std::string(report::kCorrupted);
    d.stops_at = d.lines;
    cases.push_back(d);
  }
  return cases;
}

// Both members hold one texture each, so the number of members read serves as the count of files,
// entries and textures alike.
std::vector<Damage> pak_damage() {
  std::vector<Damage> cases;
  const std::vector<uint8_t> first = wad2_of({wall()});
  const std::vector<uint8_t> second = build_map(make_map(MapVersion::kBsp29, {floor_texture()}));
  PakSpec good;
  good.members = {member("a.wad", first), member("b.bsp", second)};
  const PakLayout layout = layout_pak(good);
  const std::string first_listing = listing_line("a.wad", first.size(), 1, 32);
  const std::string second_listing = listing_line("b.bsp", second.size(), 1, map_table(1));
  // Assumes that members are read from the front: one member read means a.wad. A case that loses
  // the first member has to correct the size afterwards.
  auto pak_case = [&](const char* what, std::vector<uint8_t> bytes, std::string lines,
                      std::string stops_at, uint64_t members_read) {
    Damage d;
    d.what = what;
    d.file = "x.pak";
    d.bytes = std::move(bytes);
    d.lines = std::move(lines);
    d.stops_at = std::move(stops_at);
    d.files = members_read;
    d.size = (members_read > 0 ? first.size() : 0) + (members_read > 1 ? second.size() : 0);
    d.entries = members_read;
    d.catalogued = members_read;
    return d;
  };
  {
    PakSpec pak = good;
    // Two entries of 64 bytes and 10 bytes over make 138. The error comes before any member is
    // listed, and with -w the two whole entries are still read.
    pak.directory_length = static_cast<int32_t>(2 * kPakEntrySize + 10);
    cases.push_back(pak_case("PAK directory length: not a multiple of 64", build_pak(pak),
                             pak_outside("x.pak") + first_listing + second_listing,
                             pak_outside("x.pak"), 2));
  }
  {
    PakSpec pak = good;
    // No entry can be read from here, so no member counts. Files, bytes and entries of the PAK are
    // all zero, and only the error is added to the totals.
    pak.directory_offset = static_cast<int32_t>(layout.file_size);
    cases.push_back(pak_case("offsets: the directory at the end of the file", build_pak(pak),
                             pak_outside("x.pak"), pak_outside("x.pak"), 0));
  }
  {
    PakSpec pak = good;
    // A member starts after the PAK's header, so a length equal to the whole file must end past
    // it.
    pak.members[0].length = static_cast<int32_t>(layout.file_size);
    cases.push_back(pak_case("member bounds: the first member runs past the end", build_pak(pak),
                             pak_outside("x.pak") + second_listing, pak_outside("x.pak"), 1));
    // The member that was read is the second one, while pak_case assumed the first.
    cases.back().size = second.size();
  }
  {
    PakSpec pak = good;
    // The first member is listed before the second one's bounds are reported, so its listing line
    // appears in both runs.
    pak.members[1].offset = -1;
    cases.push_back(pak_case("member bounds: a negative offset", build_pak(pak),
                             first_listing + pak_outside("x.pak"), first_listing + pak_outside("x.pak"),
                             1));
  }
  {
    std::vector<uint8_t> bytes = build_pak(good);
    // The directory ends the file here, so losing one byte leaves the last entry incomplete. The
    // first entry is whole and is read with -w.
    bytes.resize(bytes.size() - 1);
    cases.push_back(pak_case("truncation: the last entry cut", bytes,
                             pak_outside("x.pak") + first_listing, pak_outside("x.pak"), 1));
  }
  {
    // A 56-byte name without a zero byte is the member's whole name.
    PakSpec pak = good;
    std::array<uint8_t, kPakNameSize> name{};
    // 52 letters and the 4 of .wad fill the 56 bytes exactly, so a reader that looks for a zero
    // byte would run on into the entry's next field.
    const std::string text = std::string(52, 'n') + ".wad";
    std::copy(text.begin(), text.end(), name.begin());
    pak.members[0].raw_name = name;
    Damage d = pak_case("names without a terminator: all 56 bytes", build_pak(pak),
                        listing_line(text, first.size(), 1, 32) + second_listing, "", 2);
    // The long name is valid, so there is no error and only the run with -w is made; the empty
    // stops_at is not looked at.
    d.errors = 0;
    cases.push_back(d);
  }
  {
    // Inside a member every check of its kind applies, fatal ones too.
    ArchiveSpec archive = make_archive({wall()});
    // The member claims two entries but holds a directory of one. The run ends inside the first
    // member, so b.bsp is not listed and the member counts passed above play no part.
    archive.entry_count = 2;
    PakSpec pak = good;
    pak.members[0].bytes = build_wad2(archive);
    Damage d = pak_case("counts: a member's WAD2 entry count", build_pak(pak),
                        listing_line("a.wad", first.size(), 2, 32) + std::string(report::kCorrupted),
                        "", 0);
    d.stops_at = d.lines;
    d.fatal = true;
    cases.push_back(d);
  }
  return cases;
}

// Places an intact good.wad after the damaged file. With -w the run must go on to it unless the
// damage is fatal; without -w it must stop before listing it.
void run_damage(const std::vector<Damage>& cases) {
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_bytes(c.file, c.bytes);
    dir.write_wad("good.wad", make_archive({make_texture("good", 16, 16, 2)}));
    std::string with_w = c.lines;
    if (!c.fatal) {
      // A size of zero means the file's own size, except for x.pak, where zero is a real value: no
      // member was read and the container adds nothing.
      const uint64_t size = c.size != 0 || c.file == "x.pak" ? c.size : c.bytes.size();
      // Each total is the damaged file's share plus that of good.wad: one file, 424 bytes, one
      // entry and one texture.
      with_w += listing_line("good.wad", 424, 1, 32) + compare_header(c.catalogued + 1) +
                second_step(0) +
                search_summary({c.files + 1, size + 424, c.entries + 1, c.errors,
                                search_memory(static_cast<int64_t>(c.catalogued) + 1, false) +
                                    4 * static_cast<int64_t>(c.own_palette_textures)});
    }
    {
      SCOPED_TRACE("with -w");
      const RunResult result = run_program({"--all-formats", "-w", c.file, "good.wad"}, dir.path());
      EXPECT_EQ(mask_elapsed(result.output), banner() + with_w);
      // Errors passed over with -w do not change the exit status; only a fatal one gives 1.
      EXPECT_EQ(result.status, c.fatal ? 1 : 0);
    }
    if (c.errors == 0) continue;
    {
      SCOPED_TRACE("without -w");
      const RunResult result = run_program({"--all-formats", c.file, "good.wad"}, dir.path());
      // The hint line follows an error that -w would pass over. A fatal error has no such line, as
      // -w would not help.
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + c.stops_at + (c.fatal ? "" : std::string(kHint)));
      EXPECT_EQ(result.status, 1);
    }
  }
}

TEST(FormatsDamage, Maps) { run_damage(map_damage()); }
TEST(FormatsDamage, Wad3Archives) { run_damage(wad3_damage()); }
TEST(FormatsDamage, PakFiles) { run_damage(pak_damage()); }

// A fatal check inside an archive of own palettes ends the run there, as
// in a WAD2 archive, whatever its tables held when it stopped.
TEST(FormatsDamage, FatalChecksInArchivesOfOwnPalettes) {
  TextureSpec nameless = make_texture("", 16, 16, 3);
  // All bytes of the name field are zero. As the archive's second entry this texture gives the
  // "texture n.2" of the message, after wall1 has already been taken in.
  nameless.raw_name_field = std::array<uint8_t, kTextureNameFieldSize>{};
  const std::vector<uint8_t> wad3 = wad3_of({wall(), nameless});
  PakSpec pak;
  pak.members = {member("hl.wad", wad3)};
  const std::vector<uint8_t> pak_bytes = build_pak(pak);
  const std::string message = "Error: Texture name cannot be empty string\r\nWAD:";
  // The same archive is tried loose and inside a PAK. The listing line shows the member's base
  // name, while the error message names container and member together.
  for (const auto& [file, bytes, shown, label] :
       std::vector<std::tuple<std::string, std::vector<uint8_t>, std::string, std::string>>{
           {"x.wad", wad3, "x.wad", "x.wad"}, {"x.pak", pak_bytes, "x.pak:hl.wad", "hl.wad"}}) {
    SCOPED_TRACE(file);
    TempDir dir;
    dir.write_bytes(file, bytes);
    // A fatal check ignores -w, so both runs must give the same output and status.
    for (const bool warnings : {false, true}) {
      std::vector<std::string> arguments = {"--all-formats", file};
      if (warnings) arguments.insert(arguments.begin(), "-w");
      const RunResult result = run_program(arguments, dir.path());
      // The output needs no masking, because the run ends before the summary that holds the
      // elapsed time.
      EXPECT_EQ(result.output, banner() + listing_line(label, wad3.size(), 2, 64) + message + shown +
                                   "\r\ntexture n.2\r\n");
      EXPECT_EQ(result.status, 1);
    }
  }
}

// -------------------------------------------------------------- identity --

// The pairs of the second step's "Identical: " and "Same pixels: " lines,
// each as "LEAD A / WAD = B / WAD".
std::set<std::string> second_step_pairs(const std::string& output) {
  // Collecting the lines in a set leaves their order unchecked; which texture stands first within
  // a line is still compared.
  std::set<std::string> pairs;
  for (const std::string& line : split_crlf_lines(output)) {
    if (line.starts_with("Identical: ") || line.starts_with("Same pixels: ")) pairs.insert(line);
  }
  return pairs;
}

// Four textures have wall1's pixels in the run's colours, giving 4 x 3 / 2 = 6 identical pairs,
// and two have them in other colours, giving one more. No pair may cross the two groups, although
// the pixel bytes are the same.
TEST(FormatsIdentity, TheSamePixelsAreIdenticalOnlyInTheSameColours) {
  TempDir dir;
  dir.write_bytes("a.wad", wad2_of({wall()}));
  // wall1's pixels in the run's colours and in other colours, and its rows
  // reversed in each.
  dir.write_bytes("b.wad", wad3_of({with_palette(renamed(wall(), "std"), standard_colours()),
                                    with_palette(renamed(wall(), "alt"), test_palette(5)),
                                    with_palette(level0_rows_reversed(wall(), "rev"), standard_colours()),
                                    with_palette(level0_rows_reversed(wall(), "rev_alt"), test_palette(5))}));
  dir.write_bytes("m.bsp", build_map(make_map(MapVersion::kBsp29, {renamed(wall(), "inmap")})));
  dir.write_bytes("h.bsp",
                  build_map(make_map(MapVersion::kBsp30,
                                     {with_palette(renamed(wall(), "hl_alt"), test_palette(5)),
                                      with_palette(renamed(wall(), "hl_std"), standard_colours())})));
  // pair_line ends with a carriage return and line feed, which split_crlf_lines has removed from
  // the actual lines, so the last two characters are dropped.
  auto pair = [](const char* lead, const char* a, const char* a_wad, const char* b, const char* b_wad) {
    std::string line = pair_line(lead, a, a_wad, b, b_wad);
    line.resize(line.size() - 2);
    return line;
  };
  // In the run's colours: wall1, std, inmap, hl_std; in other colours: alt
  // and hl_alt.
  const std::set<std::string> identical_pairs = {
      pair("Identical: ", "wall1", "a.wad", "std", "b.wad"),
      pair("Identical: ", "wall1", "a.wad", "inmap", "m.bsp"),
      pair("Identical: ", "wall1", "a.wad", "hl_std", "h.bsp"),
      pair("Identical: ", "std", "b.wad", "inmap", "m.bsp"),
      pair("Identical: ", "std", "b.wad", "hl_std", "h.bsp"),
      pair("Identical: ", "inmap", "m.bsp", "hl_std", "h.bsp"),
      pair("Identical: ", "alt", "b.wad", "hl_alt", "h.bsp")};
  {
    SCOPED_TRACE("bytes");
    const RunResult result =
        run_program({"--all-formats", "a.wad", "b.wad", "m.bsp", "h.bsp"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(second_step_pairs(result.output), identical_pairs) << result.output;
  }
  {
    SCOPED_TRACE("-p: colour counts only within the same colours");
    // The identical pairs remain and six pairs are added: rev with the four textures in the run's
    // colours, and rev_alt with the two in other colours. Reversing rows changes the bytes but not
    // how often each colour occurs.
    std::set<std::string> expected = identical_pairs;
    // Within a line the texture catalogued first stands on the left. Wall1 and std come before
    // rev, while the maps are read later and so stand on its right.
    for (const auto& [name, wad] : std::vector<std::pair<const char*, const char*>>{
             {"wall1", "a.wad"}, {"std", "b.wad"}}) {
      expected.insert(pair("Same pixels: ", name, wad, "rev", "b.wad"));
    }
    expected.insert(pair("Same pixels: ", "rev", "b.wad", "inmap", "m.bsp"));
    expected.insert(pair("Same pixels: ", "rev", "b.wad", "hl_std", "h.bsp"));
    expected.insert(pair("Same pixels: ", "alt", "b.wad", "rev_alt", "b.wad"));
    expected.insert(pair("Same pixels: ", "rev_alt", "b.wad", "hl_alt", "h.bsp"));
    const RunResult result =
        run_program({"-p", "--all-formats", "a.wad", "b.wad", "m.bsp", "h.bsp"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(second_step_pairs(result.output), expected) << result.output;
  }
}

// ------------------------------------------------------ members and names --

TEST(FormatsPak, MembersAreArchivesNamedAfterThePakInDirectoryOrder) {
  TempDir dir;
  fs::create_directory(dir.file("Game"));
  // With this font as its only entry, gfx.wad is listed and counted but gives no texture. It
  // therefore appears in the text report and not among the JSON archives.
  TextureSpec conchars = make_texture("conchars", 0, 0, 0);
  conchars.mip_offset = {0, 0, 0, 0};
  const std::vector<uint8_t> map = build_map(make_map(MapVersion::kBsp29, {wall()}));
  const std::vector<uint8_t> gfx = wad2_of({conchars});
  const std::vector<uint8_t> textures = wad3_of({floor_texture()});
  // A PAK inside a PAK is not opened. If it were, inner.wad would show up in the listing and bring
  // one more identical texture.
  const std::vector<uint8_t> inner = pak_of({member("inner.wad", wad2_of({wall()}))});
  dir.write_bytes("Game/PAK0.PAK",
                  pak_of({member("maps/E1M1.bsp", map), member("progs.dat", std::vector<uint8_t>(64, 1)),
                          member("gfx.wad", gfx), member("inner.pak", inner),
                          member("Textures/Base.WAD", textures)}));
  // The loose texture is wall1 under a name in capitals, which gives the PAK's map something to be
  // identical to.
  dir.write_bytes("loose.wad", wad2_of({renamed(wall(), "WALL1")}));
  const std::string members = listing_line("e1m1.bsp", map.size(), 1, map_table(1)) +
                              listing_line("gfx.wad", gfx.size(), 1, 32) +
                              listing_line("base.wad", textures.size(), 1, 32);
  {
    SCOPED_TRACE("text report");
    const RunResult result = run_program({"--all-formats", "-t", "Game/PAK0.PAK", "loose.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    const std::string expected_start =
        banner() + listing_line("e1m1.bsp", map.size(), 1, map_table(1)) +
        texture_line(1, "e1m1.bsp", "wall1", 16, 16, kSize16) + listing_line("gfx.wad", gfx.size(), 1, 32) +
        listing_line("base.wad", textures.size(), 1, 32) +
        texture_line(1, "base.wad", "floor", 32, 16, kSize32x16 + kOwnPalette) +
        listing_line("loose.wad", 424, 1, 32) + texture_line(1, "loose.wad", "WALL1", 16, 16, kSize16);
    // Only the beginning is compared as a whole; the later parts are looked up one by one below.
    EXPECT_EQ(result.output.substr(0, expected_start.size()), expected_start);
    // The container and member names are shown in lower case, while the texture names keep the
    // case in which they are stored.
    EXPECT_NE(result.output.find(identical("wall1", "game/pak0.pak:maps/e1m1.bsp", "WALL1", "loose.wad")),
              std::string::npos)
        << result.output;
    // Members count as files of their own size; the PAK itself adds none.
    EXPECT_NE(mask_elapsed(result.output).find(report::summary_tail(
                  {4, map.size() + gfx.size() + textures.size() + 424, 4, 0,
                   search_memory(3, false) + 4})),
              std::string::npos)
        << result.output;
  }
  {
    SCOPED_TRACE("a PAK named twice is read once");
    const RunResult once = run_program({"--all-formats", "-t", "Game/PAK0.PAK", "loose.wad"}, dir.path());
    // The second spelling has a leading ./, so recognising the repeat takes more than comparing
    // the arguments as text.
    const RunResult twice =
        run_program({"--all-formats", "-t", "Game/PAK0.PAK", "./Game/PAK0.PAK", "loose.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(twice.output), mask_elapsed(once.output));
  }
  {
    SCOPED_TRACE("JSON report");
    const RunResult result = run_program({"--all-formats", "--json", "Game/PAK0.PAK", "loose.wad"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // With exceptions turned off, bad JSON gives a discarded value, which the assertion below
    // reports along with the output.
    const nlohmann::json document = nlohmann::json::parse(result.output, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << result.output;
    const nlohmann::json& archives = document["archives"];
    // Four files were counted in the text report, but gfx.wad has no texture and is left out here.
    // This must stop the test on failure, because the loop indexes up to three archives.
    ASSERT_EQ(archives.size(), 3u) << result.output;
    const std::vector<std::tuple<std::string, std::string, std::string, int>> expected = {
        {"game/pak0.pak:maps/e1m1.bsp", "bsp29", "maps/E1M1.bsp", 1},
        {"game/pak0.pak:textures/base.wad", "wad3", "Textures/Base.WAD", 1},
        {"loose.wad", "wad2", "", 1}};
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const auto& [shown, kind, stored, entries] = expected[k];
      SCOPED_TRACE(shown);
      // Reading with a default makes a missing key show up as a failed comparison and not as an
      // exception; -1 can never be a true entry count.
      EXPECT_EQ(archives[k].value("shown_name", ""), shown);
      EXPECT_EQ(archives[k].value("kind", ""), kind);
      EXPECT_EQ(archives[k].value("entries", -1), entries);
      // An empty stored name marks a loose file, which must not have either key at all.
      if (stored.empty()) {
        EXPECT_FALSE(archives[k].contains("container"));
        EXPECT_FALSE(archives[k].contains("member"));
      } else {
        EXPECT_EQ(archives[k].value("container", ""), "game/pak0.pak");
        // The member key keeps the name as the PAK stores it, capitals included, unlike the shown
        // name.
        EXPECT_EQ(archives[k].value("member", ""), stored);
      }
    }
  }
}

// A map as the status archive: its embedded textures, each found in the
// archives or not; the reference slot is no texture to report.
TEST(FormatsStatus, AMapsTexturesAgainstTheArchives) {
  TempDir dir;
  dir.write_bytes("x.bsp", build_map(four_slot_map(MapVersion::kBsp29)));
  dir.write_bytes("a.wad", wad2_of({wall()}));
  // The map's name is attached to -u directly, and the map is examined against a.wad, which holds
  // wall1 but not floor.
  const RunResult result = run_program({"--all-formats", "-ux.bsp", "a.wad"}, dir.path());
  EXPECT_EQ(result.status, 0);
  const std::string& out = result.output;
  EXPECT_NE(out.find("Getting status for wad:x.bsp\r\n" +
                     listing_line("x.bsp", layout_map(four_slot_map(MapVersion::kBsp29)).file_size, 4,
                                  map_table(4))),
            std::string::npos)
      << out;
  const std::size_t wall_line = out.find("wall1          : (3) Duplicate texture, duplicate name.\r\n");
  // Only the start of floor's line is looked for, so its status code is not fixed here; what
  // matters is that it is reported after wall1, in slot order.
  const std::size_t floor_line = out.find("floor          : (");
  EXPECT_NE(wall_line, std::string::npos) << out;
  EXPECT_NE(floor_line, std::string::npos) << out;
  EXPECT_LT(wall_line, floor_line);
  EXPECT_EQ(out.find("sky1"), std::string::npos) << out;
}

// The run stops right after announcing the status archive: nothing of good.wad may follow, and the
// exit status is 1.
TEST(FormatsPak, StatusOfAPakIsRefused) {
  TempDir dir;
  dir.write_bytes("x.pak", pak_of({member("a.wad", wad2_of({wall()}))}));
  dir.write_wad("good.wad", make_archive({make_texture("good", 16, 16, 2)}));
  const RunResult result = run_program({"--all-formats", "-ux.pak", "good.wad"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.output.ends_with("Getting status for wad:x.pak\r\n")) << result.output;
  EXPECT_TRUE(result.errors.starts_with("twinex: ")) << result.errors;
  // The first line feed is also the last character, so the error is exactly one line.
  EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
}

// ------------------------------------------------------------- recursive --

TEST(FormatsRecursive, WalksTheTreeInByteOrderOfTheWholePath) {
  TempDir dir;
  // The .git directory, and .h.wad below, stand for names starting with a dot, which the walk
  // passes over. Outside is reachable only through a symbolic link.
  for (const char* folder : {"root", "root/a", "root/.git", "outside"}) fs::create_directory(dir.file(folder));
  const std::vector<uint8_t> one = wad2_of({wall()});
  for (const char* name : {"root/a-b.wad", "root/a.wad", "root/a/x.wad", "root/Z.WAD", "root/a/.h.wad",
                           "root/.git/y.wad", "outside/w.wad", "file.wad"}) {
    dir.write_bytes(name, one);
  }
  // This holds a valid archive under another extension, and it must be neither read nor mentioned.
  // The d.wad below is the reverse: the right extension on content that is no archive.
  dir.write_bytes("root/notes.txt", one);
  dir.write_bytes("root/d.wad", std::vector<uint8_t>(64, 'j'));
  const std::vector<uint8_t> map = build_map(make_map(MapVersion::kBsp29, {floor_texture()}));
  dir.write_bytes("root/a/m.bsp", map);
  dir.write_bytes("root/g.wad", wad3_of({floor_texture()}));
  // Link targets are relative to the directory holding the link, hence the leading "..". The
  // linked directory root/b is not entered, the linked file root/c.wad is read, and a link given
  // as the argument itself is followed.
  fs::create_directory_symlink("../outside", dir.file("root/b"));
  fs::create_symlink("../file.wad", dir.file("root/c.wad"));
  fs::create_directory_symlink("root", dir.file("link"));
  const std::vector<uint8_t> wad3 = wad3_of({floor_texture()});

  auto line = [&](const char* label) { return listing_line(label, one.size(), 1, 32); };
  for (const char* argument : {"root", "link"}) {
    SCOPED_TRACE(argument);
    const std::string shown = argument;
    {
      SCOPED_TRACE("WAD2 only");
      const RunResult result = run_program({"-l", "--recursive", argument}, dir.path());
      // Bytes decide the order: 'Z' comes before 'a', and '-', '.' and '/' follow each other in
      // that order. So a-b.wad precedes a.wad, and both precede a/x.wad, which sorting directory
      // by directory could not promise.
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + line("z.wad") + line("a-b.wad") + line("a.wad") + line("x.wad") +
                    line("c.wad") + report::listing_summary({5, 5 * one.size(), 5, 0, 32768}));
      // The exact comparison also shows what draws no line: the map, the text file, the hidden
      // names and the linked directory. The paths begin with the argument as it was given.
      EXPECT_EQ(result.errors, "twinex: passed over " + shown + "/d.wad: it holds no archive this run reads\n" +
                                   "twinex: passed over " + shown +
                                   "/g.wad: it is a WAD3 archive, which --all-formats reads\n");
      EXPECT_EQ(result.status, 0);
    }
    {
      SCOPED_TRACE("--all-formats");
      const RunResult result = run_program({"-l", "--recursive", "--all-formats", argument}, dir.path());
      // Two files join the five: m.bsp, which sorts before x.wad in the same directory, and g.wad,
      // which comes last.
      EXPECT_EQ(mask_elapsed(result.output),
                banner() + line("z.wad") + line("a-b.wad") + line("a.wad") +
                    listing_line("m.bsp", map.size(), 1, map_table(1)) + line("x.wad") + line("c.wad") +
                    listing_line("g.wad", wad3.size(), 1, 32) +
                    report::listing_summary({7, 5 * one.size() + map.size() + wad3.size(), 7, 0, 32768}));
      EXPECT_EQ(result.errors, "twinex: passed over " + shown + "/d.wad: it holds no archive this run reads\n");
    }
  }
}

// ------------------------------------------------- without --all-formats --

TEST(FormatsWithout, EachOtherKindDrawsOneHintLine) {
  // The last field is the wording of the hint. A null pointer stands for content of no known kind,
  // which must draw no hint even though its extension is .bsp.
  const std::vector<std::tuple<const char*, std::string, std::vector<uint8_t>, const char*>> cases = {
      {"wad3", "x.wad", wad3_of({wall()}), "a WAD3 archive"},
      {"bsp29", "x.bsp", build_map(make_map(MapVersion::kBsp29, {wall()})), "a compiled map"},
      {"bsp2", "x.bsp", build_map(make_map(MapVersion::kBsp2, {wall()})), "a compiled map"},
      {"2psb", "x.bsp", build_map(make_map(MapVersion::kBsp2Psb, {wall()})), "a compiled map"},
      {"bsp30", "x.bsp", build_map(make_map(MapVersion::kBsp30, {wall()})), "a compiled map"},
      {"pak", "x.pak", pak_of({member("a.wad", wad2_of({wall()}))}), "a PAK file"},
      {"other content", "x.bsp", std::vector<uint8_t>(200, 'q'), nullptr},
  };
  for (const auto& [what, file, bytes, kind] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    dir.write_bytes(file, bytes);
    dir.write_wad("good.wad", make_archive({make_texture("good", 16, 16, 2)}));
    const std::string hint =
        kind == nullptr ? "" : "twinex: " + file + " is " + kind + ": --all-formats reads it\n";
    const RunResult result = run_program({"-w", file, "good.wad"}, dir.path());
    // The refused file counts as a file, with its bytes and one error, but adds no entry. The
    // standard output is alike for all kinds; only the error stream tells them apart.
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + file + ": this is not WAD2.\r\nFile " + file + " ignored.\r\n" +
                  listing_line("good.wad", 424, 1, 32) + compare_header(1) + second_step(0) +
                  search_summary({2, bytes.size() + 424, 1, 1, search_memory(1, false)}));
    EXPECT_EQ(result.errors, hint);
    EXPECT_EQ(result.status, 0);
  }
}

TEST(FormatsWithout, DirectoriesAndGfxArchivesStayAsBefore) {
  TempDir dir;
  fs::create_directory(dir.file("game"));
  dir.write_bytes("game/a.wad", wad2_of({wall(), renamed(wall(), "copy")}));
  dir.write_bytes("game/m.BSP", build_map(make_map(MapVersion::kBsp29, {wall()})));
  dir.write_bytes("game/p.Pak", pak_of({member("b.wad", wad2_of({wall()}))}));
  // A second directory with the same a.wad and nothing else provides the expected output, so the
  // test shows that the map and the PAK change nothing.
  TempDir alone;
  alone.write_bytes("game/a.wad", wad2_of({wall(), renamed(wall(), "copy")}));
  {
    SCOPED_TRACE("a directory takes only .wad files");
    const RunResult with_others = run_program({"game"}, dir.path());
    const RunResult wad_alone = run_program({"game"}, alone.path());
    EXPECT_EQ(mask_elapsed(with_others.output), mask_elapsed(wad_alone.output));
    EXPECT_EQ(with_others.errors, "");
    EXPECT_EQ(with_others.status, wad_alone.status);
  }
  {
    SCOPED_TRACE("with --all-formats it takes .bsp and .pak files too, in any case");
    // The extensions here are .BSP and .Pak, so finding both files needs a comparison that ignores
    // case.
    const RunResult result = run_program({"--all-formats", "-l", "game"}, dir.path());
    EXPECT_NE(result.output.find(listing_line("m.bsp", build_map(make_map(MapVersion::kBsp29, {wall()})).size(),
                                              1, map_table(1))),
              std::string::npos)
        << result.output;
    // The PAK is represented by its member b.wad, an archive of 424 bytes with one entry.
    EXPECT_NE(result.output.find(listing_line("b.wad", 424, 1, 32)), std::string::npos) << result.output;
  }
  {
    SCOPED_TRACE("a gfx.wad's other entries leave it out without --all-formats");
    TextureSpec picture = make_texture("num_0", 16, 16, 6);
    picture.entry_type = 'B';
    TempDir gfx;
    gfx.write_bytes("gfx.wad", wad2_of({picture, wall()}));
    // With -w the run carries on past the error to the line that the file is ignored, and both are
    // looked for. The intact wall1 in the same archive does not save it.
    const RunResult result = run_program({"-w", "gfx.wad"}, gfx.path());
    EXPECT_NE(result.output.find("Error: entry not a mipmap texture."), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("File gfx.wad ignored.\r\n"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace twinex::testing
