#include "search/sets.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "search/texture_index.h"
#include "search/worker_pool.h"
#include "search/verification.h"

namespace twinex {
namespace {

struct Member {
  uint32_t global;
  TextureRef texture;
};

// The chains of equal keys with at least two members, visited in the order
// of their first members: each texture's next with an equal key, and
// whether it is the first of its chain.
class KeyGroups {
 public:
  explicit KeyGroups(std::vector<uint32_t> next) : next_(std::move(next)), linked_(next_.size(), false) {
    for (const uint32_t texture : next_) {
      if (texture != kNoTexture) linked_[texture] = true;
    }
  }

  // True when `texture` is a later member of its group.
  bool linked(uint32_t texture) const { return linked_[texture]; }
  uint32_t next(uint32_t texture) const { return next_[texture]; }
  void fetch(uint32_t texture) const { __builtin_prefetch(&next_[texture]); }

  // True when `texture` is in a group of two or more.
  bool grouped(uint32_t texture) const {
    return linked_[texture] || next_[texture] != kNoTexture;
  }

  // The first member of the first group at or after `texture`, or the
  // number of textures when none is left.
  uint32_t next_head(uint32_t texture) const {
    const auto count = static_cast<uint32_t>(next_.size());
    while (texture < count && (linked_[texture] || next_[texture] == kNoTexture)) ++texture;
    return texture;
  }
  uint32_t end() const { return static_cast<uint32_t>(next_.size()); }

  // The members of the group headed by `head`, in catalogue order. Each
  // member's records are asked for on the way, while the walk waits for
  // the next member: the sets and the reports of them read them next.
  void members(uint32_t head, const WadCatalogue& catalogue, const TextureRefTable& ref_of,
               const std::vector<uint32_t>& classes, std::vector<Member>& group,
               bool fetch_records = true) const {
    group.clear();
    for (uint32_t texture = head; texture != kNoTexture; texture = next_[texture]) {
      const TextureRef ref = ref_of(texture);
      if (texture < classes.size()) __builtin_prefetch(&classes[texture]);
      if (fetch_records) {
        const ArchiveRecord& record = catalogue.archive(ref.wad);
        __builtin_prefetch(&record.texture_name[ref.index]);
        __builtin_prefetch(&record.location[ref.index]);
        if (record.entry_number) __builtin_prefetch(&record.entry_number[ref.index]);
      }
      group.push_back({texture, ref});
    }
  }

  // Calls `visit` with the members of each group, in catalogue order.
  template <typename Visit>
  void each(const WadCatalogue& catalogue, Visit visit) const {
    std::vector<Member> group;
    const TextureRefTable ref_of(catalogue);
    const std::vector<uint32_t> no_classes;
    for (uint32_t head = next_head(0); head < end(); head = next_head(head + 1)) {
      members(head, catalogue, ref_of, no_classes, group);
      visit(group);
    }
  }

