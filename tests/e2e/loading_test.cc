// The loader's checks of an archive's header, directory and texture headers,
// run through the built program: each case damages one field of a valid
// archive and shows the run without -w (the first complaint ends it) and
// with -w (complaints are counted and the run goes on).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

using report::kCorrupted;
using report::kHint;
using report::texture_message;

// A 12-byte header followed by zeros up to `size` bytes.
std::vector<uint8_t> header_only(int32_t entries, int32_t directory, std::size_t size) {
  std::vector<uint8_t> bytes(size < 12 ? 12 : size, 0);
  bytes[0] = 'W';
  bytes[1] = 'A';
  bytes[2] = 'D';
  bytes[3] = '2';
  put_le32(bytes, 4, entries);
  put_le32(bytes, 8, directory);
  return bytes;
}

// x.wad as it is before damage: one well-formed 16 x 16 texture, 424 bytes.
TextureSpec wall1() { return make_texture("wall1", 16, 16, 1); }

std::vector<uint8_t> one_texture(const TextureSpec& texture) {
  return build_wad2(make_archive({texture}));
}

// The archive that follows the damaged one on every command line.
ArchiveSpec good_archive() { return make_archive({make_texture("good", 16, 16, 2)}); }
std::string good_listing() { return report::listing_line("good.wad", 424, 1, 32); }

enum class Outcome {
  kFatal,      // the run ends, with -w too
  kRejected,   // with -w: "ignored", counted with no entries
  kEmpty,      // with -w: counted with no entries, no "ignored" line
  kCatalogued, // with -w: the archive stays, with `textures` textures
  kLeftOut     // with -w: left out whole, "ignored", counted with no entries
};

struct DamageCase {
  const char* what;
  std::vector<uint8_t> bytes;          // written as x.wad
  std::vector<std::string> options;    // besides -w
  std::string listing;                 // x.wad's listing line, if it gets one
  std::vector<std::string> messages;   // what the checks write, in order
  Outcome outcome;
  uint64_t textures = 0;               // entries of x.wad that are counted
  std::string hint = "";               // the line for people on standard error (without -w)
  std::string kind_hint = "";          // the line that names --all-formats (with and without -w)
};

// Checks of the header and of the directory as a whole.
std::vector<DamageCase> header_damage() {
  std::vector<DamageCase> cases;
  {
    std::vector<uint8_t> eleven = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0};
    cases.push_back({"file of 11 bytes", eleven, {}, "",
                     {"x.wad: File too small (not a WAD2)\r\n"}, Outcome::kRejected});
  }
  for (const char* magic : {"WAD3", "wad2"}) {
    ArchiveSpec archive = make_archive({wall1()});
    archive.magic = {magic[0], magic[1], magic[2], magic[3]};
    // A WAD3 archive is read with --all-formats, which one line says.
    cases.push_back({magic, build_wad2(archive), {}, "", {"x.wad: this is not WAD2.\r\n"},
                     Outcome::kRejected, 0, "",
                     magic[3] == '3' ? "twinex: x.wad is a WAD3 archive: --all-formats reads it\n"
                                     : ""});
  }
  {
    ArchiveSpec archive = make_archive({wall1()});
    archive.trailing = {0};  // one byte behind the directory
    cases.push_back({"directory ends before the end of the file", build_wad2(archive), {},
                     report::listing_line("x.wad", 425, 1, 33), {std::string(kCorrupted)},
                     Outcome::kFatal});
  }
  {
    ArchiveSpec archive = make_archive({wall1()});
    archive.directory_offset = 391;  // one byte early
    cases.push_back({"directory offset one too small", build_wad2(archive), {},
                     report::listing_line("x.wad", 424, 1, 33), {std::string(kCorrupted)},
                     Outcome::kFatal});
  }
  // Negative counts whose directory "ends" at the end in 32-bit arithmetic.
  cases.push_back({"entry count -1 with the directory offset past the end",
                   header_only(-1, 44, 12), {},
                   report::listing_line("x.wad", 12, 4294967295u, 4294967264u),
                   {std::string(kCorrupted)}, Outcome::kFatal});
  cases.push_back({"entry count -2^31, whose directory size wraps to 0",
                   header_only(INT32_MIN, 12, 12), {},
                   report::listing_line("x.wad", 12, 2147483648u, 0), {std::string(kCorrupted)},
                   Outcome::kFatal});
  cases.push_back({"4096 consistent entries", header_only(4096, 12, 12 + 32 * 4096), {},
                   report::listing_line("x.wad", 131084, 4096, 131072),
                   {"Error: This program support max. 4095 entries per WAD2 file.\r\n"},
                   Outcome::kFatal, 0,
                   "twinex: --no-limits lifts the limit of 4095 entries per archive\n"});
  cases.push_back({"no entries", header_only(0, 12, 12), {}, report::listing_line("x.wad", 12, 0, 0),
                   {"Error in file x.wad: No entries. WAD2 file is empty.\r\n"}, Outcome::kEmpty});
  cases.push_back({"directory offset before the start of the file", header_only(1, -20, 12), {},
                   report::listing_line("x.wad", 12, 1, 32),
                   {"File error reading table (Wadfile may be corrupted)\r\n"}, Outcome::kFatal});
  return cases;
}

