// twinex-fuzz-corpus: the fuzz corpus tool used by fuzz/run.
//
//   seeds DIR          writes the seed corpus into DIR as hex text files
//                      (seed-<name>.hex), one per input
//   unhex HEX BINARY   converts one hex text file to the input's bytes
//   hex BINARY HEX     converts an input to hex text, with a comment line
//                      naming its option set; under TWINEX_FUZZ_KINDS its
//                      kind is made the one it ran as
//
// Every seed is a small archive, well formed or damaged in one field, built
// by the test suite's archive writer and paired with the option sets that lead
// it furthest. The same build always writes the same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_case.h"
#include "tools/wad_writer.h"

namespace {

using twinex::fuzzing::FuzzCase;
using twinex::fuzzing::Change;
using twinex::fuzzing::Kind;
using twinex::fuzzing::Layout;
using twinex::testing::build_map;
using twinex::testing::build_pak;
using twinex::testing::make_map;
using twinex::testing::make_wad3_archive;
using twinex::testing::MapSpec;
using twinex::testing::MapVersion;
using twinex::testing::PakSpec;
using twinex::testing::ArchiveSpec;
using twinex::testing::build_wad2;
using twinex::testing::make_archive;
using twinex::testing::make_texture;
using twinex::testing::pattern_pixels;
using twinex::testing::TextureSpec;

// Option set numbers, in the order of the table in fuzz_case.cc.
enum OptionSet : std::size_t {
  // The value goes into FuzzCase::option_set as a plain number, so each name must keep the
  // position of its set in the table. Byte 0 has four bits for it, which hold 0 to 15, so these
  // sixteen values fill the field. This kPlain does not clash with Kind::kPlain because Kind is a
  // scoped enum.
  kPlain = 0,
  kWarnings = 1,
  kPixels = 2,
  kSuspicious = 3,
  kIntelligent = 4,
  kAcross = 5,
  kInside = 6,
  kListing = 7,
  kStatus = 8,
  kStatusPixels = 9,
  kStatusStrict = 10,
  kStrictPixels = 11,
  kJson = 12,
  kJsonStatus = 13,
  kJsonStrict = 14,
  kJsonListing = 15,
};

// The name becomes part of the file name, so it must be unique: write_seeds would overwrite an
// earlier seed of the same name. The text in `what` becomes the first comment line of the hex
// file.
struct Seed {
  std::string name;
  std::string what;
  FuzzCase fuzz_case;
};

// Builds a case that needs one archive description. The kind stays Kind::kPlain, so these runs go
// without --all-formats; a caller that wants another kind, --near or a change sets it on the
// result.
FuzzCase one(std::size_t option_set, const ArchiveSpec& archive, Layout layout = Layout::kOneArchive) {
  FuzzCase fuzz_case;
  fuzz_case.option_set = option_set;
  fuzz_case.layout = layout;
  fuzz_case.first = build_wad2(archive);
  // This layout means two files with the same bytes, so the case carries both. An archive named
  // twice is still one file, and its `second` stays empty.
  if (layout == Layout::kTwoEqualArchives) fuzz_case.second = fuzz_case.first;
  return fuzz_case;
}

// The input stores the first archive's length in two bytes, so the first one must stay below 65536
// bytes for the split to fall between the two. The second has no such limit, as it is the rest of
// the input.
FuzzCase two(std::size_t option_set, const ArchiveSpec& first, const ArchiveSpec& second) {
  FuzzCase fuzz_case;
  fuzz_case.option_set = option_set;
  fuzz_case.layout = Layout::kTwoArchives;
  fuzz_case.first = build_wad2(first);
  fuzz_case.second = build_wad2(second);
  return fuzz_case;
}

// Takes the file's bytes as given, for inputs that the archive writer would not produce, such as a
// file shorter than a header.
FuzzCase raw(std::size_t option_set, std::vector<uint8_t> bytes) {
  FuzzCase fuzz_case;
  fuzz_case.option_set = option_set;
  fuzz_case.first = std::move(bytes);
  return fuzz_case;
}

// A case of the other archive kinds: --all-formats over the bytes as they
// are, one archive or two.
FuzzCase kinds(std::size_t option_set, std::vector<uint8_t> first, std::vector<uint8_t> second = {},
               bool near = false) {
  FuzzCase fuzz_case;
  fuzz_case.option_set = option_set;
  fuzz_case.kind = Kind::kAllFormats;
  fuzz_case.near = near;
  // An empty second archive means no second archive here. A seed with two archives of which the
  // second has zero bytes would have to set the layout itself.
  fuzz_case.layout = second.empty() ? Layout::kOneArchive : Layout::kTwoArchives;
  fuzz_case.first = std::move(first);
  fuzz_case.second = std::move(second);
  return fuzz_case;
}

// Seeds of WAD3 archives, maps and PAK files, well formed and damaged, and
// of the look-alike search.
void add_other_kinds(std::vector<Seed>& seeds) {
  auto add = [&](std::string name, std::string what, FuzzCase fuzz_case) {
    seeds.push_back({std::move(name), std::move(what), std::move(fuzz_case)});
  };
  // The same textures go into the WAD2, the maps and, for wall1, the WAD3 as well, so that runs
  // over two archives of different kinds have something in common to find.
  const TextureSpec wall = make_texture("wall1", 16, 16, 1);
  const TextureSpec floor = make_texture("floor", 32, 16, 2);
  const std::vector<uint8_t> wad2 = build_wad2(make_archive({wall, floor}));

  // Four entries for one archive: a palette of its own, two bytes of palette padding with a name
  // that fills all 16 bytes of its field and leaves no room for a zero byte, an entry of type B,
  // and the shared wall1.
  TextureSpec own = make_texture("own", 16, 16, 1);
  own.palette = twinex::testing::test_palette(3);
  TextureSpec padded = make_texture("padded_sixteen_c", 16, 16, 2);
  padded.palette_padding = 2;
  TextureSpec picture = make_texture("picture", 16, 16, 5);
  picture.entry_type = 'B';
  const std::vector<uint8_t> wad3 = build_wad2(make_wad3_archive({own, padded, picture, wall}));
  add("wad3", "WAD3: own palettes, padding, a 16-character name, an entry passed over",
      kinds(kSuspicious, wad3, wad2));
  add("wad3-json", "WAD3 against WAD2, JSON report with -a -p -s", kinds(kJson, wad3, wad2));
  {
    TextureSpec bad = make_texture("bad", 16, 16, 1);
    // WAD3 textures carry 256 colours, so a count of 255 is one short.
    bad.palette_count = 255;
    TextureSpec short_entry = make_texture("short", 16, 16, 2);
    // The entry ends 100 bytes after the mip levels, while 256 colours of three bytes need 768, so
    // the palette runs past the entry. The sound wall1 after the two damaged entries gives the run
    // something to go on to.
    short_entry.disk_size = static_cast<int32_t>(twinex::testing::mipmap_disk_size(16, 16) + 100);
    add("wad3-palettes", "WAD3: a colour count of 255, a palette past its entry",
        kinds(kWarnings, build_wad2(make_wad3_archive({bad, short_entry, wall}))));
  }

  // After the two changes to the slots their order is wall1, missing, floor, reference to sky1.
  // From slot 1 on, a slot's index therefore differs from the number of textures found before it,
  // which shows up any mix of the two.
  MapSpec map29 = make_map(MapVersion::kBsp29, {wall, floor});
  map29.slots.insert(map29.slots.begin() + 1, twinex::testing::missing_slot());
  map29.slots.push_back(twinex::testing::reference_slot("sky1"));
  map29.other_lumps_size = 16;
  map29.geometry_size = 16;
  const std::vector<uint8_t> bsp29 = build_map(map29);
  add("bsp29", "a map: textures, a missing and a reference slot, against a WAD2",
      kinds(kPixels, bsp29, wad2));
  add("bsp29-near", "a map against a WAD2, --near", kinds(kWarnings, bsp29, wad2, true));
  add("bsp29-status", "a map's status against a WAD2", kinds(kStatus, bsp29, wad2));
  for (const auto& [name, version] : {std::pair{"bsp2", MapVersion::kBsp2},
                                      std::pair{"bsp2psb", MapVersion::kBsp2Psb}}) {
    // The two maps differ in nothing but their version. The second texture's name has 16 letters
    // and so fills its field without a closing zero.
    MapSpec map = make_map(version, {wall, make_texture("abcdefghijklmnop", 16, 16, 4)});
    map.geometry_size = 8;
    add(name, "a BSP2 map with a 16-character name, -r -t -s -a", kinds(kSuspicious, build_map(map)));
  }
  {
    // Both textures are also in the WAD3 that this map is run against: one has its own palette in
    // either place, the other was made without setting one.
    MapSpec map30 = make_map(MapVersion::kBsp30, {own, wall});
    map30.slots.push_back(twinex::testing::reference_slot("ref"));
    map30.geometry_size = 8;
    add("bsp30", "a version 30 map against a WAD3, JSON", kinds(kJson, build_map(map30), wad3));
  }
  {
    MapSpec lump = make_map(MapVersion::kBsp29, {wall});
    // Claims 1048576 bytes for the last lump, far more than this small map holds. The other lumps
    // keep their true lengths, so this is the one fault in the file.
    lump.lump_length[twinex::kBspLumpCount - 1] = 1 << 20;
    add("bsp-lump-outside", "a lump past the end of the map", kinds(kWarnings, build_map(lump)));
    MapSpec count = make_map(MapVersion::kBsp29, {wall});
    // The lump holds one slot. A table of 1000 four-byte offsets alone would take 4000 bytes,
    // while a 16x16 texture takes 40 + 256 + 64 + 16 + 4 = 380.
    count.texture_count = 1000;
    add("bsp-count", "a texture count that does not fit the lump", kinds(kWarnings, build_map(count)));
    MapSpec slot = make_map(MapVersion::kBsp29, {wall, floor});
    // One offset lies far behind the lump and the other before its start, so both ends of a range
    // check are reached in one input.
    slot.slots[0].offset = 1 << 16;
    slot.slots[1].offset = -7;
    add("bsp-slots-outside", "slots outside the texture lump", kinds(kWarnings, build_map(slot)));
    MapSpec levels = make_map(MapVersion::kBsp29, {wall});
    // The header now claims 256x16, or 4096 bytes for level 0 alone, while a 16x16 texture has 340
    // bytes of pixels in all four levels.
    levels.slots[0].texture.header_width = 256;
    add("bsp-levels-outside", "levels that run past the texture lump", kinds(kPixels, build_map(levels)));
  }

  PakSpec pak;
  // The members are the very bytes of the map and WAD2 seeds above, so archives inside a PAK are
  // read with content already known to the other seeds. The file extensions differ in case, and
  // progs.dat lies between them as a member of neither kind.
  pak.members.push_back({"maps/E1M1.bsp", bsp29, std::nullopt, std::nullopt, std::nullopt});
  pak.members.push_back({"progs.dat", std::vector<uint8_t>(20, 7), std::nullopt, std::nullopt, std::nullopt});
  pak.members.push_back({"gfx/Base.WAD", wad2, std::nullopt, std::nullopt, std::nullopt});
  const std::vector<uint8_t> pak_bytes = build_pak(pak);
  add("pak", "a PAK of a map, another file and a WAD2, -x -a -p", kinds(kAcross, pak_bytes, wad3));
  add("pak-json", "a PAK, JSON report", kinds(kJson, pak_bytes));
  add("pak-listing", "a PAK, listing with -r -t", kinds(kListing, pak_bytes));
  // The WAD2 beside the PAK is also its member gfx/Base.WAD, so its textures are present in both
  // archives.
  add("pak-status", "a PAK as the status archive", kinds(kStatus, pak_bytes, wad2));
  {
    PakSpec damaged = pak;
    // Directory records are 64 bytes long: 3 * 64 + 5 = 197 covers the three members and leaves 5
    // bytes over. The damage is done on a copy, since the sound PAK is used by the seeds above.
    damaged.directory_length = 3 * 64 + 5;
    // Moves progs.dat to 16 MiB, far outside the file, and leaves the map and the WAD2 where they
    // were.
    damaged.members[1].offset = 1 << 24;
    add("pak-damaged", "a PAK: a directory length not a multiple of 64, a member outside",
        kinds(kWarnings, build_pak(damaged)));
  }
  {
    TextureSpec conchars = make_texture("CONCHARS", 0, 0, 0);
    // The entry keeps the texture type but has no size and no level offsets, as a raw lump would.
    // The well-formed wall1 stands after it, so a reader has to get past this entry to reach a
    // real texture.
    conchars.mip_offset = {0, 0, 0, 0};
    TextureSpec pic = make_texture("num_0", 16, 16, 6);
    pic.entry_type = 'B';
    add("gfx", "a gfx.wad: pictures and a raw lump of the texture type",
        kinds(kSuspicious, build_wad2(make_archive({pic, conchars, wall}))));
  }
  {
    // wall1 and wall2 are made with the same arguments apart from the name, so they are copies and
    // the look-alike search meets a pair that is equal already.
    FuzzCase near = one(kWarnings, make_archive({wall, floor, make_texture("wall2", 16, 16, 1)}));
    near.near = true;
    add("near", "--near over copies", near);
    FuzzCase made = one(kPixels, make_archive({wall, floor}));
    // The first four bytes become a map's version number, and the rest is read as map lumps. The
    // WAD2 entry count (2) then stands where the first lump's offset is, and the directory offset
    // where its length is.
    made.kind = Kind::kBsp29;
    add("made-map", "a WAD2 archive's bytes read as a map", made);
  }
}

std::vector<Seed> make_seeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, std::string what, FuzzCase fuzz_case) {
    seeds.push_back({std::move(name), std::move(what), std::move(fuzz_case)});
  };

  const ArchiveSpec single = make_archive({make_texture("wall1", 16, 16, 1)});
  add("single", "one well-formed 16x16 texture", one(kPlain, single));
  add("single-listing", "one texture, listing with -r -t", one(kListing, single));
  add("single-twice", "one archive named by its path and by a pattern", one(kWarnings, single, Layout::kOneArchiveNamedTwice));

  // Two pairs of copies: wall1 and WALL1 differ in letter case alone, floor and floor2 in the name
  // itself. One archive thus covers copies with equal names and copies with different names.
  const ArchiveSpec copies = make_archive({make_texture("wall1", 16, 16, 1), make_texture("WALL1", 16, 16, 1),
                                           make_texture("floor", 32, 16, 2), make_texture("floor2", 32, 16, 2)});
  add("copies-inside", "copies inside one archive, -s -i -e", one(kInside, copies));
  add("copies-names", "copies and equal names, -r -t -s -a", one(kSuspicious, copies));
  add("copies-equal-archives", "two archives with the same bytes, -x -a -p", one(kAcross, copies, Layout::kTwoEqualArchives));
  add("copies-status", "status report over two equal archives", one(kStatus, copies, Layout::kTwoEqualArchives));

  const TextureSpec sky = make_texture("sky4", 32, 16, 9);
  const ArchiveSpec first = make_archive({make_texture("wall1", 16, 16, 1), make_texture("+0lava", 16, 16, 3),
                                          make_texture("*water", 16, 16, 4), sky});
  // Set against the first archive: wall1 returns in other case, the pixels of +0lava appear under
  // +1lava and again under their own name, *water loses its star, and sky4 returns with its level
  // 0 rows in reverse order.
  const ArchiveSpec second = make_archive({make_texture("WALL1", 16, 16, 1), make_texture("+1lava", 16, 16, 3),
                                           make_texture("water", 16, 16, 4), level0_rows_reversed(sky, "sky4flip"),
                                           make_texture("+0lava", 16, 16, 3)});
  add("pair-pixels", "two archives: copies, look-alikes, -p", two(kPixels, first, second));
  add("pair-intelligent", "two archives, -p -e -n -a -c", two(kIntelligent, first, second));
  // The archives change between loading and the second step, or are read
  // through budgets of one descriptor and 64 bytes.
  auto changed = [](FuzzCase fuzz_case, Change change, bool small_budgets) {
    fuzz_case.change = change;
    fuzz_case.small_budgets = small_budgets;
    return fuzz_case;
  };
  add("pair-small-budgets", "two archives through one descriptor and 64-byte pieces, -p",
      changed(two(kPixels, first, second), Change::kNone, true));
  add("copies-cut", "copies inside an archive cut to half before the second step",
      changed(one(kInside, copies), Change::kCut, false));
  // The change applies to the first archive alone. The second one still holds the bytes that were
  // loaded, so one side of a comparison fails while the other can be read.
  add("copies-directory", "an archive replaced by a directory before the second step, -x -a -p",
      changed(one(kAcross, copies, Layout::kTwoEqualArchives), Change::kDirectory, false));
  add("copies-rewritten-status", "a status archive rewritten before the report, small budgets",
      changed(one(kStatus, copies, Layout::kTwoEqualArchives), Change::kRewritten, true));
  add("copies-json-cut", "sets of copies formed after the archive was cut, JSON report",
      changed(one(kJson, copies, Layout::kTwoEqualArchives), Change::kCut, true));
  add("pair-status", "status report, -p -e -a", two(kStatusPixels, first, second));
  add("pair-status-strict", "status report without -w", two(kStatusStrict, first, second));
  add("pair-json", "two archives, JSON report with -a -p -s", two(kJson, first, second));
  add("pair-json-status", "JSON status report, -a --first-wins", two(kJsonStatus, first, second));
  add("copies-json-listing", "JSON listing with -t", one(kJsonListing, copies));

  {
    // Sizes that are not multiples of 16, two of them in pairs: odd1 with odd2, and none with
    // none2, which have no pixels at all to compare. The 24x24 texture has no partner.
    ArchiveSpec odd = make_archive({make_texture("odd1", 17, 17, 5), make_texture("odd2", 17, 17, 5),
                                    make_texture("flat", 24, 24, 6), make_texture("none", 0, 0, 0),
                                    make_texture("none2", 0, 0, 0)});
    add("odd-sizes", "17x17, 24x24 and 0x0 textures, -p", one(kPixels, odd));
    add("odd-sizes-strict", "an invalid size without -w", one(kStrictPixels, odd));
  }
  {
    TextureSpec bad = make_texture("bent", 16, 16, 7);
    // In a 16x16 texture level 0 takes 256 bytes after the 40-byte header, so the next level
    // belongs at 296. The seed's text counts levels from 1, hence its "mip offset 2" for index 1.
    bad.mip_offset[1] = 297;  // one too far
    add("mip-offset", "mip offset 2 one too far, -w", one(kWarnings, make_archive({bad, make_texture("ok", 16, 16, 7)})));
  }
  {
    TextureSpec packed = make_texture("packed", 16, 16, 8);
    packed.compression = 1;
    // A 16x16 texture takes 380 bytes, so a data size of 500 disagrees with the stored size, as it
    // may for a compressed entry.
    packed.data_size = 500;
    add("compressed", "compressed entry whose sizes differ", one(kWarnings, make_archive({packed})));
  }
  {
    TextureSpec strange = make_texture("a b.c+", 16, 16, 9);
    ArchiveSpec archive = make_archive({strange, make_texture("+ok", 16, 16, 9)});
    archive.slack_before_directory = 4;
    add("strange-names", "strange name characters and slack before the directory, -r", one(kSuspicious, archive));
  }
  {
    TextureSpec palette = make_texture("palette", 16, 16, 1);
    palette.entry_type = 'B';
    add("not-mipmap", "an entry of type B", one(kWarnings, make_archive({palette})));
  }
  {
    TextureSpec empty = make_texture("", 16, 16, 1);
    // Sets the 16 bytes of the field directly instead of having them made from the name string.
    // The next seed uses the same way to leave out the closing zero, which a reader must not rely
    // on.
    empty.raw_name_field = std::array<uint8_t, 16>{};
    add("empty-name", "an empty texture name", one(kWarnings, make_archive({empty})));
    TextureSpec full = make_texture("x", 16, 16, 1);
    std::array<uint8_t, 16> field{};
    field.fill('n');
    full.raw_name_field = field;
    add("unterminated-name", "a name field without a zero byte", one(kWarnings, make_archive({full})));
  }
  // A WAD2 header has 12 bytes: magic, entry count and directory offset. This file is one byte
  // short of it.
  add("too-small", "an 11-byte file", raw(kWarnings, std::vector<uint8_t>(11, 'W')));
  {
    ArchiveSpec wad3 = single;
    // The entries stay those of a WAD2 archive. As one() leaves --all-formats off, this tests the
    // plain run's answer to a foreign magic, unlike the WAD3 seeds that go through kinds().
    wad3.magic = {'W', 'A', 'D', '3'};
    add("not-wad2", "another format's magic", one(kWarnings, wad3));
  }
  add("empty-archive", "no entries", one(kWarnings, make_archive({})));
  {
    // -1 entries with the directory 32 bytes past the end: the sum still
    // gives the file size.
    ArchiveSpec negative = make_archive({});
    // Without entries the file is its 12-byte header, and 44 + (-1 * 32) = 12. A check of that sum
    // alone would accept the archive, so the count itself has to be tested.
    negative.entry_count = -1;
    negative.directory_offset = 44;
    add("negative-count", "entry count -1", one(kWarnings, negative));
    add("negative-count-listing", "entry count -1, listing", one(kListing, negative));
  }
  {
    TextureSpec before = make_texture("before", 16, 16, 1);
    before.file_offset = -100;
    TextureSpec after = make_texture("after", 16, 16, 1);
    // This is 256 below 2^31, so adding the 380 bytes of a 16x16 texture goes past the largest
    // 32-bit signed value. The sum has to be formed in a wider type or avoided.
    after.file_offset = 0x7FFFFF00;
    TextureSpec inside = make_texture("inside", 16, 16, 1);
    add("outside-offsets", "entries before the start and far past the end, -p",
        one(kPixels, make_archive({before, after, inside})));
    add("outside-offsets-status", "entries outside the file in a status report",
        one(kStatus, make_archive({before, after, inside}), Layout::kTwoEqualArchives));
  }
  {
    TextureSpec huge = make_texture("huge", 16, 16, 2);
    huge.header_width = 65536;
    huge.header_height = 32767;  // just under 2 GiB of pixels
    TextureSpec wrap = make_texture("wrap", 16, 16, 2);
    wrap.header_width = 65536;
    wrap.header_height = 32768;  // 2^31: a negative pixel count
    // Gives `huge` a partner with the same claimed size, so there is a pair to compare and not
    // just a header to load. 65536 * 32767 = 2147418112 still fits a signed 32-bit integer; the
    // product in `wrap` does not.
    TextureSpec huge2 = huge;
    huge2.name = "huge2";
    add("huge-sizes", "width x height near and at 2 GiB, -p", one(kPixels, make_archive({huge, wrap, huge2})));
    add("huge-sizes-samples", "width x height near and at 2 GiB", one(kWarnings, make_archive({huge, wrap, huge2})));
  }
  {
    TextureSpec big = make_texture("big", 16, 16, 3);
    // The value is -2147483648, whose negation does not fit in 32 bits. The data size is set to
    // match, so the entry does not also count as one whose two sizes differ.
    big.disk_size = static_cast<int32_t>(0x80000000u);
    big.data_size = big.disk_size;
    add("huge-disk-size", "a disk size of -2^31, -r", one(kSuspicious, make_archive({big, make_texture("small", 16, 16, 3)})));
  }
  {
    // Fifteen characters are the most that leave room for a closing zero in the 16-byte field. The
    // two names differ in letter case alone.
    ArchiveSpec long_names = make_archive({make_texture("abcdefghijklmno", 16, 16, 4),
                                           make_texture("ABCDEFGHIJKLMNO", 16, 16, 4)});
    add("long-names", "15-character names, -a -c", one(kIntelligent, long_names));
  }
  {
    // The first name holds the escape sequence that clears a terminal's screen and a bell
    // character, the second ends in the delete character, so a report that prints names unchanged
    // would act on the terminal.
    ArchiveSpec control = make_archive({make_texture("\x1b[2J\x07", 16, 16, 5), make_texture("bell\x7f", 16, 16, 5)});
    add("control-names", "control bytes in names", one(kSuspicious, control));
  // The quote and backslash need escaping in JSON, and a lone 0xE9 is not valid UTF-8. A hex
  // escape in a C++ string runs on as long as hex digits follow, so take care when changing the
  // letter after one: the "t" ends it, an "a" would not.
  add("control-names-json", "control and high bytes in names, JSON report",
      one(kJson, make_archive({make_texture("\x1b[2J\"\\", 16, 16, 5), make_texture("\xe9t\xe9", 16, 16, 5)}),
          Layout::kTwoEqualArchives));
  {
    TextureSpec bad = make_texture("bent", 16, 16, 7);
    // Level 0 belongs at 40, right after the header. The option set here is the strict one, so the
    // complaint ends the run instead of being passed over.
    bad.mip_offset[0] = 41;
    add("complaint-json", "a complaint ending a JSON run", one(kJsonStrict, make_archive({bad})));
  }
  }
  add_other_kinds(seeds);
  return seeds;
}

