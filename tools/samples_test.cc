// Tests of twinex-samples: what each mode writes, read back with the
// program's own decoding of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/bsp_format.h"
#include "catalogue/pak_format.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "support/test_helpers.h"

namespace {

namespace fs = std::filesystem;
using twinex::testing::run_program;
using twinex::testing::TempDir;

// A texture read back from an archive or a map. level[k] holds the pixels row by row at width >> k
// by height >> k; read_map() fills level[0] alone and leaves the others empty.
struct Texture {
  std::string name;
  int width = 0;
  int height = 0;
  std::array<std::vector<std::uint8_t>, twinex::testing::kMipLevels> level;
};

// A file that cannot be opened gives an empty vector rather than an error, so a missing file shows
// up in the callers as a wrong size or as unequal bytes.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expects a complete archive, since the offsets in it are followed as they stand. The magic is not
// looked at, which is why the same reader also serves halflife.wad.
std::vector<Texture> read_archive(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  const twinex::Wad2Header header = twinex::decode_wad2_header(bytes.data());
  std::vector<Texture> out;
  for (int i = 0; i < header.entry_count; ++i) {
    // Entries have a fixed size, so entry i lies i entry sizes past the start of the directory.
    const auto at = static_cast<std::size_t>(header.directory_offset) +
                    twinex::kWad2EntrySize * static_cast<std::size_t>(i);
    const twinex::Wad2Entry entry = twinex::decode_wad2_entry(bytes.data() + at);
    bool terminated = false;
    Texture t;
    t.name = std::string(twinex::name_field_text(entry.name, terminated));
    // The texture begins with its name field, and the sizes and mip offsets are decoded from just
    // behind it.
    const auto start = static_cast<std::size_t>(entry.file_offset);
    const twinex::MipmapHeader mip =
        twinex::decode_mipmap_header(bytes.data() + start + twinex::kTextureNameFieldSize);
    t.width = mip.width;
    t.height = mip.height;
    for (std::size_t k = 0; k < twinex::testing::kMipLevels; ++k) {
      // Each level halves both sides: a 32x16 texture has 512, 128, 32 and 8 pixels in its four
      // levels.
      const auto size = static_cast<std::size_t>((t.width >> k) * (t.height >> k));
      // Mip offsets count from the start of the texture, not of the file, so the entry's offset is
      // added first.
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(start) + mip.mip_offset[k];
      t.level[k].assign(from, from + static_cast<std::ptrdiff_t>(size));
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Looks at the folder itself and not below it, so the archives in the demo's game folder are not
// among the results.
std::vector<fs::path> archives_in(const std::string& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".wad") out.push_back(e.path());
  }
  // A directory iterator promises no order. Sorting makes runs comparable, and with zero-padded
  // names such as h0001.wad it also gives the order of the versions.
  std::sort(out.begin(), out.end());
  return out;
}

twinex::testing::RunResult samples(std::vector<std::string> arguments) {
  // One working folder, made at the first call and shared by the later ones. The output folder is
  // passed in the arguments instead, so each test can have its own.
  static TempDir cwd;
  return run_program(arguments, cwd.path(), TWINEX_SAMPLES_BINARY);
}

// The palette, and the nearest colour found the slow way.
std::vector<std::uint8_t> palette() {
  std::vector<std::uint8_t> p = read_bytes(TWINEX_PALETTE_FILE);
  // 256 colours of three bytes each. A wrong size is recorded here, but the test goes on.
  EXPECT_EQ(p.size(), 768u);
  return p;
}

std::uint8_t nearest(const std::vector<std::uint8_t>& pal, int r, int g, int b) {
  int best = 0;
  // A negative distance means that no colour has been compared yet, so colour 0 is taken first
  // whatever its distance.
  long best_distance = -1;
  // Colours 224 to 255 are left out, as the program may not choose them for the smaller levels
  // either.
  for (int i = 0; i < 224; ++i) {
    const long dr = pal[3 * static_cast<std::size_t>(i)] - r;
    const long dg = pal[3 * static_cast<std::size_t>(i) + 1] - g;
    const long db = pal[3 * static_cast<std::size_t>(i) + 2] - b;
    const long d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index on a tie. SamplePalette::nearest() settles ties
    // the same way, and without that agreement equally near colours would fail the test.
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// Every texture of every mode: levels 1-3 are the rounded block means of
// level 0 as their nearest colours, and only colours 0-223 are drawn.
TEST(SampleTextures, SmallerLevelsAreBoxFilteredFromLevelZero) {
  const std::vector<std::uint8_t> pal = palette();
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{"--demo"},
                                             {"--corpus", "--archives", "1", "--textures", "20",
                                              "--sizes", "mixed"},
                                             {"--history", "--archives", "12", "--base", "8"},
                                             {"--distinct", "--textures", "20"}}) {
    SCOPED_TRACE(mode[0]);
    TempDir out;
    std::vector<std::string> args = mode;
    // The output folder goes right behind the mode option, giving for example --corpus, folder,
    // --archives, 1.
    args.insert(args.begin() + 1, out.path());
    ASSERT_EQ(samples(args).status, 0);
    for (const fs::path& archive : archives_in(out.path())) {
      for (const Texture& t : read_archive(archive)) {
        SCOPED_TRACE(archive.filename().string() + " " + t.name);
        EXPECT_TRUE(std::all_of(t.level[0].begin(), t.level[0].end(),
                                [](std::uint8_t p) { return p < 224; }));
        for (int k = 1; k < static_cast<int>(twinex::testing::kMipLevels); ++k) {
          // At k = 2 a block is 4 by 4 pixels and n is 16, so a 32x16 texture has a level of 8 by
          // 4.
          const int block = 1 << k, wk = t.width >> k, hk = t.height >> k, n = block * block;
          for (int y = 0; y < hk; ++y) {
            for (int x = 0; x < wk; ++x) {
              int sum[3] = {0, 0, 0};
              for (int yy = 0; yy < block; ++yy) {
                for (int xx = 0; xx < block; ++xx) {
                  // Pixel (x, y) of level k covers the block of level 0 whose top left corner is
                  // (x * block, y * block). The means are taken from level 0 and not from the
                  // level before, which would add up rounding errors.
                  const std::uint8_t p =
                      t.level[0][static_cast<std::size_t>((y * block + yy) * t.width + x * block + xx)];
                  for (int c = 0; c < 3; ++c) sum[c] += pal[3 * std::size_t{p} + static_cast<std::size_t>(c)];
                }
              }
              // Adding n / 2 before the division rounds to the nearest whole value: with n = 4 a
              // sum of 9 gives 2 and a sum of 10 gives 3. The assertion ends the test at the first
              // wrong pixel instead of reporting thousands.
              ASSERT_EQ(t.level[static_cast<std::size_t>(k)][static_cast<std::size_t>(y * wk + x)],
                        nearest(pal, (sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n))
                  << "level " << k << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// One seed always gives the same bytes, another seed other bytes.
TEST(SampleTextures, DeterministicBySeed) {
  for (const std::vector<std::string>& mode :
       std::vector<std::vector<std::string>>{{"--demo"},
                                             {"--corpus", "--archives", "2", "--textures", "30"},
                                             {"--history", "--archives", "12", "--base", "10"},
                                             {"--distinct", "--textures", "30", "--per-archive", "7"}}) {
    SCOPED_TRACE(mode[0]);
    TempDir a, b, c;
    // Folders a and b get the same seed and c another one, so one set of runs serves both
    // comparisons.
    for (const auto& [dir, seed] : {std::pair{&a, "5"}, std::pair{&b, "5"}, std::pair{&c, "6"}}) {
      std::vector<std::string> args = mode;
      args.insert(args.begin() + 1, dir->path());
      args.insert(args.end(), {"--seed", seed});
      ASSERT_EQ(samples(args).status, 0);
    }
    const auto files = archives_in(a.path());
    // With no archives the loop below would compare nothing.
    ASSERT_FALSE(files.empty());
    bool all_same_as_other_seed = true;
    for (const fs::path& f : files) {
      const auto bytes = read_bytes(f);
      EXPECT_EQ(bytes, read_bytes(b.path() / f.filename())) << f.filename();
      // Archives are paired by file name. One that differs is enough to clear the flag; a file
      // absent from c reads as empty and counts as different too.
      all_same_as_other_seed &= bytes == read_bytes(c.path() / f.filename());
    }
    EXPECT_FALSE(all_same_as_other_seed);
  }
}

// The versions of a collection: every base texture in one run of 10 to 50
// versions under one name and size; a version that differs from the one
// before differs in a few pixels only.
TEST(SampleTextures, HistoryKeepsEachTextureForARunOfVersions) {
  TempDir out;
  ASSERT_EQ(samples({"--history", out.path(), "--archives", "60", "--base", "80", "--seed", "3"}).status, 0);
  const auto files = archives_in(out.path());
  ASSERT_EQ(files.size(), 60u);
  EXPECT_EQ(files.front().filename(), "h0001.wad");

  // What has been read so far of one texture name. `last` is replaced after each version, so a
  // texture is compared with the version just before and small changes may add up over a run.
  struct Seen {
    std::vector<int> versions;
    Texture last;
    int changes = 0;
  };
  std::map<std::string, Seen> seen;
  int retouched = 0;
  // The files are sorted by name, so v is the version number less one.
  for (int v = 0; v < static_cast<int>(files.size()); ++v) {
    for (const Texture& t : read_archive(files[static_cast<std::size_t>(v)])) {
      Seen& s = seen[t.name];
      if (!s.versions.empty()) {
        // Equal sides are asserted first because the pixel loop below indexes both pictures with
        // one counter.
        ASSERT_EQ(t.width, s.last.width) << t.name;
        ASSERT_EQ(t.height, s.last.height) << t.name;
        std::size_t differing = 0;
        // Each comparison adds 0 or 1, so the sum is the number of pixels that changed.
        for (std::size_t i = 0; i < t.level[0].size(); ++i) differing += t.level[0][i] != s.last.level[0][i];
        EXPECT_LE(differing, 6u) << t.name << " in version " << v + 1;
        if (differing > 0) ++retouched;
      }
      s.versions.push_back(v);
      s.last = t;
    }
  }
  // One name for each of the 80 base textures asked for: none is missing and no name outside the
  // set turns up.
  EXPECT_EQ(seen.size(), 80u);
  std::set<int> sides;
  for (const auto& [name, s] : seen) {
    SCOPED_TRACE(name);
    EXPECT_GE(s.versions.size(), 10u);
    EXPECT_LE(s.versions.size(), 50u);
    // The versions must follow one another without a gap. A run from 4 to 13 spans 13 - 4 + 1 = 10
    // versions and must have been seen 10 times; a gap makes the count smaller than the span, and
    // a name twice in one archive makes it larger.
    EXPECT_EQ(s.versions.back() - s.versions.front() + 1, static_cast<int>(s.versions.size()));
    sides.insert(s.last.width);
    EXPECT_GE(std::min(s.last.width, s.last.height), 16);
    EXPECT_LE(std::max(s.last.width, s.last.height), 256);
  }
  EXPECT_GT(sides.size(), 3u);  // mixed sizes
  // Without this, a history in which nothing changes would pass the limit of six pixels.
  EXPECT_GT(retouched, 0);
}

// Distinct textures: as many as asked, none a copy of another, none of one
// colour, sides 16 to 128, at most K to an archive.
TEST(SampleTextures, DistinctTexturesAllDiffer) {
  TempDir out;
  ASSERT_EQ(samples({"--distinct", out.path(), "--textures", "300", "--per-archive", "128"}).status, 0);
  const auto files = archives_in(out.path());
  // 300 textures at up to 128 to an archive need three archives, since two hold only 256.
  ASSERT_EQ(files.size(), 3u);
  std::set<std::vector<std::uint8_t>> pictures;
  std::size_t total = 0;
  for (const fs::path& f : files) {
    const auto textures = read_archive(f);
    EXPECT_LE(textures.size(), 128u);
    total += textures.size();
    for (const Texture& t : textures) {
      EXPECT_GE(std::min(t.width, t.height), 16) << t.name;
      EXPECT_LE(std::max(t.width, t.height), 128) << t.name;
      EXPECT_GT(std::set<std::uint8_t>(t.level[0].begin(), t.level[0].end()).size(), 1u) << t.name;
      // insert() reports false when the same pixels are already in the set. The sides are not part
      // of the key, so equal bytes in a 16x64 and a 32x32 texture would count as a copy as well.
      EXPECT_TRUE(pictures.insert(t.level[0]).second) << t.name;
    }
  }
  EXPECT_EQ(total, 300u);
}

// The first block of the README after `heading`, as text with LF line ends.
std::string readme_block(const std::string& heading) {
  std::ifstream readme(TWINEX_README);
  const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
  const auto section = text.find(heading);
  // The returned text cannot match a report, so a renamed heading fails the caller's comparison
  // with a message that names it.
  if (section == std::string::npos) return "no section " + heading;
  // The 4 skips the three backticks and the line break. The fence must have nothing behind the
  // backticks, as a language name there would not match.
  const auto open = text.find("```\n", section) + 4;
  const auto close = text.find("```\n", open);
  return text.substr(open, close - open);
}

// The demo's report of `arguments`, run in the demo's folder, against the
// README's block after `heading`: the report ends without a line break,
// the README's block with one, and the elapsed time is masked at the very
// end of each.
void expect_demo_report_in_readme(const std::vector<std::string>& arguments,
                                  const std::string& heading) {
  std::string expected = readme_block(heading);
  TempDir out;
  // A failed assertion leaves only this helper, not the test that called it; it also requires the
  // helper to return void.
  ASSERT_EQ(samples({"--demo", out.path()}).status, 0);
  std::string plain;
  // Run inside the demo's folder, so that relative arguments such as *.wad and game are found and
  // the report shows the same relative paths as the README.
  for (char c : run_program(arguments, out.path()).output) {
    // Carriage returns are dropped so that a report with CRLF line ends equals the README's text.
    if (c != '\r') plain += c;
  }
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(twinex::testing::mask_elapsed(plain), twinex::testing::mask_elapsed(expected));
}

// The demo's report is the one the README shows.
TEST(SampleTextures, DemoReportIsTheReadmes) {
  expect_demo_report_in_readme({"*.wad", "-a", "-p"}, "## A first run");
}

// ----------------------------------------------------------- game folder --

struct Member {
  // The path within the PAK, with forward slashes, such as maps/start.bsp.
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The members of a PAK file, in directory order.
std::vector<Member> read_pak(const std::vector<std::uint8_t>& bytes) {
  std::vector<Member> out;
  // The magic and the two directory fields are read from the header, so a shorter file is reported
  // and yields no members.
  if (bytes.size() < twinex::kPakHeaderSize) {
    ADD_FAILURE() << "PAK file too small";
    return out;
  }
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), twinex::kPakMagic);
  const auto directory = static_cast<std::size_t>(
      twinex::decode_fixed32(bytes.data() + twinex::kPakDirectoryOffsetOffset));
  const auto length = static_cast<std::size_t>(
      twinex::decode_fixed32(bytes.data() + twinex::kPakDirectoryLengthOffset));
  // The directory is expected to be the last thing in the file, with no bytes behind it.
  EXPECT_EQ(directory + length, bytes.size());
  EXPECT_EQ(length % twinex::kPakEntrySize, 0u);
  // The bound tests the end of the entry and not its start, so an incomplete last entry is not
  // read.
  for (std::size_t at = directory; at + twinex::kPakEntrySize <= directory + length;
       at += twinex::kPakEntrySize) {
    const char* name = reinterpret_cast<const char*>(bytes.data() + at);
    Member m;
    // A name that fills its whole field has no terminating zero, so the length is limited to the
    // field.
    m.name = std::string(name, strnlen(name, twinex::kPakNameSize));
    const auto offset = static_cast<std::size_t>(
        twinex::decode_fixed32(bytes.data() + at + twinex::kPakMemberOffsetOffset));
    const auto size = static_cast<std::size_t>(
        twinex::decode_fixed32(bytes.data() + at + twinex::kPakMemberLengthOffset));
    // Member offsets count from the start of the file, and the contents must end before the
    // directory begins.
    EXPECT_LE(offset + size, directory) << m.name;
    m.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    out.push_back(std::move(m));
  }
  return out;
}

// A map's textures with their level 0; references and missing slots are
// left out.
std::vector<Texture> read_map(const std::vector<std::uint8_t>& bytes) {
  std::vector<Texture> out;
  // The lump table is an array of pairs, offset then size, and this points at the pair of the
  // texture lump.
  const std::uint8_t* pair = bytes.data() + twinex::kBspLumpsOffset +
                             twinex::kBspTextureLump * twinex::kBspLumpSize;
  const auto lump = static_cast<std::size_t>(twinex::decode_fixed32(pair));
  const auto lump_size = static_cast<std::size_t>(twinex::decode_fixed32(pair + sizeof(int32_t)));
  EXPECT_LE(lump + lump_size, bytes.size());
  // The lump starts with the number of slots, followed by one offset per slot. Those offsets count
  // from the start of the lump, not of the file.
  const int count = twinex::decode_fixed32(bytes.data() + lump);
  for (int s = 0; s < count; ++s) {
    const int32_t offset = twinex::decode_fixed32(bytes.data() + lump + twinex::kBspTextureCountSize +
                                                  twinex::kBspSlotSize * static_cast<std::size_t>(s));
    if (offset == twinex::kBspMissingSlot) continue;
    const std::uint8_t* start = bytes.data() + lump + static_cast<std::size_t>(offset);
    const twinex::MipmapHeader mip = twinex::decode_mipmap_header(start + twinex::kMipmapFieldsOffset);
    // A zero offset for level 0 marks a texture that gives only a name and has no pixels in the
    // map.
    if (mip.mip_offset[0] == 0) continue;
    Texture t;
    t.name = std::string(reinterpret_cast<const char*>(start),
                         strnlen(reinterpret_cast<const char*>(start), twinex::kTextureNameFieldSize));
    t.width = mip.width;
    t.height = mip.height;
    // Header and level 0 together must end within the lump; the slot's offset already counts from
    // the lump's start.
    EXPECT_LE(static_cast<std::size_t>(offset) + twinex::kMipmapHeaderSize +
                  static_cast<std::size_t>(t.width * t.height),
              lump_size);
    t.level[0].assign(start + mip.mip_offset[0], start + mip.mip_offset[0] + t.width * t.height);
    out.push_back(std::move(t));
  }
  return out;
}

// Identifies a picture by its sides and pixels, leaving out the name, so a texture stored under
// another name still matches. The sides keep a 16x64 and a 32x32 picture of equal bytes apart.
std::string level0_key(const Texture& t) {
  return std::to_string(t.width) + "x" + std::to_string(t.height) + ":" +
         std::string(t.level[0].begin(), t.level[0].end());
}

// The demo's game folder: the maps of pak0.pak embed textures of the loose
// textures.wad (and one of their own); halflife.wad holds one picture
// under the standard palette and under another.
TEST(SampleTextures, DemoGameFolder) {
  TempDir out;
  ASSERT_EQ(samples({"--demo", out.path()}).status, 0);
  const fs::path game = fs::path(out.path()) / "game";
  std::set<std::string> loose;
  for (const Texture& t : read_archive(game / "textures.wad")) loose.insert(level0_key(t));

  const std::vector<Member> members = read_pak(read_bytes(game / "pak0.pak"));
  std::vector<std::string> names;
  for (const Member& m : members) names.push_back(m.name);
  // Both the order of the directory and the capital letter in Deep.bsp must be kept.
  EXPECT_EQ(names, (std::vector<std::string>{"maps/start.bsp", "maps/Deep.bsp", "progs.dat", "gfx.wad"}));
  ASSERT_EQ(members.size(), 4u);
  // The two map formats start differently: one with a version number, the other with four letters.
  EXPECT_EQ(twinex::decode_fixed32(members[0].bytes.data()), twinex::kBsp29Version);
  EXPECT_EQ(std::string(members[1].bytes.begin(), members[1].bytes.begin() + 4), twinex::kBsp2Magic);
  std::vector<std::string> only_in_maps;
  std::size_t in_maps = 0;
  for (const Member* map : {&members[0], &members[1]}) {
    for (const Texture& t : read_map(map->bytes)) {
      ++in_maps;
      if (loose.count(level0_key(t)) == 0) only_in_maps.push_back(t.name);
    }
  }
  EXPECT_EQ(in_maps, 6u);
  // Of the six embedded textures five are also loose. Comparing the list rather than its length
  // shows the name of an unexpected one.
  EXPECT_EQ(only_in_maps, std::vector<std::string>{"lab_wall"});

  // halflife.wad: sign_day in the standard palette, sign_night in another,
  // the same pixels.
  const std::vector<std::uint8_t> wad3 = read_bytes(game / "halflife.wad");
  ASSERT_GE(wad3.size(), twinex::kWad2HeaderSize);
  EXPECT_EQ(std::string(wad3.begin(), wad3.begin() + 4), twinex::kWad3Magic);
  const std::vector<Texture> textures = read_archive(game / "halflife.wad");
  ASSERT_EQ(textures.size(), 3u);
  EXPECT_EQ(textures[0].name, "sign_day");
  EXPECT_EQ(textures[1].name, "sign_night");
  EXPECT_EQ(textures[0].level[0], textures[1].level[0]);
  const twinex::Wad2Header header = twinex::decode_wad2_header(wad3.data());
  std::vector<std::vector<std::uint8_t>> palettes;
  // Only the two signs are looked at here; they come first in the directory.
  for (int i = 0; i < 2; ++i) {
    const twinex::Wad2Entry entry = twinex::decode_wad2_entry(
        wad3.data() + header.directory_offset + twinex::kWad2EntrySize * static_cast<std::size_t>(i));
    EXPECT_EQ(entry.entry_type, twinex::kWad3TextureEntryType);
    // A WAD3 texture carries its own palette behind its last level: a 16-bit count of colours,
    // then the colours. Both signs are 32x16, which fixes where the pixels end.
    const std::size_t count_at = static_cast<std::size_t>(entry.file_offset) +
                                 static_cast<std::size_t>(twinex::testing::mipmap_disk_size(32, 16));
    EXPECT_EQ(twinex::decode_fixed16(wad3.data() + count_at), twinex::kOwnPaletteColours);
    const std::size_t colours_at = count_at + twinex::kOwnPaletteCountSize;
    palettes.emplace_back(wad3.begin() + static_cast<std::ptrdiff_t>(colours_at),
                          wad3.begin() + static_cast<std::ptrdiff_t>(colours_at + twinex::kPaletteBytes));
  }
  EXPECT_EQ(palettes[0], palette());
  // With equal pixels, the palette is the only thing that tells the two signs' pictures apart.
  EXPECT_NE(palettes[1], palettes[0]);

  // The same bytes every time.
  TempDir again;
  ASSERT_EQ(samples({"--demo", again.path()}).status, 0);
  for (const char* file : {"textures.wad", "pak0.pak", "halflife.wad"}) {
    EXPECT_EQ(read_bytes(game / file), read_bytes(fs::path(again.path()) / "game" / file)) << file;
  }
}

// The demo game folder's report is the one the README shows.
TEST(SampleTextures, DemoGameReportIsTheReadmes) {
  expect_demo_report_in_readme({"--all-formats", "game"}, "### The demo's game folder");
}

// The benchmark's game folder, at a small size: loose archives of 500
// textures and a PAK of maps, every other one BSP2, whose textures are all
// drawn from the loose archives.
TEST(SampleTextures, GameFolderMapsEmbedTheLooseTextures) {
  TempDir out;
  ASSERT_EQ(samples({"--game", out.path(), "--maps", "3", "--seed", "4"}).status, 0);
  std::set<std::string> loose;
  std::size_t loose_textures = 0;
  for (const fs::path& archive : archives_in(out.path())) {
    for (const Texture& t : read_archive(archive)) {
      loose.insert(level0_key(t));
      ++loose_textures;
    }
  }
  EXPECT_EQ(loose_textures, 2000u);
  // As many different pictures as textures: no two loose textures are alike, so a match found for
  // a map below is unambiguous.
  EXPECT_EQ(loose.size(), 2000u);
  const std::vector<std::uint8_t> pak = read_bytes(fs::path(out.path()) / "pak0.pak");
  // More than 4 MiB for each of the three maps, 12,582,912 bytes in all.
  EXPECT_GT(pak.size(), std::size_t{3} * (4u << 20));
  const std::vector<Member> members = read_pak(pak);
  ASSERT_EQ(members.size(), 3u);
  for (std::size_t m = 0; m < members.size(); ++m) {
    SCOPED_TRACE(members[m].name);
    // Map numbers start at 1 and have three digits; the fixed two zeros hold for up to nine maps.
    EXPECT_EQ(members[m].name, "maps/m00" + std::to_string(m + 1) + ".bsp");
    // Odd indices are the BSP2 maps, so of three maps only m002.bsp is one.
    if (m % 2 == 1) {
      EXPECT_EQ(std::string(members[m].bytes.begin(), members[m].bytes.begin() + 4), twinex::kBsp2Magic);
    } else {
      EXPECT_EQ(twinex::decode_fixed32(members[m].bytes.data()), twinex::kBsp29Version);
    }
    const std::vector<Texture> textures = read_map(members[m].bytes);
    EXPECT_EQ(textures.size(), 64u);
    for (const Texture& t : textures) EXPECT_EQ(loose.count(level0_key(t)), 1u) << t.name;
  }
}

TEST(SampleTextures, UnusableArgumentsAreRefused) {
  TempDir out;
  // A folder that does not exist yet, inside one that is removed with the test.
  const std::string d = out.path() + "/x";
  // The rows give a mode an option it does not take, leave out a needed count, give a count that
  // is refused, or name two modes at once.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--history", d, "--textures", "5"},
           {"--history", d, "--dup-rate", "0.5"},
           {"--history", d, "--archives", "10000"},
           {"--distinct", d},
           {"--distinct", d, "--textures", "0"},
           {"--distinct", d, "--textures", "5", "--per-archive", "4096"},
           {"--distinct", d, "--textures", "5", "--base", "3"},
           {"--corpus", d, "--archives", "1", "--textures", "1", "--base", "3"},
           {"--demo", d, "--history", d},
           {"--demo", d, "--maps", "2"},
           {"--game", d, "--maps", "0"},
           {"--game", d, "--archives", "2"},
           {"--corpus", d, "--archives", "1", "--textures", "1", "--maps", "2"},
       }) {
    // The whole command line goes into the failure message, as the rows have no names of their
    // own.
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    const auto result = samples(args);
    EXPECT_EQ(result.status, 2) << joined;
    EXPECT_NE(result.errors.find("twinex-samples: "), std::string::npos) << joined;
    // A refusal must come before anything is written. These are the first files that the history,
    // distinct and game modes would leave.
    EXPECT_FALSE(fs::exists(d + "/h0001.wad") || fs::exists(d + "/d0001.wad") ||
                 fs::exists(d + "/pak0.pak"))
        << joined;
  }
}

}  // namespace