// Checks of each directory entry.
std::vector<DamageCase> entry_damage() {
  std::vector<DamageCase> cases;
  const std::string listing_424 = report::listing_line("x.wad", 424, 1, 32);
  {
    TextureSpec empty_name = make_texture("", 16, 16, 3);
    empty_name.raw_name_field = std::array<uint8_t, 16>{};  // first byte zero
    cases.push_back({"empty name", build_wad2(make_archive({wall1(), empty_name})), {},
                     report::listing_line("x.wad", 836, 2, 64),
                     {"Error: Texture name cannot be empty string\r\nWAD:x.wad\r\ntexture n.2\r\n"},
                     Outcome::kFatal});
  }
  {
    TextureSpec unterminated = make_texture("", 16, 16, 3);
    std::array<uint8_t, 16> letters;
    letters.fill('a');  // no zero byte in the field
    unterminated.raw_name_field = letters;
    cases.push_back(
        {"name without a zero byte", build_wad2(make_archive({wall1(), unterminated})), {},
         report::listing_line("x.wad", 836, 2, 64),
         {"Error: texture name is not zero-terminated string.\r\nWAD:x.wad\r\ntexture n.2\r\n"},
         Outcome::kFatal});
  }
  {
    TextureSpec palette = wall1();
    palette.entry_type = 'B';
    // Under -w the archive is left out whole, as one that is not WAD2.
    cases.push_back({"entry type not D", one_texture(palette), {}, listing_424,
                     {texture_message("Error: entry not a mipmap texture.", "x.wad", "wall1")},
                     Outcome::kLeftOut, 0,
                     "twinex: -w leaves an archive that holds other entries than textures out of "
                     "the run and goes on\n"});
  }
  for (const int32_t data_size : {400, -1}) {
    TextureSpec texture = wall1();
    texture.data_size = data_size;
    cases.push_back({"data size differs from disk size", one_texture(texture), {}, listing_424,
                     {"Error: WAD2 entry probably compressed or corrupted.\r\nWAD:x.wad\r\n"
                      "texture:wall1\r\nfilesize: 380 / " +
                      std::to_string(static_cast<uint32_t>(data_size)) +
                      " (should be the same)\r\n"},
                     Outcome::kCatalogued, 1});
  }
  {
    TextureSpec texture = wall1();
    texture.compression = 1;
    cases.push_back({"compressed entry", one_texture(texture), {}, listing_424,
                     {texture_message("Error: WAD2 entry is compressed.", "x.wad", "wall1")},
                     Outcome::kCatalogued, 1});
  }
  {
    // "+" and "*" pass only in first place; 0xC4 and every sign but "_"
    // and "-" are strange; each strange character is one complaint.
    const char* names[] = {"+0lava", "*water", "-_Az09", "a+b", "a b.c", "wall\xC4", "++"};
    std::vector<TextureSpec> textures;
    uint64_t seed = 10;
    for (const char* name : names) textures.push_back(make_texture(name, 16, 16, ++seed));
    const std::vector<uint8_t> bytes = build_wad2(make_archive(textures));
    const std::string listing = report::listing_line("x.wad", 2896, 7, 224);
    auto strange = [](const char* name) {
      return std::string("Strange characters in texture name:\r\nWAD:x.wad\r\ntexture:") + name +
             "\r\n";
    };
    cases.push_back({"strange characters with -r", bytes, {"-r"}, listing,
                     {strange("a+b"), strange("a b.c"), strange("a b.c"), strange("wall\xC4"),
                      strange("++")},
                     Outcome::kCatalogued, 7});
    cases.push_back({"the same names without -r", bytes, {}, listing, {}, Outcome::kCatalogued, 7});
  }
  return cases;
}