// An empty file counts as read, since the empty input is valid. The is_open test is what tells it
// from a file that could not be opened, which yields no bytes either.
bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

// The length comes from the view, so zero bytes inside an input are written like the others.
bool write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Stops at the first file that cannot be written and leaves the earlier ones in place. The
// directory must exist, because opening a file does not create it, and files already there under
// other names are not removed.
int write_seeds(const std::string& directory) {
  for (const Seed& seed : make_seeds()) {
    const std::vector<uint8_t> bytes = twinex::fuzzing::encode_fuzz_input(seed.fuzz_case);
    const std::string comment = seed.what + "\noptions: " +
                                twinex::fuzzing::describe_option_set(seed.fuzz_case.option_set);
    const std::string path = directory + "/seed-" + seed.name + ".hex";
    if (!write_file(path, twinex::fuzzing::format_hex_text(bytes, comment))) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

int unhex(const std::string& from, const std::string& to) {
  std::string text;
  if (!read_file(from, text)) {
    std::cerr << "cannot read " << from << "\n";
    return 1;
  }
  // An empty result and a failed one differ: text made of comments alone is the empty input, while
  // nullopt means the text was malformed. This is settled before the target is opened, so bad text
  // leaves an existing binary as it was.
  const std::optional<std::vector<uint8_t>> bytes = twinex::fuzzing::parse_hex_text(text);
  if (!bytes) {
    std::cerr << from << ": not hex text\n";
    return 1;
  }
  if (!write_file(to, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
    std::cerr << "cannot write " << to << "\n";
    return 1;
  }
  return 0;
}

int hex(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!read_file(from, bytes)) {
    std::cerr << "cannot read " << from << "\n";
    return 1;
  }
  // Turns each char into its unsigned value, so bytes from 0x80 up keep their bits where char is
  // signed.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  // An input of a campaign held to some kinds is committed as it ran there.
  if (const char* kinds = std::getenv("TWINEX_FUZZ_KINDS"); kinds != nullptr) {
    // Must come before decoding and writing, so that the stored byte 0 is the one the run used.
    // With the variable unset, the input is left as it is.
    twinex::fuzzing::hold_input_kind(kinds, input);
  }
  // Decoded just to name the option set. The file gets the input's own bytes rather than a new
  // encoding of the case, so details that decoding cuts down, such as a first length beyond the
  // end, stay as they were found.
  const FuzzCase fuzz_case = twinex::fuzzing::decode_fuzz_input(input.data(), input.size());
  const std::string comment = "found by fuzzing\noptions: " +
                              twinex::fuzzing::describe_option_set(fuzz_case.option_set);
  if (!write_file(to, twinex::fuzzing::format_hex_text(input, comment))) {
    std::cerr << "cannot write " << to << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name, so the command is at index 0 and the counts below include it.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 2 && arguments[0] == "seeds") return write_seeds(arguments[1]);
  if (arguments.size() == 3 && arguments[0] == "unhex") return unhex(arguments[1], arguments[2]);
  if (arguments.size() == 3 && arguments[0] == "hex") return hex(arguments[1], arguments[2]);
  std::cerr << "usage: twinex-fuzz-corpus seeds DIR | unhex HEX BINARY | hex BINARY HEX\n";
  // Wrong usage gives 2, while a file that cannot be read, parsed or written gives 1, so a calling
  // script can tell them apart.
  return 2;
}
