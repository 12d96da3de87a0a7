// The loader's pieces: the -r name rule, the archive label, the decoding
// of the WAD2 records from their bytes, and the archive of a texture in the
// catalogue it fills.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/loader.h"
#include "catalogue/wad2_format.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

TEST(SuspiciousNames, StrangeCharacterCount) {
  struct Case {
    const char* name;
    int strange;
  };
  const Case cases[] = {
      {"wall_B-09", 0},
      {"+0lava", 0},  // "+" and "*" pass in first place only
      {"*water", 0},
      {"+", 0},
      {"*", 0},
      {"a+b", 1},
      {"++", 1},
      {"**", 1},
      {"+*", 1},
      {"a*", 1},
      {"a b.c", 2},
      {"wall\xC4", 1},  // every byte above 127
      {"\x7f", 1},
      {"x\x01y", 1},
      {"~!@#$%^&()=", 11},
      {"[]{}|\\/'\"`?", 11},
  };
  // Counted as the loader complains: once per strange character, each
  // complaint naming the texture.
  const testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write_wad("names.wad", testing::one_texture(c.name, 1));
    const testing::RunResult run = testing::run_in_process({"-r", "-w", "-l", "names.wad"}, dir.path());
    const testing::RunResult checked = testing::run_in_process({"-r", "-w", "names.wad"}, dir.path());
    std::size_t complaints = 0;
    const std::string line = "Strange characters in texture name:\r\nWAD:names.wad\r\ntexture:" +
                             std::string(c.name) + "\r\n";
    for (std::size_t at = checked.output.find(line); at != std::string::npos;
         at = checked.output.find(line, at + 1)) {
      ++complaints;
    }
    EXPECT_EQ(complaints, static_cast<std::size_t>(c.strange));
    EXPECT_EQ(run.output.find("Strange characters"), std::string::npos);
  }
}

TEST(ArchiveLabel, LastComponentPaddedOrCutToTwelve) {
  struct Case {
    const char* file_name;
    const char* label;
  };
  const Case cases[] = {
      {"a.wad", "a.wad       "},
      {"exactly12.wa", "exactly12.wa"},
      {"longarchivename.wad", "longarchiven"},
      {"wads/base.wad", "base.wad    "},
      {"/home/me/wads/x.wad", "x.wad       "},
      {"./a.wad", "a.wad       "},
      {"long_directory_name/b.wad", "b.wad       "},
      {"dir/", "            "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(archive_label(c.file_name), c.label);
  }
}

void put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

// Every texture's archive and index against a walk over the archives, with
// empty archives among them, before and after archives are taken out and
// another one is added.
TEST(Catalogue, ArchiveAndIndexOfEveryTexture) {
  auto check = [](const WadCatalogue& catalogue) {
    uint32_t global = 0;
    for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
      for (uint32_t index = 0; index < catalogue.archive(wad).texture_count; ++index, ++global) {
        EXPECT_EQ(catalogue.ref_of(global), (TextureRef{wad, index})) << global;
      }
    }
    EXPECT_EQ(global, catalogue.total_textures);
  };
  WadCatalogue catalogue;
  for (const uint32_t count : {0u, 3u, 0u, 1u, 0u, 0u, 5u, 1u, 0u, 2u, 7u}) {
    catalogue.add_archive(count);
    check(catalogue);
  }
  catalogue.remove_last_archive();
  catalogue.remove_last_archive();
  check(catalogue);
  catalogue.add_archive(4);
  check(catalogue);
}