// Checks of each mipmap header.
std::vector<DamageCase> texture_damage() {
  std::vector<DamageCase> cases;
  const std::string listing_424 = report::listing_line("x.wad", 424, 1, 32);
  // 24 x 24: 40 + 576 + 144 + 36 + 9 bytes, offsets all consistent.
  cases.push_back({"neither side a multiple of 16", one_texture(make_texture("odd", 24, 24, 4)),
                   {}, report::listing_line("x.wad", 849, 1, 32),
                   {texture_message("Error: invalid mipmap texture size.", "x.wad", "odd")},
                   Outcome::kCatalogued, 1});
  // Each offset is checked against the stored previous one, so a wrong
  // offset k also draws the complaint of offset k + 1 (or of the size).
  struct OffsetDamage {
    std::size_t field;
    int32_t value;
    std::vector<const char*> complaints;
  };
  const OffsetDamage offsets[] = {
      {0, 41, {"Error: strange mipmap offset 1."}},
      {1, 297, {"Error: strange mipmap offset 2.", "Error: strange mipmap offset 3."}},
      {2, 361, {"Error: strange mipmap offset 3.", "Error: strange mipmap offset 4."}},
      {3, 377, {"Error: strange mipmap offset 4.", "Error: strange mipmap size."}},
  };
  for (const OffsetDamage& damage : offsets) {
    TextureSpec texture = wall1();
    texture.mip_offset[damage.field] = damage.value;
    std::vector<std::string> messages;
    for (const char* first_line : damage.complaints) {
      messages.push_back(texture_message(first_line, "x.wad", "wall1"));
    }
    cases.push_back({damage.complaints.front(), one_texture(texture), {}, listing_424, messages,
                     Outcome::kCatalogued, 1});
  }
  {
    TextureSpec texture = wall1();
    texture.disk_size = 381;  // one more than the levels need
    texture.data_size = 381;
    cases.push_back({"disk size one too large", one_texture(texture), {}, listing_424,
                     {texture_message("Error: strange mipmap size.", "x.wad", "wall1")},
                     Outcome::kCatalogued, 1});
  }
  return cases;
}

void run_damage_cases(const std::vector<DamageCase>& cases) {
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_bytes("x.wad", c.bytes);
    dir.write_wad("good.wad", good_archive());

    std::string all_messages;
    for (const std::string& message : c.messages) all_messages += message;
    std::string with_w = c.listing + all_messages;
    int status_with_w = 1;
    if (c.outcome != Outcome::kFatal) {
      const uint64_t catalogued = c.outcome == Outcome::kCatalogued ? c.textures : 0;
      if (c.outcome == Outcome::kRejected || c.outcome == Outcome::kLeftOut) {
        with_w += "File x.wad ignored.\r\n";
      }
      with_w += good_listing() + report::compare_header(catalogued + 1) +
                report::second_step(0) +
                report::search_summary({2, c.bytes.size() + 424, catalogued + 1, c.messages.size(),
                                        report::search_memory(static_cast<int64_t>(catalogued) + 1,
                                                              false)});
      status_with_w = 0;
    }
    std::string without_w = with_w;
    int status_without_w = status_with_w;
    if (c.outcome == Outcome::kLeftOut) {
      // Without -w the first such entry ends the run, with no hint line.
      without_w = c.listing + c.messages.front();
      status_without_w = 1;
    } else if (c.outcome != Outcome::kFatal && !c.messages.empty()) {
      without_w = c.listing + c.messages.front() + std::string(kHint);
      status_without_w = 1;
    }

    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"x.wad", "good.wad"});
    {
      SCOPED_TRACE("without -w");
      const RunResult result = run_program(arguments, dir.path());
      EXPECT_EQ(mask_elapsed(result.output), banner() + without_w);
      EXPECT_EQ(result.status, status_without_w);
      EXPECT_EQ(result.errors, c.kind_hint + c.hint);
    }
    arguments.insert(arguments.begin(), "-w");
    {
      SCOPED_TRACE("with -w");
      const RunResult result = run_program(arguments, dir.path());
      EXPECT_EQ(mask_elapsed(result.output), banner() + with_w);
      EXPECT_EQ(result.status, status_with_w);
      EXPECT_EQ(result.errors, c.kind_hint + (c.outcome == Outcome::kFatal ? c.hint : ""));
    }
  }
}