 private:
  std::vector<uint32_t> next_;
  std::vector<bool> linked_;
};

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

// True when a group of two is one set: both of one class (`class_of`) and
// the same colours, and with -e accepted by the name rules together.
bool pair_is_set(const WadCatalogue& catalogue, const std::vector<Member>& group,
                 const std::vector<uint32_t>& class_of, bool intelligent) {
  const uint32_t first = class_of[group[0].global];
  if (first >= kNoData || first != class_of[group[1].global] ||
      catalogue.colours(group[0].texture) != catalogue.colours(group[1].texture)) {
    return false;
  }
  return !intelligent || !intelligent_rules(catalogue.name(group[0].texture).view(),
                                            catalogue.name(group[1].texture).view());
}

// Splits a group into sets of textures equal to the set's first member: of
// one class (`class_of`: data, or with -p pixel classes) and the same
// colours, and with -e
// accepted by the name rules together with the first member. Members are
// bucketed by class first, so the work follows the members, not their
// pairs. Only sets of two or more are returned, ordered by first member.
std::vector<FormedSet> split_into_sets(const WadCatalogue& catalogue,
                                       const std::vector<Member>& group,
                                       const std::vector<uint32_t>& class_of, bool intelligent) {
  // Equal data drawn with other colours is another picture: a set holds
  // one class in one palette.
  auto key = [&](std::size_t k) {
    return (uint64_t{class_of[group[k].global]} << 32) | catalogue.colours(group[k].texture);
  };
  // Most groups are a pair: one set or none.
  if (group.size() == 2) {
    if (!pair_is_set(catalogue, group, class_of, intelligent)) return {};
    return {FormedSet{0, 1}};
  }
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (class_of[group[k].global] < kNoData) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
  std::vector<FormedSet> sets;
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin;
    while (end < order.size() && key(order[end]) == key(order[begin])) ++end;
    // Rounds over the class's members: the first left and those the rules
    // accept with it. Without -e the first round takes them all.
    std::vector<std::size_t> left(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                  order.begin() + static_cast<std::ptrdiff_t>(end));
    while (!left.empty()) {
      FormedSet set{left.front()};
      std::vector<std::size_t> rest;
      const std::string_view first =
          intelligent ? catalogue.name(group[left.front()].texture).view() : std::string_view();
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
  // Members come in catalogue order: an archive's members one after another.
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (k == 0 || group[k].texture.wad != group[k - 1].texture.wad) {
      data.files.require(group[k].texture.wad, diagnostics);
    }
  }
}

// Classifies the members of a group that the second step left
// unclassified; most groups it classified whole, and they ask nothing.
void classify_unclassified(TextureClasses& classes, const std::vector<Member>& group,
                           std::vector<uint32_t>& batch) {
  batch.clear();
  for (const Member& member : group) {
    if (!classes.classified(member.global)) batch.push_back(member.global);
  }
  if (!batch.empty()) classes.classify(batch);
}

// True when every member of the group is classified.
bool group_classified(const TextureClasses& classes, const std::vector<Member>& group) {
  return std::all_of(group.begin(), group.end(),
                     [&](const Member& member) { return classes.classified(member.global); });
}

std::vector<uint32_t> globals(const std::vector<Member>& members) {
  std::vector<uint32_t> result;
  result.reserve(members.size());
  for (const Member& member : members) result.push_back(member.global);
  return result;
}

void members_of(const std::vector<Member>& group, const FormedSet& set, std::vector<Member>& members) {
  members.clear();
  for (const std::size_t position : set) members.push_back(group[position]);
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


// Sets one after another, without a block of their own each: the members
// of set k are members[ends[k - 1]] to members[ends[k] - 1].
struct SetList {
  std::vector<uint32_t> members;
  std::vector<std::size_t> ends;

  std::size_t size() const { return ends.size(); }
  std::span<const uint32_t> operator[](std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : ends[k - 1];
    return {members.data() + begin, ends[k] - begin};
  }
  uint32_t first(std::size_t k) const { return members[k == 0 ? 0 : ends[k - 1]]; }
  void add(uint32_t first_member, uint32_t second_member) {
    members.push_back(first_member);
    members.push_back(second_member);
    ends.push_back(members.size());
  }
  void add(const std::vector<Member>& set) {
    for (const Member& member : set) members.push_back(member.global);
    ends.push_back(members.size());
  }
  void clear() {
    members.clear();
    ends.clear();
  }
};

// Splits groups into their sets, every member classified: the identical
// sets of each group and, with -p, its same-pixels sets, appended in the
// order formed. Several formers can work on the same classes at once, each
// on groups of its own.
class GroupFormer {
 public:
  GroupFormer(const WadCatalogue& catalogue, const SearchOptions& options,
              const TextureClasses& classes)
      : catalogue_(catalogue), options_(options), classes_(classes) {}

  void form(const std::vector<Member>& group) {
    const bool intelligent = options_.intelligent_compare;
    // Most groups are a pair: formed here without the lists of positions.
    if (group.size() == 2) {
      const bool copies = pair_is_set(catalogue_, group, classes_.data_classes(), intelligent);
      if (copies && set_may_pair(options_, group)) {
        identical.add(group[0].global, group[1].global);
      }
      if (!options_.pixel_compare ||
          !pair_is_set(catalogue_, group, classes_.pixel_classes(), intelligent)) {
        return;
      }
      const std::vector<std::size_t> pair_copies{0, copies ? 0u : 1u};
      if (differing_members_may_pair(options_, group, pair_copies)) {
        same_pixels.add(group[0].global, group[1].global);
      }
      return;
    }
    // Each member's copy class (only -p asks): the position of the first
    // member of its set of copies, or its own.
    if (options_.pixel_compare) {
      copy_class_.resize(group.size());
      for (std::size_t k = 0; k < group.size(); ++k) copy_class_[k] = k;
    }
    for (const FormedSet& set :
         split_into_sets(catalogue_, group, classes_.data_classes(), intelligent)) {
      if (options_.pixel_compare) {
        for (const std::size_t position : set) copy_class_[position] = set.front();
      }
      members_of(group, set, members_);
      if (set_may_pair(options_, members_)) identical.add(members_);
    }
    if (!options_.pixel_compare) return;
    for (const FormedSet& set :
         split_into_sets(catalogue_, group, classes_.pixel_classes(), intelligent)) {
      std::vector<std::size_t> copies;
      copies.reserve(set.size());
      for (const std::size_t position : set) copies.push_back(copy_class_[position]);
      members_of(group, set, members_);
      if (differing_members_may_pair(options_, members_, copies)) {
        same_pixels.add(members_);
      }
    }
  }

  SetList identical;
  SetList same_pixels;

 private:
  const WadCatalogue& catalogue_;
  const SearchOptions& options_;
  const TextureClasses& classes_;
  std::vector<std::size_t> copy_class_;
  std::vector<Member> members_;
};

// Hands every set of `lists` to `hand` (as a TextureSet) in the order of
// their first members. No texture is the first member of two sets.
template <typename Hand>
void hand_over_in_order(const std::vector<const SetList*>& lists, Hand hand) {
  struct Place {
    uint32_t first;
    uint32_t list;
    std::size_t set;
  };
  std::vector<Place> order;
  std::size_t total = 0;
  for (const SetList* list : lists) total += list->size();
  order.reserve(total);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    for (std::size_t k = 0; k < lists[l]->size(); ++k) {
      order.push_back({lists[l]->first(k), static_cast<uint32_t>(l), k});
    }
  }
  // Lists formed part by part come nearly in order already.
  std::sort(order.begin(), order.end(),
            [](const Place& x, const Place& y) { return x.first < y.first; });
  TextureSet set;
  for (const Place& place : order) {
    const std::span<const uint32_t> members = (*lists[place.list])[place.set];
    set.members.assign(members.begin(), members.end());
    hand(set);
  }
}

// Groups formed in one part of the catalogue at least: fewer are formed
// on the calling thread alone, where the threads would cost more than
// they give.
constexpr uint32_t kPartTextures = 1u << 14;
// Parts for each of the classes' threads, so that parts of many groups
// and parts of few even out.
constexpr std::size_t kPartsPerThread = 8;

// Forms every group headed at or after `head`, each part of the catalogue
// on one of the classes' threads; returns the formers, whose sets come in
// no order. A group with a member the second step left unclassified is
// formed after the parts, one at a time in catalogue order, its archives
// required and its members classified then, by the last former.
std::vector<GroupFormer> form_groups_in_parts(const WadCatalogue& catalogue,
                                              const SearchOptions& options,
                                              const KeyGroups& groups,
                                              const TextureRefTable& ref_of, uint32_t head,
                                              TextureData& data, Diagnostics& diagnostics) {
  TextureClasses& classes = data.classes;
  WorkerPool& pool = classes.workers();
  const uint32_t span = groups.end() - std::min(head, groups.end());
  const uint32_t part_textures =
      options.set_part_textures != 0 ? options.set_part_textures : kPartTextures;
  const std::size_t part_count = std::clamp<std::size_t>(
      span / part_textures, 1, std::size_t{pool.threads()} * kPartsPerThread);
  std::vector<GroupFormer> formers;
  formers.reserve(part_count + 1);
  for (std::size_t k = 0; k <= part_count; ++k) formers.emplace_back(catalogue, options, classes);
  std::vector<std::vector<uint32_t>> unclassified(part_count);  // heads, by part
  const auto part_begin = [&](std::size_t k) {
    return head + static_cast<uint32_t>(uint64_t{span} * k / part_count);
  };
  pool.run(part_count, [&](unsigned, std::size_t k) {
    const uint32_t part_end = part_begin(k + 1);
    std::vector<Member> group;
    for (uint32_t at = groups.next_head(part_begin(k)); at < part_end;
         at = groups.next_head(at + 1)) {
      // The sets' reports read the members' records long after, once
      // every set is formed: not asked for here.
      groups.members(at, catalogue, ref_of, classes.data_classes(), group,
                     options.intelligent_compare);
      if (group_classified(classes, group)) {
        formers[k].form(group);
      } else {
        unclassified[k].push_back(at);
      }
    }
  });
  GroupFormer& later = formers.back();
  std::vector<Member> group;
  std::vector<uint32_t> batch;
  for (const std::vector<uint32_t>& heads : unclassified) {
    for (const uint32_t at : heads) {
      groups.members(at, catalogue, ref_of, classes.data_classes(), group);
      require_archives(group, data, diagnostics);
      classify_unclassified(classes, group, batch);
      later.form(group);
    }
  }
  return formers;
}

}  // namespace

uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                          std::span<const uint32_t> members) {
  uint64_t wasted = 0;
  for (std::size_t m = 1; m < members.size(); ++m) {
    wasted += static_cast<uint32_t>(catalogue.location(ref_of(members[m])).disk_size);
  }
  return wasted;
}