// A stored name ends at its field's first zero byte, or fills all 16: at
// every length, whatever bytes stand before the zero (0x01 and bytes with
// the top bit set among them) and after it.
TEST(Catalogue, StoredNameEndsAtTheFirstZeroByte) {
  const std::array<char, 4> fills = {'a', '\x01', '\x80', '\xff'};
  for (std::size_t length = 0; length <= kTextureNameFieldSize; ++length) {
    for (const char fill : fills) {
      SCOPED_TRACE("length " + std::to_string(length) + ", byte " +
                   std::to_string(static_cast<unsigned char>(fill)));
      TextureName name;
      for (std::size_t k = 0; k < kTextureNameFieldSize; ++k) {
        // After the zero, bytes that are not zero: they are no part of it.
        name.text[k] = k < length ? fill : k == length ? '\0' : '\x01';
      }
      EXPECT_EQ(name.view(), std::string(length, fill));
    }
  }
}

TEST(Wad2Records, HeaderIsLittleEndianAndSigned) {
  std::vector<uint8_t> bytes(12, 0);
  bytes[0] = 'W';
  bytes[1] = 'A';
  bytes[2] = 'D';
  bytes[3] = '2';
  put32(bytes, 4, 0xFFFFFFFFu);
  put32(bytes, 8, 0x12345678u);
  const Wad2Header header = decode_wad2_header(bytes.data());
  EXPECT_EQ(std::string(header.magic.data(), 4), "WAD2");
  EXPECT_EQ(header.entry_count, -1);
  EXPECT_EQ(header.directory_offset, 0x12345678);
}

TEST(Wad2Records, DirectoryEntryFields) {
  std::vector<uint8_t> bytes(32, 0);
  put32(bytes, 0, 0x00000190u);  // file_offset 400
  put32(bytes, 4, 0x80000000u);  // disk_size, the most negative value
  put32(bytes, 8, 0x01020304u);
  bytes[12] = 'D';
  bytes[13] = 7;
  bytes[14] = 0xAA;  // the pad bytes play no part
  bytes[15] = 0xBB;
  const std::string name("wall1\0junk", 10);
  for (std::size_t k = 0; k < 16; ++k) bytes[16 + k] = static_cast<uint8_t>(k < 10 ? name[k] : 0xEE);
  const Wad2Entry entry = decode_wad2_entry(bytes.data());
  EXPECT_EQ(entry.file_offset, 400);
  EXPECT_EQ(entry.disk_size, INT32_MIN);
  EXPECT_EQ(entry.data_size, 0x01020304);
  EXPECT_EQ(entry.entry_type, 'D');
  EXPECT_EQ(entry.compression, 7);
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(entry.name[k], bytes[16 + k]) << k;
}

TEST(Wad2Records, MipmapHeaderFromItsWidthField) {
  // width, height and the four offsets of a 16 x 16 texture, then a negative
  // width to show the sign.
  std::vector<uint8_t> bytes(24, 0);
  const uint32_t values[] = {16, 0xFFFFFFF0u, 40, 296, 360, 376};
  for (std::size_t k = 0; k < 6; ++k) put32(bytes, 4 * k, values[k]);
  const MipmapHeader header = decode_mipmap_header(bytes.data());
  EXPECT_EQ(header.width, 16);
  EXPECT_EQ(header.height, -16);
  EXPECT_EQ(header.mip_offset, (std::array<int32_t, 4>{40, 296, 360, 376}));
}

TEST(Wad2Records, NameFieldText) {
  struct Case {
    const char* what;
    std::array<uint8_t, 16> field;
    std::string text;
    bool terminated;
  };
  const Case cases[] = {
      {"five letters, a zero, more letters",
       {'a', 'b', 'c', 'd', 'e', 0, 'x', 'y', 'z', 'w', 'v', 'u', 't', 's', 'r', 'q'}, "abcde", true},
      {"fifteen letters and a zero",
       {'A', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'O', 0},
       "AbcdefghijklmnO", true},
      {"empty", {0, 'a', 'b'}, "", true},
      {"sixteen letters", {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'},
       "aaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool terminated = !c.terminated;
    EXPECT_EQ(std::string(name_field_text(c.field, terminated)), c.text);
    EXPECT_EQ(terminated, c.terminated);
  }
}

}  // namespace
}  // namespace twinex
