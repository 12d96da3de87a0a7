#include "search/status_report.h"

#include <array>
#include <vector>

#include "run/run_context.h"
#include "search/texture_index.h"
#include "search/verification.h"

namespace twinex {
namespace {

constexpr std::array<std::string_view, 8> kStatusTexts = {
    ": (0) Unique texture, unique name.\r\n",
    ": (1) Duplicate texture, unique name.\r\n",
    ": (2) Unique texture, name used elsewhere.\r\n",
    ": (3) Duplicate texture, duplicate name.\r\n",
    ": (4) Pixel-similar texture, unique name.\r\n",
    ": (5) - ERROR -\r\n",
    ": (6) Pixel-similar texture, name used elsewhere.\r\n",
    ": (7) - ERROR -\r\n",
};

}  // namespace

std::string_view status_text(uint8_t status) { return kStatusTexts[status & 7]; }

void status_check_pair(RunContext& run, uint32_t j, uint32_t k, uint32_t m) {
  if (quick_match_passes(run, 1, j, k, m)) {
    run.status_bytes[j] |= compare_texture_data(run, 1, j, k, m);
  }
}

void run_status_report(RunContext& run) {
  const WadCatalogue& catalogue = run.catalogue;
  if (catalogue.wad_count() < 2) fail(run, Message("No wadfile to compare with!"));
  const RunOptions& options = run.options;
  const ArchiveRecord& status_archive = catalogue.archive(1);
  const uint32_t first_other = status_archive.texture_count;
  // Textures of archive 1 are not linked among themselves: each one's entry
  // holds its first partner in archives 2 and up.
  const std::vector<uint32_t> next_quick = link_equal_keys(
      catalogue, options.pixel_compare ? IndexKey::kQuickPixelSum : IndexKey::kQuickSamples,
      first_other);
  const std::vector<uint32_t> next_name = link_equal_keys(
      catalogue, options.case_sensitive ? IndexKey::kNameExact : IndexKey::kNameFolded, first_other);
  if (run.status_bytes.size() < first_other) run.status_bytes.resize(first_other);

  for (uint32_t j = 0; j < status_archive.texture_count; ++j) {
    run.status_bytes[j] = 0;
    for (uint32_t partner = next_quick[j]; partner != kNoTexture; partner = next_quick[partner]) {
      const uint32_t wad = catalogue.wad_of(partner);
      run.status_bytes[j] |= compare_texture_data(run, 1, j, wad, partner - catalogue.archive(wad).first_texture);
    }
    if (next_name[j] != kNoTexture) run.status_bytes[j] |= kStatusNameElsewhere;
    run.console.write_name_field(status_archive.texture_name[j].view(), 15);
    run.console.write(status_text(run.status_bytes[j]));
    run.status_reported = j + 1;
  }
}

}  // namespace twinex
