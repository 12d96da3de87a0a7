#include "search/sets.h"

#include "run/run_context.h"
#include "search/texture_index.h"
#include "search/verification.h"

namespace twinex {
namespace {

struct Member {
  uint32_t global;
  uint32_t wad;
  uint32_t index;
};

// The groups of equal keys with at least two members, each in catalogue order.
std::vector<std::vector<Member>> equal_key_groups(const WadCatalogue& catalogue, IndexKey key) {
  const std::vector<uint32_t> next = link_equal_keys(catalogue, key);
  std::vector<bool> linked(next.size(), false);
  for (uint32_t texture : next) {
    if (texture != kNoTexture) linked[texture] = true;
  }
  std::vector<std::vector<Member>> groups;
  for (uint32_t head = 0; head < next.size(); ++head) {
    if (linked[head] || next[head] == kNoTexture) continue;
    std::vector<Member>& group = groups.emplace_back();
    for (uint32_t texture = head; texture != kNoTexture; texture = next[texture]) {
      const uint32_t wad = catalogue.wad_of(texture);
      group.push_back({texture, wad, texture - catalogue.archive(wad).first_texture});
    }
  }
  return groups;
}

bool set_may_pair(const RunContext& run, const std::vector<Member>& members) {
  for (std::size_t x = 0; x < members.size(); ++x) {
    for (std::size_t y = x + 1; y < members.size(); ++y) {
      if (archives_may_pair(run, members[x].wad, members[y].wad)) return true;
    }
  }
  return false;
}

struct FormedSet {
  std::vector<Member> members;
  bool pixel_similar = false;  // a member has the first's pixels, not its bytes
};

// Splits a group into sets of textures equal to the set's first member:
// byte-identical, and with `histograms` also pixel-similar.
std::vector<FormedSet> split_into_sets(RunContext& run, const std::vector<Member>& group,
                                       const ComparisonRules& rules, bool histograms) {
  std::vector<FormedSet> sets;
  std::vector<bool> assigned(group.size(), false);
  for (std::size_t first = 0; first < group.size(); ++first) {
    if (assigned[first]) continue;
    FormedSet set{{group[first]}, false};
    for (std::size_t other = first + 1; other < group.size(); ++other) {
      if (assigned[other]) continue;
      const uint8_t outcome = classify_texture_data(run, group[first].wad, group[first].index,
                                                    group[other].wad, group[other].index, rules);
      const bool similar = histograms && outcome == kOutcomePixelSimilar;
      if (outcome == kOutcomeIdentical || similar) {
        assigned[other] = true;
        set.members.push_back(group[other]);
        set.pixel_similar = set.pixel_similar || similar;
      }
    }
    if (set.members.size() >= 2) sets.push_back(std::move(set));
  }
  return sets;
}

std::vector<uint32_t> globals(const std::vector<Member>& members) {
  std::vector<uint32_t> result;
  result.reserve(members.size());
  for (const Member& member : members) result.push_back(member.global);
  return result;
}

}  // namespace

bool archives_may_pair(const RunContext& run, uint32_t wad_a, uint32_t wad_b) {
  const RunOptions& options = run.options;
  if (!options.status_wad.empty()) return (wad_a == 1) != (wad_b == 1);
  if (options.across_only) return wad_a != wad_b;
  if (options.inside_only) return wad_a == wad_b;
  return true;
}

void form_finding_sets(RunContext& run) {
  FindingSets& findings = run.findings;
  const RunOptions& options = run.options;
  const ComparisonRules rules = run_comparison_rules(run);
  const IndexKey quick =
      options.pixel_compare ? IndexKey::kQuickPixelSum : IndexKey::kQuickSamples;
  for (const std::vector<Member>& group : equal_key_groups(run.catalogue, quick)) {
    for (const FormedSet& set : split_into_sets(run, group, rules, false)) {
      if (set_may_pair(run, set.members)) findings.identical.push_back({globals(set.members)});
    }
    if (!options.pixel_compare) continue;
    // A set of equal histograms is reported when not all of it is copies of
    // one texture.
    for (const FormedSet& set : split_into_sets(run, group, rules, true)) {
      if (set.pixel_similar && set_may_pair(run, set.members)) {
        findings.same_pixels.push_back({globals(set.members)});
      }
    }
  }
  if (options.name_check) {
    const IndexKey names = options.case_sensitive ? IndexKey::kNameExact : IndexKey::kNameFolded;
    const ComparisonRules same_data{false, false, true};
    for (const std::vector<Member>& group : equal_key_groups(run.catalogue, names)) {
      if (!set_may_pair(run, group)) continue;
      NameClash clash;
      clash.members = globals(group);
      clash.same = true;
      for (std::size_t k = 1; k < group.size() && clash.same; ++k) {
        clash.same = classify_texture_data(run, group[0].wad, group[0].index, group[k].wad,
                                           group[k].index, same_data) == kOutcomeIdentical;
      }
      clash.winner = options.first_wins ? clash.members.front() : clash.members.back();
      findings.name_clashes.push_back(std::move(clash));
    }
  }
  findings.formed = true;
}

}  // namespace twinex