TEST(LoaderChecks, HeaderDamageWithAndWithoutW) { run_damage_cases(header_damage()); }

TEST(LoaderChecks, EntryDamageWithAndWithoutW) { run_damage_cases(entry_damage()); }

TEST(LoaderChecks, TextureDamageWithAndWithoutW) { run_damage_cases(texture_damage()); }

// A listing-only run reads the header and no directory entry: the header
// checks still end the run, entry problems go unseen.
TEST(LoaderChecks, HeaderChecksInAListingOnlyRun) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string listing;
    std::string after_listing;
    int status;
  };
  const Case cases[] = {
      {"entry count -1", header_only(-1, 44, 12),
       report::listing_line("x.wad", 12, 4294967295u, 4294967264u), std::string(kCorrupted), 1},
      {"entry count -2^31", header_only(INT32_MIN, 12, 12),
       report::listing_line("x.wad", 12, 2147483648u, 0), std::string(kCorrupted), 1},
      {"4096 entries", header_only(4096, 12, 12 + 32 * 4096),
       report::listing_line("x.wad", 131084, 4096, 131072),
       "Error: This program support max. 4095 entries per WAD2 file.\r\n", 1},
      {"4095 entries are listed", header_only(4095, 12, 12 + 32 * 4095),
       report::listing_line("x.wad", 131052, 4095, 131040),
       report::listing_summary({1, 131052, 4095, 0, 32768}), 0},
      {"a directory that cannot be read is not read", header_only(1, -20, 12),
       report::listing_line("x.wad", 12, 1, 32), report::listing_summary({1, 12, 1, 0, 32768}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_bytes("x.wad", c.bytes);
    const RunResult result = run_program({"-l", "-w", "x.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output), banner() + c.listing + c.after_listing);
    EXPECT_EQ(result.status, c.status);
  }
}

// 4095 is the largest directory that is catalogued; the memory figure shows
// 64 bytes per texture without -p and 48 with it.
TEST(LoaderChecks, ArchiveOf4095TexturesIsCatalogued) {
  std::vector<TextureSpec> textures;
  for (uint64_t k = 0; k < 4095; ++k) {
    textures.push_back(make_texture("t" + std::to_string(k), 16, 16, 1000 + k));
  }
  TempDir dir;
  dir.write_wad("big.wad", make_archive(textures));
  const uint64_t size = 12 + 4095 * (380 + 32);
  const std::string listing = report::listing_line("big.wad", size, 4095, 4095 * 32);
  // Every directory entry arrives, the last as the first.
  std::string texture_lines;
  for (uint32_t k = 0; k < 4095; ++k) {
    texture_lines += report::texture_line(k + 1, "big.wad", "t" + std::to_string(k), 16, 16, 380);
  }
  for (const bool pixel_compare : {false, true}) {
    SCOPED_TRACE(pixel_compare ? "-p" : "-t");
    const std::vector<std::string> arguments = {pixel_compare ? "-p" : "-t", "big.wad"};
    const RunResult result = run_program(arguments, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listing + (pixel_compare ? "" : texture_lines) +
                  report::compare_header(4095) + report::second_step(0) +
                  report::search_summary(
                      {1, size, 4095, 0, report::search_memory(4095, pixel_compare)}));
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(report::search_memory(4095, false) - report::search_memory(0, false), 262080);
  EXPECT_EQ(report::search_memory(4095, true) - report::search_memory(0, true), 196560);
}

TEST(LoaderChecks, The513thArchiveEndsTheRun) {
  TempDir dir;
  std::string listings;
  for (uint64_t k = 0; k < 513; ++k) {
    const std::string digits = std::to_string(k);
    const std::string file = "w" + std::string(3 - digits.size(), '0') + digits + ".wad";
    dir.write_wad(file, make_archive({make_texture("t", 16, 16, k + 1)}));
    listings += report::listing_line(file, 424, 1, 32);
  }
  {
    SCOPED_TRACE("catalogued");
    const RunResult result = run_program({"*.wad"}, dir.path());
    EXPECT_EQ(result.output, banner() + listings + "Too many wadfiles. 512 is maximum\r\n");
    EXPECT_EQ(result.status, 1);
  }
  {
    SCOPED_TRACE("only listed");
    const RunResult result = run_program({"-l", "*.wad"}, dir.path());
    EXPECT_EQ(mask_elapsed(result.output),
              banner() + listings + report::listing_summary({513, 513 * 424, 513, 0, 32768}));
    EXPECT_EQ(result.status, 0);
  }
}

// A texture whose header lies beyond the end of the file (or before its
// start) reads as zeros, not as the previous texture's header, and leaves
// nothing behind that would trouble the next archive.
TEST(LoaderChecks, TextureHeadersOutsideTheFileReadAsZeros) {
  for (const int32_t offset : {100000, -1000}) {
    SCOPED_TRACE(offset);
    TextureSpec far = make_texture("far", 16, 16, 2);
    far.file_offset = offset;
    TempDir dir;
    dir.write_wad("d.wad", make_archive({make_texture("near", 16, 16, 1), far}));
    dir.write_wad("e.wad", make_archive({make_texture("next", 16, 16, 3)}));
    const RunResult result = run_program({"-t", "-w", "d.wad", "e.wad"}, dir.path());
    // Width, height and offsets all read as 0: offset 1 is not 40, offset 2
    // is not 0 + 40, and the stored 380 is not offset 4 + 0.
    const std::string expected =
        report::listing_line("d.wad", 836, 2, 64) +
        report::texture_line(1, "d.wad", "near", 16, 16, 380) +
        texture_message("Error: strange mipmap offset 1.", "d.wad", "far") +
        texture_message("Error: strange mipmap offset 2.", "d.wad", "far") +
        texture_message("Error: strange mipmap size.", "d.wad", "far") +
        report::texture_line(2, "d.wad", "far", 0, 0, 380) +
        report::listing_line("e.wad", 424, 1, 32) +
        report::texture_line(1, "e.wad", "next", 16, 16, 380) + report::compare_header(3) +
        report::second_step(0) +
        report::search_summary({2, 836 + 424, 3, 3, report::search_memory(3, false)});
    EXPECT_EQ(mask_elapsed(result.output), banner() + expected);
    EXPECT_EQ(result.status, 0);
  }
}

// Sizes of 2 GiB and more are taken in full: such a file is neither "too
// small" (as its low 32 bits would say) nor acceptable (as its directory
// could seem to end at the end in 32-bit arithmetic).
TEST(LoaderChecks, FilesOfTwoGibibytesOrMore) {
  struct Case {
    const char* what;
    int32_t entries;
    int32_t directory;
    uint64_t size;
    uint64_t table_size;
  };
  const Case cases[] = {
      // 0x80000000 + 0 wraps to the 32-bit form of the size.
      {"exactly 2 GiB", 0, INT32_MIN, uint64_t{1} << 31, uint64_t{1} << 32},
      // The low 32 bits are 12: an empty archive in 32-bit terms.
      {"4 GiB and 12 bytes", 0, 12, (uint64_t{1} << 32) + 12, uint64_t{1} << 32},
      // The low 32 bits are 11: too small in 32-bit terms.
      {"4 GiB and 11 bytes", 0, 11, (uint64_t{1} << 32) + 11, uint64_t{1} << 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write_bytes("huge.wad", header_only(c.entries, c.directory, 12));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);  // sparse
    const RunResult result = run_program({"-w", "huge.wad"}, dir.path());
    EXPECT_EQ(result.output, banner() + report::listing_line("huge.wad", c.size, 0, c.table_size) +
                                 std::string(kCorrupted));
    EXPECT_EQ(result.status, 1);
  }
}

// The file totals of the summary are not cut to 32 bits.
TEST(LoaderChecks, FileSizeTotalBeyond32Bits) {
  // Three empty archives of 2^31 - 1 bytes each: the directory offset is
  // the file size, so they pass every test up to the empty directory.
  constexpr int32_t kSize = INT32_MAX;
  TempDir dir;
  std::string expected;
  for (const char* name : {"e1.wad", "e2.wad", "e3.wad"}) {
    const std::string path = dir.write_bytes(name, header_only(0, kSize, 12));
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0);  // sparse
    expected += report::listing_line(name, static_cast<uint64_t>(kSize), 0, 0) + "Error in file " +
                name + ": No entries. WAD2 file is empty.\r\n";
  }
  const RunResult result = run_program({"-l", "-w", "*.wad"}, dir.path());
  EXPECT_EQ(mask_elapsed(result.output),
            banner() + expected + report::listing_summary({3, 6442450941u, 0, 3, 32768}));
  EXPECT_EQ(result.status, 0);
}

// The error count of the summary goes past 32767 without wrapping.
TEST(LoaderChecks, ErrorCountBeyond32767) {
  // Each texture draws 23 complaints: 15 strange characters (-r), the size
  // mismatch, compression, the mipmap size and all five offset checks.
  constexpr std::size_t kTextures = 1425;
  std::vector<TextureSpec> textures;
  for (std::size_t k = 0; k < kTextures; ++k) {
    TextureSpec t = make_texture("               ", 1, 1, k);  // 15 spaces
    t.mip_offset = {0, 0, 5, 10};
    t.data_size = 1;
    t.compression = 1;
    textures.push_back(t);
  }
  TempDir dir;
  dir.write_wad("many.wad", make_archive(textures));
  const std::string name = "               ";
  std::string expected =
      report::listing_line("many.wad", 12 + kTextures * (41 + 32), kTextures, kTextures * 32);
  for (std::size_t k = 0; k < kTextures; ++k) {
    for (int c = 0; c < 15; ++c) {
      expected += "Strange characters in texture name:\r\nWAD:many.wad\r\ntexture:" + name + "\r\n";
    }
    expected += "Error: WAD2 entry probably compressed or corrupted.\r\nWAD:many.wad\r\ntexture:" +
                name + "\r\nfilesize: 41 / 1 (should be the same)\r\n";
    expected += texture_message("Error: WAD2 entry is compressed.", "many.wad", name);
  }
  for (std::size_t k = 0; k < kTextures; ++k) {
    for (const char* first_line :
         {"Error: invalid mipmap texture size.", "Error: strange mipmap offset 1.",
          "Error: strange mipmap offset 2.", "Error: strange mipmap offset 3.",
          "Error: strange mipmap offset 4.", "Error: strange mipmap size."}) {
      expected += texture_message(first_line, "many.wad", name);
    }
  }
  // -x with one archive visits no pair.
  expected += report::compare_header(kTextures) + report::second_step(0) +
              report::search_summary({1, 12 + kTextures * (41 + 32), kTextures, 23 * kTextures,
                                      report::search_memory(kTextures, false)});
  const RunResult result = run_in_process({"-r", "-w", "-x", "many.wad"}, dir.path());
  // The run in this process reads a clock that stands still.
  expected.replace(expected.rfind("#.#"), 3, "0.0");
  EXPECT_EQ(result.output, banner() + expected);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace twinex::testing
