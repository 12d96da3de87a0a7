#include "search/sets.h"

#include <algorithm>

#include "search/texture_index.h"
#include "search/verification.h"

namespace twinex {
namespace {

struct Member {
  uint32_t global;
  TextureRef texture;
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
      group.push_back({texture, catalogue.ref_of(texture)});
    }
  }
  return groups;
}

// True when two members of the set may pair under the run's options.
// Members come in catalogue order, so archive numbers never decrease and
// the status archive's members come first: each test is one pass.
bool set_may_pair(const SearchOptions& options, const std::vector<Member>& members) {
  if (members.size() < 2) return false;
  if (options.status_report) {
    return members.front().texture.wad == 1 && members.back().texture.wad != 1;
  }
  if (options.across_only) return members.front().texture.wad != members.back().texture.wad;
  if (options.inside_only) {
    for (std::size_t k = 1; k < members.size(); ++k) {
      if (members[k].texture.wad == members[k - 1].texture.wad) return true;
    }
    return false;
  }
  return true;
}

// Positions of the members of one set within its group, ascending.
using FormedSet = std::vector<std::size_t>;

// Splits a group into sets of textures equal to the set's first member:
// byte-identical, and with `histograms` also pixel-similar. Only sets of
// two or more are returned.
std::vector<FormedSet> split_into_sets(const WadCatalogue& catalogue,
                                       const std::vector<Member>& group,
                                       const ComparisonRules& rules, bool histograms,
                                       CompareBuffers& buffers, Diagnostics& diagnostics) {
  std::vector<FormedSet> sets;
  std::vector<bool> assigned(group.size(), false);
  for (std::size_t first = 0; first < group.size(); ++first) {
    if (assigned[first]) continue;
    FormedSet set{first};
    for (std::size_t other = first + 1; other < group.size(); ++other) {
      if (assigned[other]) continue;
      const uint8_t outcome = classify_texture_data(catalogue, rules, group[first].texture,
                                                    group[other].texture, buffers, diagnostics);
      if (outcome == kOutcomeIdentical || (histograms && outcome == kOutcomePixelSimilar)) {
        assigned[other] = true;
        set.push_back(other);
      }
    }
    if (set.size() >= 2) sets.push_back(std::move(set));
  }
  return sets;
}

std::vector<Member> members_of(const std::vector<Member>& group, const FormedSet& set) {
  std::vector<Member> members;
  members.reserve(set.size());
  for (const std::size_t position : set) members.push_back(group[position]);
  return members;
}

// True when two members of a set of equal histograms that are not copies
// of each other (`copy_class` tells the copies apart) may pair: the set
// then holds a same-pixels finding, not only copies. One pass, as above:
// with two copy classes in two archives (or on both sides of the status
// archive) some pair of different classes always lies across.
bool differing_members_may_pair(const SearchOptions& options, const std::vector<Member>& members,
                                const std::vector<std::size_t>& copy_class) {
  bool classes_differ = false;
  for (std::size_t k = 1; k < members.size(); ++k) {
    classes_differ = classes_differ || copy_class[k] != copy_class[0];
  }
  if (!classes_differ) return false;
  if (options.inside_only && !options.status_report) {
    std::size_t run_start = 0;
    for (std::size_t k = 1; k < members.size(); ++k) {
      if (members[k].texture.wad != members[run_start].texture.wad) {
        run_start = k;
      } else if (copy_class[k] != copy_class[run_start]) {
        return true;
      }
    }
    return false;
  }
  return set_may_pair(options, members);
}

std::vector<uint32_t> globals(const std::vector<Member>& members) {
  std::vector<uint32_t> result;
  result.reserve(members.size());
  for (const Member& member : members) result.push_back(member.global);
  return result;
}

}  // namespace

uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureSet& set) {
  uint64_t wasted = 0;
  for (std::size_t m = 1; m < set.members.size(); ++m) {
    wasted += static_cast<uint32_t>(catalogue.location(catalogue.ref_of(set.members[m])).disk_size);
  }
  return wasted;
}

FindingSets form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                              bool first_wins, CompareBuffers& buffers, Diagnostics& diagnostics) {
  FindingSets findings;
  const ComparisonRules rules = comparison_rules(options);
  for (const std::vector<Member>& group : equal_key_groups(catalogue, options.quick_key)) {
    // Each member's copy class: the position of the first member of its
    // set of copies, or its own.
    std::vector<std::size_t> copy_class(group.size());
    for (std::size_t k = 0; k < group.size(); ++k) copy_class[k] = k;
    for (const FormedSet& set :
         split_into_sets(catalogue, group, rules, false, buffers, diagnostics)) {
      for (const std::size_t position : set) copy_class[position] = set.front();
      const std::vector<Member> members = members_of(group, set);
      if (set_may_pair(options, members)) findings.identical.push_back({globals(members)});
    }
    if (!options.pixel_compare) continue;
    for (const FormedSet& set :
         split_into_sets(catalogue, group, rules, true, buffers, diagnostics)) {
      std::vector<std::size_t> classes;
      classes.reserve(set.size());
      for (const std::size_t position : set) classes.push_back(copy_class[position]);
      const std::vector<Member> members = members_of(group, set);
      if (differing_members_may_pair(options, members, classes)) {
        findings.same_pixels.push_back({globals(members)});
      }
    }
  }
  if (options.name_check) {
    const ComparisonRules same_data{false, false, true};
    for (const std::vector<Member>& group : equal_key_groups(catalogue, options.name_key)) {
      if (!set_may_pair(options, group)) continue;
      NameClash clash;
      clash.members = globals(group);
      clash.same = true;
      for (std::size_t k = 1; k < group.size() && clash.same; ++k) {
        clash.same = classify_texture_data(catalogue, same_data, group[0].texture, group[k].texture,
                                           buffers, diagnostics) == kOutcomeIdentical;
      }
      clash.winner = first_wins ? clash.members.front() : clash.members.back();
      findings.name_clashes.push_back(std::move(clash));
    }
  }
  // One key group can split into several sets: list them by first member.
  auto by_first_member = [](const TextureSet& x, const TextureSet& y) {
    return x.members.front() < y.members.front();
  };
  std::sort(findings.identical.begin(), findings.identical.end(), by_first_member);
  std::sort(findings.same_pixels.begin(), findings.same_pixels.end(), by_first_member);
  findings.formed = true;
  return findings;
}

}  // namespace twinex
