// The sizes of merged entries and the limits of a merged archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "report/merge_plan.h"
#include "report/merge_writer.h"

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

}  // namespace
}  // namespace twinex
