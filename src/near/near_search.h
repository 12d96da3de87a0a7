// The look-alike search of a run (--near): signatures of every catalogued
// texture, read through the second step's archives, the groups of textures
// that look alike but were not already reported as identical or of equal
// colour counts, and the report lines of those groups.
#ifndef TWINEX_NEAR_NEAR_SEARCH_H_
#define TWINEX_NEAR_NEAR_SEARCH_H_

#include <cstdint>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/palette.h"
#include "console/diagnostics.h"
#include "near/near_groups.h"
#include "search/verification.h"

namespace twinex {

// What the run asks of the look-alike search.
struct NearSearchOptions {
  int max_distance = kDefaultNearDistance;
  PairScope scope = PairScope::kAll;  // -x, -i
  bool status_only = false;           // -u: groups holding a texture of archive 1
  bool pixel_compare = false;         // -p: same-pixels pairs are reported already
  unsigned threads = 1;
  // The bytes of archives read in one batch, whose new pictures' signatures
  // are then computed together (0: 16 MiB).
  std::size_t batch_bytes = 0;
};

// A member of a look-alike group, by its place in the catalogue.
struct NearMember {
  TextureRef texture;
  uint32_t distance = 0;  // to the leader
  bool colours_differ = false;
  bool shifted = false;
  LookAlikeKind kind = LookAlikeKind::kAlike;
};

struct NearGroup {
  std::vector<NearMember> members;  // the leader first
};

struct NearFindings {
  std::vector<NearGroup> groups;
  uint64_t members = 0;  // over all groups, leaders included
  uint64_t pictures = 0;  // the distinct pictures the search described
  // The bytes the search held for its pictures, pairs and groups.
  int64_t held_bytes = 0;
};

// Reads level 0 (and the smaller levels) of every catalogued texture once,
// archive by archive, and finds the groups. Textures whose data cannot be
// read take no part. The groups are the same on every run and machine,
// whatever the number of threads.
NearFindings find_near_groups(const WadCatalogue& catalogue, const Palette& palette,
                              const NearSearchOptions& options, TextureData& data);

// How the reports name a member's kind: "alike", "half-size copy",
// "quarter-size copy", "eighth-size copy".
std::string_view look_alike_kind_name(LookAlikeKind kind);

// The report's "Looks alike:" lines, one per member besides the leader.
void write_near_lines(const WadCatalogue& catalogue, const NearFindings& findings,
                      Console& console);

}  // namespace twinex

#endif  // TWINEX_NEAR_NEAR_SEARCH_H_
