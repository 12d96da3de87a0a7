// How --near reads the textures and decides its pairs, through the whole
// program: a texture whose level 0 the duplicate search found identical
// to one read before is read without it, pixel decisions are made together
// on several threads, and neither changes a group.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/palette.h"
#include "near/near_search.h"
#include "run/run_sequence.h"
#include "support/near_pictures.h"
#include "support/reference_search.h"
#include "support/test_helpers.h"
#include "tools/wad_writer.h"

namespace twinex::testing {
namespace {

constexpr int kSide = kPictureSide;


// The report of `arguments` in `dir`, the clock held still, with the
// environment's batch of archives and threads.
std::string report(const TempDir& dir, const std::vector<std::string>& arguments, std::size_t batch_bytes,
                   unsigned threads) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string output;
  RunEnvironment environment;
  environment.output.capture = &output;
  environment.clock = [] { return 0; };
  environment.near_threads = threads;
  environment.near_batch_bytes = batch_bytes;
  EXPECT_EQ(run_twinex(arguments, environment), 0);
  std::filesystem::current_path(previous);
  // The memory figure counts the buffers, which the batches size.
  const std::size_t memory = output.find("Total Memory allocated:");
  if (memory != std::string::npos) output.erase(memory, output.find("\r\n", memory) - memory);
  return output;
}

TEST(LookAlikeReading, ATextureIdenticalToOneReadBeforeIsDescribedByItsOwnLevels) {
  TempDir dir;
  // "wallalt" holds the bytes of "wall" in level 0 but another picture in
  // its smaller levels, of which "small" is a copy: it begins a picture of
  // its own, read in a later batch without its level 0 at first, which is
  // then read for its signature. "+1wall", a retouch of "+0wall", is a
  // frame of its animation, so only "wallalt" may pair with it.
  const std::vector<uint8_t> wall = structured_picture(0);
  const std::vector<uint8_t> other = structured_picture(3);
  dir.write_wad("a.wad", make_archive({picture_texture("+0wall", wall)}));
  TextureSpec alternative = picture_texture("wallalt", wall);
  alternative.smaller_mips[0] = half_size(other, kSide);
  alternative.smaller_mips[1] = half_size(alternative.smaller_mips[0], kSide / 2);
  alternative.smaller_mips[2] = half_size(alternative.smaller_mips[1], kSide / 4);
  std::vector<uint8_t> retouched = wall;
  for (int k = 0; k < 12; ++k) retouched[static_cast<std::size_t>(k * 331 % (kSide * kSide))] ^= 1;
  // Three plain copies of "+0wall" make most of b.wad known bytes, which
  // are then read texture by texture.
  dir.write_wad("b.wad", make_archive({alternative, picture_texture("small", half_size(other, kSide), kSide / 2),
                                       picture_texture("+1wall", retouched), picture_texture("copy1", wall), picture_texture("copy2", wall),
                                       picture_texture("copy3", wall)}));
  const std::vector<std::string> arguments = {"--near", "a.wad", "b.wad"};
  // One archive a batch, and every archive in one batch.
  const std::string apart = report(dir, arguments, 1, 4);
  EXPECT_NE(apart.find("Identical: +0wall / a.wad = wallalt / b.wad\r\n"), std::string::npos) << apart;
  EXPECT_NE(apart.find("Looks alike: wallalt / b.wad (1) = small / b.wad (2)  size=64x64 / 32x32  distance=0  "
                       "half-size copy\r\n"),
            std::string::npos)
      << apart;
  EXPECT_NE(apart.find("Looks alike: wallalt / b.wad (1) = +1wall / b.wad (3)  size=64x64 / 64x64"),
            std::string::npos)
      << apart;
  EXPECT_EQ(report(dir, arguments, 0, 4), apart);
  EXPECT_EQ(report(dir, arguments, 1, 1), apart);
}

TEST(LookAlikeReading, AClassWhoseFirstTextureCannotBeReadAgainIsReadFromTheNext) {
  // "wall", "brick" and "stone" of a.wad begin the classes of their bytes,
  // which their copies in b.wad share: only the first texture of a class
  // is read with its level 0, and b.wad, mostly such copies, texture by
  // texture. Once the duplicate search has classified them, a.wad is cut
  // short, so that its textures cannot be read again: the copies are then
  // read with their level 0, and "copy" leads the group with "retouched",
  // as "wall" does when a.wad is whole.
  const std::vector<uint8_t> wall = structured_picture(2);
  std::vector<uint8_t> retouched = wall;
  for (int k = 0; k < 12; ++k) retouched[static_cast<std::size_t>(k * 331 % (kSide * kSide))] ^= 1;
  std::vector<std::string> groups;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "a.wad cut short" : "a.wad whole");
    TempDir dir;
    const std::vector<uint8_t> brick = structured_picture(5);
    const std::vector<uint8_t> stone = structured_picture(7);
    const std::string first = dir.write_wad(
        "a.wad", make_archive({picture_texture("wall", wall), picture_texture("brick", brick), picture_texture("stone", stone)}));
    const std::string second =
        dir.write_wad("b.wad", make_archive({picture_texture("copy", wall), picture_texture("brickcopy", brick),
                                             picture_texture("stonecopy", stone), picture_texture("retouched", retouched)}));
    CapturedRun run;
    run.configure(RunOptions{});
    try {
      run.load(first);
      run.load(second);
      run.find_candidates();
      run.verify_candidates();
    } catch (const RunEnd&) {
      FAIL() << run.written();
    }
    ASSERT_NE(run.written().find("Identical: wall / "), std::string::npos) << run.written();
    if (cut) std::filesystem::resize_file(first, 64);
    for (const unsigned threads : {1u, 4u}) {
      NearSearchOptions options;
      options.threads = threads;
      const NearFindings findings = find_near_groups(run.catalogue, standard_palette(), options, run.texture_data());
      std::string described;
      for (const NearGroup& group : findings.groups) {
        for (const NearMember& member : group.members)
          described += std::string(run.catalogue.name(member.texture).view()) + " ";
        described += "| ";
      }
      if (cut) {
        EXPECT_EQ(described, "copy retouched | ");
      } else {
        EXPECT_EQ(described, "wall retouched | ");
      }
    }
  }
}

