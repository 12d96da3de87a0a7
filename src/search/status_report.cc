#include "search/status_report.h"

#include <array>
#include <map>
#include <string>
#include <unordered_map>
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

// How the -e rules see a name: its kind ('+', '*' or plain), and for '+'
// names the second character and the rest.
struct NameRuleKey {
  int kind;
  char second;
  std::string_view rest;
};

NameRuleKey name_rule_key(std::string_view name) {
  const char first = name.empty() ? '\0' : name[0];
  const int kind = first == '+' ? 1 : first == '*' ? 2 : 0;
  return {kind, name.size() > 1 ? name[1] : '\0',
          name.size() > 2 ? name.substr(2) : std::string_view()};
}

// The partners (textures of archives 2 and up) of one chain of equal
// quick-test keys, counted by class, so that how many partners a status
// texture has in its class is known without visiting them. With -e the
// counts are kept by the name rules' keys as well: the rules accept a pair
// of the same kind, except '+' names with the same rest and different
// second characters.
class PartnerCounts {
 public:
  PartnerCounts(const WadCatalogue& catalogue, bool intelligent, const std::vector<uint32_t>& partners,
                const std::vector<uint32_t>& class_of)
      : intelligent_(intelligent) {
    for (const uint32_t partner : partners) {
      const uint32_t number = class_of[partner];
      if (number == kNoData) continue;
      if (!intelligent_) {
        ++by_class_[number];
        continue;
      }
      const NameRuleKey key = name_rule_key(catalogue.name(catalogue.ref_of(partner)).view());
      ++by_kind_[{number, key.kind}];
      if (key.kind == 1) {
        std::string rest(key.rest);
        ++by_rest_[{number, rest}];
        rest.push_back(key.second);
        ++by_rest_and_second_[{number, rest}];
      }
    }
  }

  // The partners in class `number` whose pair with a texture named `name`
  // the rules accept.
  uint64_t accepted(uint32_t number, std::string_view name) const {
    if (number == kNoData) return 0;
    if (!intelligent_) return find(by_class_, number);
    const NameRuleKey key = name_rule_key(name);
    uint64_t count = find(by_kind_, std::pair<uint32_t, int>{number, key.kind});
    if (key.kind == 1) {
      std::string rest(key.rest);
      const uint64_t same_rest = find(by_rest_, std::pair<uint32_t, std::string>{number, rest});
      rest.push_back(key.second);
      count -= same_rest -
               find(by_rest_and_second_, std::pair<uint32_t, std::string>{number, rest});
    }
    return count;
  }

 private:
  template <typename Map, typename Key>
  static uint64_t find(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
  }

  bool intelligent_;
  std::unordered_map<uint32_t, uint32_t> by_class_;
  std::map<std::pair<uint32_t, int>, uint32_t> by_kind_;
  std::map<std::pair<uint32_t, std::string>, uint32_t> by_rest_;
  std::map<std::pair<uint32_t, std::string>, uint32_t> by_rest_and_second_;
};

// One chain of partners with what the status report needs of it.
struct PartnerGroup {
  std::vector<uint32_t> partners;
  PartnerCounts data;
  PartnerCounts pixels;
};

}  // namespace

std::string_view status_text(uint8_t status) { return kStatusTexts[status & 7]; }

void run_status_report(const WadCatalogue& catalogue, const SearchOptions& options,
                       StatusReport& status, TextureData& data, SearchTotals& totals,
                       Diagnostics& diagnostics) {
  if (catalogue.wad_count() < 2) fail(diagnostics, Message("No wadfile to compare with!"));
  const ArchiveRecord& status_archive = catalogue.archive(1);
  const uint32_t first_other = status_archive.texture_count;
  // Textures of archive 1 are not linked among themselves: each one's entry
  // holds its first partner in archives 2 and up, the head of a chain.
  const std::vector<uint32_t> next_quick =
      link_equal_keys(catalogue, options.quick_key, first_other);
  const std::vector<uint32_t> next_name = link_equal_keys(catalogue, options.name_key, first_other);
  if (status.status_bytes.size() < first_other) status.status_bytes.resize(first_other);
  const ComparisonRules rules = comparison_rules(options);
  // The status textures of each chain, read together with the chain.
  std::unordered_map<uint32_t, std::vector<uint32_t>> status_textures_of;
  for (uint32_t j = 0; j < first_other; ++j) {
    if (next_quick[j] != kNoTexture) status_textures_of[next_quick[j]].push_back(j);
  }
  std::unordered_map<uint32_t, PartnerGroup> groups;
  TextureClasses& classes = data.classes;
  static const std::vector<uint32_t> kNoClasses;
  Console& console = diagnostics.console;

  for (uint32_t j = 0; j < first_other; ++j) {
    uint8_t& bits = status.status_bytes[j];
    bits = 0;
    const uint32_t head = next_quick[j];
    if (head != kNoTexture) {
      auto found = groups.find(head);
      if (found == groups.end()) {
        std::vector<uint32_t> partners = chain_from(next_quick, head);
        // The pairs of j in order: each needs archive 1 and its partner's.
        for (const uint32_t partner : partners) {
          data.files.require(1, diagnostics);
          data.files.require(catalogue.wad_of(partner), diagnostics);
        }
        std::vector<uint32_t> batch = partners;
        const std::vector<uint32_t>& own = status_textures_of[head];
        batch.insert(batch.end(), own.begin(), own.end());
        classes.classify(batch);
        found = groups
                    .emplace(head, PartnerGroup{partners,
                                                PartnerCounts(catalogue, rules.intelligent,
                                                              partners, classes.data_classes()),
                                                PartnerCounts(catalogue, rules.intelligent,
                                                              rules.histograms ? partners
                                                                               : std::vector<uint32_t>(),
                                                              rules.histograms
                                                                  ? classes.pixel_classes()
                                                                  : kNoClasses)})
                    .first;
      }
      const PartnerGroup& group = found->second;
      const std::string_view name = status_archive.texture_name[j].view();
      const uint64_t identical = group.data.accepted(classes.data_class(j), name);
      const uint64_t similar =
          rules.histograms ? group.pixels.accepted(classes.pixel_class(j), name) - identical : 0;
      count_outcome(catalogue, {1, j}, kOutcomeIdentical, identical, totals);
      count_outcome(catalogue, {1, j}, kOutcomePixelSimilar, similar, totals);
      if (identical > 0) bits |= kStatusDuplicate;
      if (similar > 0) bits |= kStatusPixelSimilar;
    }
    if (next_name[j] != kNoTexture) bits |= kStatusNameElsewhere;
    console.write_name_field(status_archive.texture_name[j].view(), kMaxTextureNameLength);
    console.write(status_text(bits));
    status.reported = j + 1;
    diagnostics.standard_error.progress("textures checked:", j + 1, first_other);
  }
  classes.release_buffers();
}

}  // namespace twinex
