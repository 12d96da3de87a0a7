// The sizes of merged entries and the limits of a merged archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "report/merge_plan.h"
#include "report/merge_writer.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

// Header and levels, and in WAD3 the colour count and palette, padded to a
// multiple of 4; sides that give no such entry give -1.
TEST(MergePlan, EntryLengths) {
  struct Case {
    int32_t width;
    int32_t height;
    bool wad3;
    int64_t length;
  };
  const Case cases[] = {
      {16, 16, false, 380},          // 40 + 256 + 64 + 16 + 4
      {16, 16, true, 1152},          // 380 + 2 + 768 = 1150, then 2 zeros
      {0, 0, false, 40},             // the header alone
      {0, 0, true, 812},             // 40 + 770 = 810, then 2 zeros
      {17, 9, false, 242},           // 40 + 153 + 38 + 9 + 2: odd sides as stored
      {64, 48, true, 4892},          // 40 + 4080 + 770 = 4890, then 2 zeros
      {-16, 16, false, -1},          // negative sides
      {65536, 32768, false, -1},     // beyond 32-bit offsets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.wad3 ? " wad3" : ""));
    TextureLocation location;
    location.width = c.width;
    location.height = c.height;
    EXPECT_EQ(merged_texture_length(location, c.wad3), c.length);
  }
}

TEST(MergePlan, Limits) {
  MergePlan plan;
  plan.entries.resize(4096);
  plan.file_size = 1000;
  EXPECT_EQ(merge_refusal(plan, 4095),
            "it would hold more than 4095 textures (--no-limits lifts the limit)");
  EXPECT_EQ(merge_refusal(plan, 0), "");
  plan.entries.resize(4095);
  EXPECT_EQ(merge_refusal(plan, 4095), "");
  plan.file_size = (int64_t{1} << 31) - 1;
  EXPECT_EQ(merge_refusal(plan, 0), "");
  plan.file_size = int64_t{1} << 31;
  EXPECT_EQ(merge_refusal(plan, 0), "it would reach 2 GiB");
}

// Pieces of an archive land in their places, whether they come straight
// into place (following one another by their spans both in the file and in
// memory), through the block of nearby pieces, or alone; a piece that
// reaches past the end is not done, and the pieces before it are.
TEST(MergePlan, PiecesLandInTheirPlaces) {
  testing::TempDir dir;
  std::vector<uint8_t> bytes(10000);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 31 + k / 256);
  const std::string path = dir.write_bytes("a.wad", bytes);

  struct Piece {
    int64_t position;
    uint32_t length;
    uint32_t span;
    std::size_t place;  // in the memory given
    bool done;
  };
  struct Case {
    const char* label;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"following in file and memory, spans longer than the pieces",
       {{100, 40, 60, 0, true}, {160, 40, 60, 60, true}, {220, 50, 50, 120, true}}},
      {"following in the file only", {{100, 40, 40, 0, true}, {140, 40, 40, 500, true}}},
      {"following in memory only", {{100, 40, 40, 0, true}, {300, 40, 40, 40, true}}},
      {"far apart", {{0, 10, 10, 0, true}, {9000, 10, 10, 10, true}}},
      {"a run whose last piece passes the end",
       {{9900, 40, 40, 0, true}, {9940, 40, 40, 40, true}, {9980, 40, 40, 80, false}}},
      {"nearby pieces, the last past the end", {{9900, 40, 40, 0, true}, {9990, 40, 40, 40, false}}},
      {"a position before the start", {{-8, 16, 16, 0, false}, {4, 16, 16, 16, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    File file;
    ASSERT_EQ(open_read_only(path, file), 0);
    std::vector<uint8_t> memory(1000, 0xEE);
    std::vector<MergeRead> reads;
    for (const Piece& piece : c.pieces) {
      reads.push_back({piece.position, piece.length, piece.span, memory.data() + piece.place, !piece.done});
    }
    std::vector<uint8_t> block;
    read_pieces(file, reads, block);
    for (std::size_t k = 0; k < c.pieces.size(); ++k) {
      const Piece& piece = c.pieces[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(reads[k].done, piece.done);
      if (!piece.done) continue;
      const std::vector<uint8_t> got(memory.begin() + static_cast<std::ptrdiff_t>(piece.place),
                                     memory.begin() + static_cast<std::ptrdiff_t>(piece.place + piece.length));
      const std::vector<uint8_t> want(bytes.begin() + piece.position,
                                      bytes.begin() + piece.position + piece.length);
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
}  // namespace twinex