TEST(LookAlikeReading, AFamilyOfManyVersionsGroupsAroundItsLeaderOnAnyThreads) {
  TempDir dir;
  // One picture in 80 versions, each with a few pixels of its own: every
  // version is alike to every other, more pairs a picture than are decided
  // before the grouping, so the leader's pairs are decided as it leads; and
  // a few pairs of two pictures beside them, decided before.
  const std::vector<uint8_t> base = structured_picture(1);
  std::vector<TextureSpec> textures;
  constexpr int kVersions = 80;
  for (int k = 0; k < kVersions; ++k) {
    std::vector<uint8_t> version = base;
    for (int d = 0; d < 3; ++d) version[static_cast<std::size_t>((k * 41 + d * 997) % (kSide * kSide))] ^= 1;
    textures.push_back(picture_texture("v" + std::to_string(k), version));
  }
  for (int k = 2; k < 5; ++k) {
    std::vector<uint8_t> version = structured_picture(2 * k);
    textures.push_back(picture_texture("p" + std::to_string(k), version));
    version[static_cast<std::size_t>(k * 77)] ^= 1;
    textures.push_back(picture_texture("q" + std::to_string(k), version));
  }
  dir.write_wad("family.wad", make_archive(textures));
  const std::vector<std::string> arguments = {"--near", "family.wad"};
  const std::string one = report(dir, arguments, 0, 1);
  for (int k = 1; k < kVersions; ++k) {
    EXPECT_NE(one.find("Looks alike: v0 / family.wad (1) = v" + std::to_string(k) + " / family.wad (" +
                       std::to_string(k + 1) + ")"),
              std::string::npos)
        << "v" << k << "\n"
        << one;
  }
  for (int k = 2; k < 5; ++k) {
    EXPECT_NE(one.find("Looks alike: p" + std::to_string(k) + " / family.wad"), std::string::npos) << one;
  }
  EXPECT_EQ(report(dir, arguments, 0, 3), one);
  EXPECT_EQ(report(dir, arguments, 0, 8), one);
}

}  // namespace
}  // namespace twinex::testing
