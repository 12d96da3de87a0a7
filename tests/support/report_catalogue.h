// A catalogue made in memory for the writers of the findings, and sets of
// its textures as the search hands them over.
#ifndef TWINEX_TESTS_SUPPORT_REPORT_CATALOGUE_H_
#define TWINEX_TESTS_SUPPORT_REPORT_CATALOGUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "search/sets.h"

namespace twinex {

// Archives of `textures` textures each, named "t<global>"; texture k of an
// archive has width 16 + k % 3 and disk size 100 + k, and the second
// archive numbers its entries from 10 on, every other one (passed-over
// entries between them).
inline WadCatalogue make_report_catalogue(uint32_t archives, uint32_t textures) {
  WadCatalogue catalogue;
  for (uint32_t a = 0; a < archives; ++a) {
    ArchiveRecord& record = catalogue.add_archive(textures);
    record.file_name = "archive" + std::to_string(a + 1) + ".wad";
    record.open_path = record.file_name;
    record.kind = a == 2 ? ArchiveKind::kBsp30 : ArchiveKind::kWad2;
    record.entry_count = a == 1 ? 10 + 2 * textures : textures;
    if (a == 3) {
      record.container = "game.pak";
      record.member = "maps/e1m1.bsp";
    }
    record.texture_name = std::make_unique<TextureName[]>(textures);
    record.location = std::make_unique<TextureLocation[]>(textures);
    if (a == 1) record.entry_number = std::make_unique<uint32_t[]>(textures);
    for (uint32_t k = 0; k < textures; ++k) {
      record.texture_name[k].assign("t" + std::to_string(record.first_texture + k));
      record.location[k].width = static_cast<int32_t>(16 + k % 3);
      record.location[k].height = 16;
      record.location[k].disk_size = static_cast<int32_t>(100 + k);
      if (a == 1) record.entry_number[k] = 10 + 2 * k;
    }
  }
  return catalogue;
}

// Sets of two or three textures, every one from `from` on, by first member.
inline std::vector<TextureSet> pairs_and_triples(uint32_t from, uint32_t count) {
  std::vector<TextureSet> sets;
  uint32_t next = from;
  for (uint32_t k = 0; k < count; ++k) {
    TextureSet& set = sets.emplace_back();
    const uint32_t size = k % 5 == 0 ? 3 : 2;
    for (uint32_t m = 0; m < size; ++m) set.members.push_back(next++);
  }
  return sets;
}

}  // namespace twinex

#endif  // TWINEX_TESTS_SUPPORT_REPORT_CATALOGUE_H_
