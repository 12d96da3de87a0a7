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

// Splits a group into sets of textures equal to the set's first member: of
// one class (`class_of`: data, or with -p pixel classes), and with -e
// accepted by the name rules together with the first member. Members are
// bucketed by class first, so the work follows the members, not their
// pairs. Only sets of two or more are returned, ordered by first member.
std::vector<FormedSet> split_into_sets(const WadCatalogue& catalogue,
                                       const std::vector<Member>& group,
                                       const std::vector<uint32_t>& class_of, bool intelligent) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (class_of[group[k].global] != kNoData) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return class_of[group[x].global] < class_of[group[y].global];
  });
  std::vector<FormedSet> sets;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin;
    while (end < order.size() &&
           class_of[group[order[end]].global] == class_of[group[order[begin]].global]) {
      ++end;
    }
    // Rounds over the class's members: the first left and those the rules
    // accept with it. Without -e the first round takes them all.
    std::vector<std::size_t> left(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                  order.begin() + static_cast<std::ptrdiff_t>(end));
    while (!left.empty()) {
      FormedSet set{left.front()};
      std::vector<std::size_t> rest;
      const std::string_view first = catalogue.name(group[left.front()].texture).view();
      for (std::size_t k = 1; k < left.size(); ++k) {
        if (intelligent && intelligent_rules(first, catalogue.name(group[left[k]].texture).view())) {
          rest.push_back(left[k]);
        } else {
          set.push_back(left[k]);
        }
      }
      if (set.size() >= 2) sets.push_back(std::move(set));
      left = std::move(rest);
    }
    begin = end;
  }
  std::sort(sets.begin(), sets.end(),
            [](const FormedSet& x, const FormedSet& y) { return x.front() < y.front(); });
  return sets;
}

// Every archive of the group's members can be opened, in the group's order.
void require_archives(const std::vector<Member>& group, TextureData& data,
                      Diagnostics& diagnostics) {
  for (const Member& member : group) data.files.require(member.texture.wad, diagnostics);
}

std::vector<uint32_t> globals(const std::vector<Member>& members) {
  std::vector<uint32_t> result;
  result.reserve(members.size());
  for (const Member& member : members) result.push_back(member.global);
  return result;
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


}  // namespace

uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureSet& set) {
  uint64_t wasted = 0;
  for (std::size_t m = 1; m < set.members.size(); ++m) {
    wasted += static_cast<uint32_t>(catalogue.location(catalogue.ref_of(set.members[m])).disk_size);
  }
  return wasted;
}

FindingSets form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                              bool first_wins, TextureData& data, Diagnostics& diagnostics) {
  FindingSets findings;
  TextureClasses& classes = data.classes;
  const bool intelligent = options.intelligent_compare;
  for (const std::vector<Member>& group : equal_key_groups(catalogue, options.quick_key)) {
    require_archives(group, data, diagnostics);
    classes.classify(globals(group));
    // Each member's copy class: the position of the first member of its
    // set of copies, or its own.
    std::vector<std::size_t> copy_class(group.size());
    for (std::size_t k = 0; k < group.size(); ++k) copy_class[k] = k;
    for (const FormedSet& set :
         split_into_sets(catalogue, group, classes.data_classes(), intelligent)) {
      for (const std::size_t position : set) copy_class[position] = set.front();
      const std::vector<Member> members = members_of(group, set);
      if (set_may_pair(options, members)) findings.identical.push_back({globals(members)});
    }
    if (!options.pixel_compare) continue;
    for (const FormedSet& set :
         split_into_sets(catalogue, group, classes.pixel_classes(), intelligent)) {
      std::vector<std::size_t> copies;
      copies.reserve(set.size());
      for (const std::size_t position : set) copies.push_back(copy_class[position]);
      const std::vector<Member> members = members_of(group, set);
      if (differing_members_may_pair(options, members, copies)) {
        findings.same_pixels.push_back({globals(members)});
      }
    }
  }
  if (options.name_check) {
    for (const std::vector<Member>& group : equal_key_groups(catalogue, options.name_key)) {
      if (!set_may_pair(options, group)) continue;
      require_archives(group, data, diagnostics);
      classes.classify(globals(group));
      NameClash clash;
      clash.members = globals(group);
      // The same data: level 0 of every member holds the first member's
      // bytes, in the same width and height.
      const uint32_t first_class = classes.data_class(group[0].global);
      const TextureLocation& first = catalogue.location(group[0].texture);
      clash.same = first_class != kNoData;
      for (std::size_t k = 1; k < group.size() && clash.same; ++k) {
        const TextureLocation& other = catalogue.location(group[k].texture);
        clash.same = classes.data_class(group[k].global) == first_class &&
                     other.width == first.width && other.height == first.height;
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
  classes.release_buffers();
  findings.formed = true;
  return findings;
}

}  // namespace twinex