bool sets_worth_following(const CandidateList& candidates) {
  // Some tens of thousands of groups take the work beside the step tens of
  // milliseconds; a few thousand take less than the slices cost.
  constexpr std::size_t kFollowedFirsts = std::size_t{1} << 15;
  const std::vector<CandidatePair>& pairs = candidates.pairs;
  std::size_t firsts = 0;
  for (std::size_t k = 0; k < pairs.size() && firsts < kFollowedFirsts; ++k) {
    if (k == 0 || !(pairs[k].first == pairs[k - 1].first)) ++firsts;
  }
  return firsts >= kFollowedFirsts;
}

SetChains link_set_chains(const WadCatalogue& catalogue, const SearchOptions& options) {
  SetChains chains;
  chains.quick = link_equal_keys(catalogue, options.quick_key);
  if (options.name_check) chains.names = link_equal_keys(catalogue, options.name_key);
  return chains;
}

void form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                       bool first_wins, TextureData& data, Diagnostics& diagnostics,
                       FindingSink& sink) {
  form_finding_sets(catalogue, options, first_wins, data, diagnostics, sink,
                    link_set_chains(catalogue, options), nullptr);
}

void form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                       bool first_wins, TextureData& data, Diagnostics& diagnostics,
                       FindingSink& sink, SetChains chains, const SetsBeside* beside) {
  TextureClasses& classes = data.classes;
  std::optional<KeyGroups> names;
  if (options.name_check) names.emplace(std::move(chains.names));
  std::optional<KeyGroups> groups;
  groups.emplace(std::move(chains.quick));
  const TextureRefTable ref_of(catalogue);

  // Groups come by first member, and every set of a group begins at or
  // after it: a set is handed over once no later group can hold a set
  // that begins before it.
  auto later_first = [](const TextureSet& x, const TextureSet& y) {
    return x.members.front() > y.members.front();
  };
  std::vector<TextureSet> waiting;  // a heap, the earliest first member on top
  auto hand_over_before = [&](uint32_t texture) {
    while (!waiting.empty() && waiting.front().members.front() < texture) {
      std::pop_heap(waiting.begin(), waiting.end(), later_first);
      sink.identical_set(waiting.back());
      waiting.pop_back();
    }
  };
  GroupFormer former(catalogue, options, classes);
  // The sets of one group, every member classified, once the sets that
  // begin before it are handed over.
  auto form_group = [&](const std::vector<Member>& group) {
    former.form(group);
    for (std::size_t k = 0; k < former.identical.size(); ++k) {
      const std::span<const uint32_t> set = former.identical[k];
      waiting.push_back({std::vector<uint32_t>(set.begin(), set.end())});
      std::push_heap(waiting.begin(), waiting.end(), later_first);
    }
    former.identical.clear();
  };

  // Beside the second step, each group is formed as soon as the step has
  // classified the textures of the pairs of its first member: with every
  // pair of a group among the candidates, that is every member. The groups are
  // read from the candidates, where each first member's pairs follow one
  // another in chain order, so that no chain is walked member by member;
  // each run of pairs is checked against the chain. Nothing here touches
  // the archives while the step runs; a group with a member left
  // unclassified, or whose pairs are not its chain, waits for the step to
  // be through.
  std::vector<Member> current;
  uint32_t head = groups->next_head(0);
  if (beside != nullptr) {
    const std::vector<CandidatePair>& pairs = beside->candidates->pairs;
    const std::vector<uint32_t>& class_of = classes.data_classes();
    // Pairs ahead whose records are asked for while one is looked at.
    constexpr std::size_t kAhead = 16;
    auto fetch = [&](std::size_t k) {
      if (k >= pairs.size()) return;
      const TextureRef ref = pairs[k].second;
      const ArchiveRecord& record = catalogue.archive(ref.wad);
      const uint32_t global = record.first_texture + ref.index;
      groups->fetch(global);
      if (global < class_of.size()) __builtin_prefetch(&class_of[global]);
      __builtin_prefetch(&record.texture_name[ref.index]);
      __builtin_prefetch(&record.location[ref.index]);
      if (record.entry_number) __builtin_prefetch(&record.entry_number[ref.index]);
    };
    bool waited = false;
    for (std::size_t k = 0; k < pairs.size();) {
      const TextureRef first = pairs[k].first;
      const uint32_t first_global = catalogue.global_of(first);
      std::size_t end = k;
      while (end < pairs.size() && pairs[end].first == first) ++end;
      if (groups->linked(first_global)) {
        k = end;
        continue;
      }
      if (!beside->progress->wait_past(first_global)) break;
      if (!waited) {
        // The classes exist once the step has told a bound.
        waited = true;
        for (std::size_t ahead = k; ahead < k + kAhead; ++ahead) fetch(ahead);
      }
      current.clear();
      current.push_back({first_global, first});
      bool chain = first_global == head;
      for (std::size_t m = k; m < end && chain; ++m) {
        fetch(m + kAhead);
        const TextureRef second = pairs[m].second;
        const uint32_t global = catalogue.global_of(second);
        chain = groups->next(current.back().global) == global;
        current.push_back({global, second});
      }
      if (!chain || groups->next(current.back().global) != kNoTexture ||
          !group_classified(classes, current)) {
        break;
      }
      hand_over_before(head);
      form_group(current);
      head = groups->next_head(head + 1);
      k = end;
    }
    // The archives and the console are the step's until it is through;
    // where it ended the run, nothing formed here is handed on.
    if (!beside->progress->wait_until_over()) return;
  }

  // Every archive the sets need is opened before the first set is handed
  // over: each archive with a texture in a group, in archive order. Where
  // one cannot be opened, the archives are required again in the order the
  // sets are formed, which ends the run at the first one they need.
  bool every_archive_opened = true;
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    for (uint32_t index = 0; index < record.texture_count; ++index) {
      const uint32_t texture = record.first_texture + index;
      if (groups->grouped(texture) || (names && names->grouped(texture))) {
        data.files.file(wad);
        every_archive_opened = every_archive_opened && !data.files.failed(wad);
        break;
      }
    }
  }
  if (!every_archive_opened) {
    groups->each(catalogue, [&](const std::vector<Member>& members_of_group) {
      require_archives(members_of_group, data, diagnostics);
    });
    if (names) {
      names->each(catalogue, [&](const std::vector<Member>& members_of_group) {
        if (set_may_pair(options, members_of_group)) {
          require_archives(members_of_group, data, diagnostics);
        }
      });
    }
  }
  std::vector<uint32_t> batch;
  // The same-pixels sets wait until the identical ones are through.
  std::vector<GroupFormer> formers;
  if (data.files.budget() >= catalogue.wad_count() && every_archive_opened) {
    // Every archive the sets need stays open: the groups left are formed
    // in parts on the classes' threads.
    formers = form_groups_in_parts(catalogue, options, *groups, ref_of, head, data, diagnostics);
    groups.reset();
    SetList followed;
    for (const TextureSet& set : waiting) {
      followed.members.insert(followed.members.end(), set.members.begin(), set.members.end());
      followed.ends.push_back(followed.members.size());
    }
    waiting = {};
    std::vector<const SetList*> lists{&followed};
    for (const GroupFormer& part : formers) lists.push_back(&part.identical);
    hand_over_in_order(lists, [&](const TextureSet& set) { sink.identical_set(set); });
    if (beside != nullptr) sink.step_through();
  } else {
    if (beside != nullptr) sink.step_through();
    for (; head < groups->end(); head = groups->next_head(head + 1)) {
      groups->members(head, catalogue, ref_of, classes.data_classes(), current);
      hand_over_before(head);
      // Open again where the descriptor budget closed it since.
      require_archives(current, data, diagnostics);
      classify_unclassified(classes, current, batch);
      form_group(current);
    }
    groups.reset();
    hand_over_before(kNoTexture);
  }
  // One key group can split into several sets: listed by first member.
  std::vector<const SetList*> lists{&former.same_pixels};
  for (const GroupFormer& part : formers) lists.push_back(&part.same_pixels);
  hand_over_in_order(lists, [&](const TextureSet& set) { sink.same_pixels_set(set); });
  former.same_pixels.clear();
  formers.clear();

  if (names) {
    names->each(catalogue, [&](const std::vector<Member>& group) {
      if (!set_may_pair(options, group)) return;
      require_archives(group, data, diagnostics);
      classify_unclassified(classes, group, batch);
      NameClash clash;
      clash.members = globals(group);
      // The same data: level 0 of every member holds the first member's
      // bytes, in the same width and height and the same colours.
      const uint32_t first_class = classes.data_class(group[0].global);
      const TextureLocation& first = catalogue.location(group[0].texture);
      const uint32_t first_colours = catalogue.colours(group[0].texture);
      clash.same = first_class != kNoData;
      for (std::size_t k = 1; k < group.size() && clash.same; ++k) {
        const TextureLocation& other = catalogue.location(group[k].texture);
        clash.same = classes.data_class(group[k].global) == first_class &&
                     other.width == first.width && other.height == first.height &&
                     catalogue.colours(group[k].texture) == first_colours;
      }
      clash.winner = first_wins ? clash.members.front() : clash.members.back();
      sink.name_clash(clash);
    });
  }
  classes.release_buffers();
}

FindingSets form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                              bool first_wins, TextureData& data, Diagnostics& diagnostics) {
  FindingSets findings;
  FindingKeeper keeper(findings);
  form_finding_sets(catalogue, options, first_wins, data, diagnostics, keeper);
  findings.formed = true;
  return findings;
}

}  // namespace twinex
