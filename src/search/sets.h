// Findings as sets instead of pairs, for the JSON report.
//
// Byte identity and equal pixel histograms are equivalences, so a set is
// every texture equal to its first member. Sets are formed from the index
// of equal quick-test keys (and of equal names), so their cost follows the
// textures and the findings, not the pairs. A set is reported when at least
// two of its members may pair under the run's options (-x, -i, -u); a set
// of equal pixels when two of its members that are not copies of each other
// may pair, so that it holds a finding the text report shows.
#ifndef TWINEX_SEARCH_SETS_H_
#define TWINEX_SEARCH_SETS_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/search_options.h"
#include "search/step_progress.h"
#include "search/verification.h"

namespace twinex {

// Members are global texture numbers in catalogue order.
struct TextureSet {
  std::vector<uint32_t> members;
};

struct NameClash {
  std::vector<uint32_t> members;
  bool same = false;      // every member holds the first member's mip level 0
  uint32_t winner = 0;    // the member a map compiler takes
};

struct FindingSets {
  bool formed = false;
  std::vector<TextureSet> identical;
  std::vector<TextureSet> same_pixels;  // only with -p
  std::vector<NameClash> name_clashes;  // only with -a
};

// Receives the sets as they are formed: every identical set in report
// order (by first member), then every same-pixels set in report order, then
// every name clash in report order.
class FindingSink {
 public:
  virtual void identical_set(const TextureSet& set) = 0;
  virtual void same_pixels_set(const TextureSet& set) = 0;
  virtual void name_clash(const NameClash& clash) = 0;
  // With the sets formed beside the second step: called once the step is
  // through and every archive the sets need is open. A sink that writes
  // the sets holds what it received before.
  virtual void step_through() {}

 protected:
  ~FindingSink() = default;
};

// The chains the sets are formed from: textures of equal quick-test keys
// and, with the name check, of equal names (as link_equal_keys gives them).
// They follow from the catalogue alone, so that they can be linked while
// the second step runs.
struct SetChains {
  std::vector<uint32_t> quick;
  std::vector<uint32_t> names;  // empty without the name check
};

SetChains link_set_chains(const WadCatalogue& catalogue, const SearchOptions& options);

// Forms the sets of the search's findings and hands each to `sink`; a name
// clash's winner is its last member, or with `first_wins` its first. Only
// the same-pixels sets are held until the identical ones are through.
// Re-reads pixel data like the second step. Every archive the sets need is
// opened before the first set is handed over: one that cannot be opened
// ends the run through `fail`, the sink having received nothing.
void form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                       bool first_wins, TextureData& data, Diagnostics& diagnostics,
                       FindingSink& sink);

// What the search hands to sets formed beside its second step: how far
// the step has got, and its candidates, which hold every pair of each
// group (not so with -x, -i or -u), each first texture's pairs one after
// another in chain order.
struct SetsBeside {
  const StepProgress* progress = nullptr;
  const CandidateList* candidates = nullptr;
};

// True where forming the sets beside the second step, each group as soon
// as the step has classified it, is worth the step's telling its progress
// in slices: where the candidates name many first textures. Where they
// name few, the groups are few and quickly formed once the step is
// through, and the step is faster in one piece.
bool sets_worth_following(const CandidateList& candidates);

// The same from the chains the first step followed (or link_set_chains
// made). With `beside`, this runs on a thread of its own while the second
// step runs and forms the sets of each group as soon as the step has
// classified it; the archives are opened, and the sink may write, only
// once the step is through (the sink is told so). Where the step is
// abandoned, this returns as soon as it sees so, the sink having received
// part of the sets.
void form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                       bool first_wins, TextureData& data, Diagnostics& diagnostics,
                       FindingSink& sink, SetChains chains, const SetsBeside* beside);

// The same, every set kept in the result.
FindingSets form_finding_sets(const WadCatalogue& catalogue, const SearchOptions& options,
                              bool first_wins, TextureData& data, Diagnostics& diagnostics);

// A sink that keeps every set it receives in `sets`.
class FindingKeeper final : public FindingSink {
 public:
  explicit FindingKeeper(FindingSets& sets) : sets_(sets) {}
  void identical_set(const TextureSet& set) override { sets_.identical.push_back(set); }
  void same_pixels_set(const TextureSet& set) override { sets_.same_pixels.push_back(set); }
  void name_clash(const NameClash& clash) override { sets_.name_clashes.push_back(clash); }

 private:
  FindingSets& sets_;
};

// The references of global texture numbers, found in a compact table of
// each archive's first texture rather than in the archive records; made
// once, read by any thread. Each stretch of textures knows the archives it
// begins and ends in, so that a look-up searches only between them.
class TextureRefTable {
 public:
  explicit TextureRefTable(const WadCatalogue& catalogue) {
    first_.reserve(catalogue.wad_count());
    for (const ArchiveRecord& record : catalogue.archives) first_.push_back(record.first_texture);
    const uint64_t stretches = uint64_t{catalogue.total_textures} / kStretch + 2;
    stretch_archive_.reserve(stretches);
    std::size_t archive = 0;  // the last whose first texture is at or before the stretch
    for (uint64_t stretch = 0; stretch < stretches; ++stretch) {
      const uint64_t start = stretch * kStretch;
      while (archive + 1 < first_.size() && first_[archive + 1] <= start) ++archive;
      stretch_archive_.push_back(static_cast<uint32_t>(archive));
    }
  }
  TextureRef operator()(uint32_t global) const {
    const uint32_t stretch = global / kStretch;
    const uint32_t* begin = first_.data() + stretch_archive_[stretch];
    const uint32_t* end =
        first_.data() + std::min<std::size_t>(first_.size(), stretch_archive_[stretch + 1] + 1u);
    const uint32_t* after = std::upper_bound(begin, end, global);
    const auto wad = static_cast<uint32_t>(after - first_.data());
    return {wad, global - first_[wad - 1]};
  }

 private:
  static constexpr uint32_t kStretch = 1024;
  std::vector<uint32_t> first_;            // by archive number - 1
  std::vector<uint32_t> stretch_archive_;  // by stretch: an index into first_
};

// The bytes the copies of a set take in the archives: the disk size of
// every member but the first.
uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                          std::span<const uint32_t> members);
inline uint64_t set_wasted_bytes(const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                                 const TextureSet& set) {
  return set_wasted_bytes(catalogue, ref_of, std::span<const uint32_t>(set.members));
}


}  // namespace twinex

#endif  // TWINEX_SEARCH_SETS_H_
