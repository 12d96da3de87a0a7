#include "search/status_report.h"

#include <array>
#include <vector>

#include "search/candidates.h"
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

void status_check_pair(const WadCatalogue& catalogue, const SearchOptions& options, uint32_t j,
                       TextureRef other, StatusReport& status, CompareBuffers& buffers,
                       SearchTotals& totals, Diagnostics& diagnostics) {
  const TextureRef self{1, j};
  if (quick_match_passes(catalogue, options, self, other)) {
    status.status_bytes[j] |= compare_texture_data(catalogue, comparison_rules(options), self,
                                                   other, buffers, totals, diagnostics);
  }
}

void run_status_report(const WadCatalogue& catalogue, const SearchOptions& options,
                       StatusReport& status, CompareBuffers& buffers, SearchTotals& totals,
                       Diagnostics& diagnostics) {
  if (catalogue.wad_count() < 2) fail(diagnostics, Message("No wadfile to compare with!"));
  const ArchiveRecord& status_archive = catalogue.archive(1);
  const uint32_t first_other = status_archive.texture_count;
  // Textures of archive 1 are not linked among themselves: each one's entry
  // holds its first partner in archives 2 and up.
  const std::vector<uint32_t> next_quick =
      link_equal_keys(catalogue, options.quick_key, first_other);
  const std::vector<uint32_t> next_name = link_equal_keys(catalogue, options.name_key, first_other);
  if (status.status_bytes.size() < first_other) status.status_bytes.resize(first_other);
  const ComparisonRules rules = comparison_rules(options);
  Console& console = diagnostics.console;

  for (uint32_t j = 0; j < status_archive.texture_count; ++j) {
    uint8_t& bits = status.status_bytes[j];
    bits = 0;
    for (uint32_t partner = next_quick[j]; partner != kNoTexture; partner = next_quick[partner]) {
      bits |= compare_texture_data(catalogue, rules, {1, j}, catalogue.ref_of(partner), buffers,
                                   totals, diagnostics);
    }
    if (next_name[j] != kNoTexture) bits |= kStatusNameElsewhere;
    console.write_name_field(status_archive.texture_name[j].view(), kMaxTextureNameLength);
    console.write(status_text(bits));
    status.reported = j + 1;
  }
}

}  // namespace twinex
