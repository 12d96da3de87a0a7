// The set blocks of --sets written as the sets are handed over: held
// beside the second step (nothing written until it is through, then the
// lines made in parts on several threads) they are the blocks written as
// the sets came, in order, with every mark and number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "report/sets_text.h"
#include "support/report_catalogue.h"

namespace twinex {
namespace {

struct Findings {
  std::vector<TextureSet> identical;
  std::vector<TextureSet> same_pixels;
  std::vector<NameClash> clashes;
};

// The blocks of `findings`, with the output held until the identical sets
// are through where `hold`; `before_step` gets what reached the output
// before then.
std::string blocks_of(const WadCatalogue& catalogue, const Findings& findings,
                      const std::vector<bool>& is_kept, bool hold, std::string* before_step) {
  std::string output;
  {
    Console console(OutputTarget{-1, &output});
    SetBlockWriter writer(catalogue, is_kept, console, nullptr, hold);
    for (const TextureSet& set : findings.identical) writer.identical_set(set);
    if (hold) {
      console.flush();
      *before_step = output;
      writer.step_through();
    }
    for (const TextureSet& set : findings.same_pixels) writer.same_pixels_set(set);
    for (const NameClash& clash : findings.clashes) writer.name_clash(clash);
    writer.finish();
    EXPECT_EQ(writer.identical_sets(), findings.identical.size());
    console.flush();
  }
  return output;
}

TEST(SetBlockWriter, HeldSetsAreTheBlocksWrittenAsTheyCame) {
  const WadCatalogue catalogue = make_report_catalogue(6, 20000);
  Findings findings;
  // Many small sets, a few large ones, and sets of every kind after them.
  findings.identical = pairs_and_triples(5, 30000);
  for (uint32_t k = 0; k < 3; ++k) {
    TextureSet& large = findings.identical.emplace_back();
    for (uint32_t m = 0; m < 2500; ++m) large.members.push_back(80000 + 5000 * k + m);
  }
  findings.same_pixels = pairs_and_triples(100003, 2);
  findings.clashes.push_back({{3, 20003}, true, 20003});
  findings.clashes.push_back({{4, 40004}, false, 40004});
  std::vector<bool> is_kept(catalogue.total_textures, false);
  for (uint32_t k = 0; k < catalogue.total_textures; k += 7) is_kept[k] = true;

  std::string unused;
  const std::string streamed = blocks_of(catalogue, findings, is_kept, false, &unused);
  std::string before_step = "not run";
  const std::string held = blocks_of(catalogue, findings, is_kept, true, &before_step);
  EXPECT_EQ(before_step, "");
  EXPECT_EQ(held, streamed);

  // The blocks are in order, each numbered and marked.
  const std::size_t last_identical = streamed.find("Identical set 30003: 2500 textures of 17x16, ");
  ASSERT_NE(last_identical, std::string::npos);
  EXPECT_LT(streamed.find("Identical set 1: 3 textures of 18x16, 213 bytes wasted\r\n"
                          "  archive1.wad #6 t5\r\n"
                          "  archive1.wad #7 t6\r\n"
                          "  archive1.wad #8 t7  (kept by a merge)\r\n\r\n"),
            last_identical);
  EXPECT_LT(last_identical, streamed.find("Same-pixels set 1: "));
  EXPECT_LT(streamed.find("Same-pixels set 2: "), streamed.find("Name clash t3: 2 textures, same data\r\n"));
  EXPECT_NE(streamed.find("Name clash t4: 2 textures, different data\r\n"
                          "  archive1.wad #5 t4\r\n"
                          "  archive3.wad #5 t40004\r\n\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace twinex
