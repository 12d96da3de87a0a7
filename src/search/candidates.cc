#include "search/candidates.h"

#include "search/texture_index.h"

namespace twinex {
namespace {

void write_pair_names(Console& console, std::string_view lead, std::string_view first,
                      std::string_view first_wad, std::string_view separator,
                      std::string_view joiner, std::string_view second,
                      std::string_view second_wad) {
  console.write_pieces({{lead},
                        {first, true},
                        {separator},
                        {first_wad, true},
                        {joiner},
                        {second, true},
                        {separator},
                        {second_wad, true},
                        {"\r\n"}});
}

}  // namespace

bool quick_match_passes(const WadCatalogue& catalogue, const SearchOptions& options,
                        TextureRef first, TextureRef second) {
  return keys_equal(catalogue, options.quick_key, first, second);
}

bool names_match(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                 TextureRef second) {
  return keys_equal(catalogue, options.name_key, first, second);
}

void visit_pair(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                TextureRef second, bool quick, bool names, CandidateList& candidates,
                SearchTotals& totals, Diagnostics& diagnostics) {
  // The names are looked up only for a line: most visited pairs write none.
  const ArchiveRecord& a = catalogue.archive(first.wad);
  const ArchiveRecord& b = catalogue.archive(second.wad);
  Console& console = diagnostics.console;
  if (quick) {
    if (options.show_similar) {
      const std::string_view name_a = catalogue.name(first).view();
      const std::string_view name_b = catalogue.name(second).view();
      write_pair_names(console, "Similar:", name_a, a.file_name, " / ", " = ", name_b, b.file_name);
    }
    if (!options.no_limits && candidates.pairs.size() >= kMaxCandidates) {
      fail_with_hint(diagnostics, Message("Too many similar textures (max. 10920)."),
                     "--no-limits lifts the limit of 10920 similar textures");
    }
    candidates.pairs.push_back({first, second});
  }
  if (names && options.name_check) {
    if (options.pair_lines) {
      const std::string_view name_a = catalogue.name(first).view();
      const std::string_view name_b = catalogue.name(second).view();
      if (options.case_sensitive) {
        write_pair_names(console, "Identical names: ", name_a, a.file_name, "@", "=", name_b,
                         b.file_name);
      } else {
        write_pair_names(console, "Identical names: ", name_a, a.file_name, " / ", " = ", name_b,
                         b.file_name);
      }
    }
    ++totals.identical_name_count;
  }
}

void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics) {
  std::vector<uint32_t> next_quick;
  std::vector<uint32_t> next_name;
  find_candidates(catalogue, options, candidates, totals, diagnostics, next_quick, next_name);
}

void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics,
                     std::vector<uint32_t>& next_quick, std::vector<uint32_t>& next_name) {
  next_quick = link_equal_keys(catalogue, options.quick_key);
  next_name.clear();
  if (options.name_check) next_name = link_equal_keys(catalogue, options.name_key);

  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    const uint32_t archive_end = record.first_texture + record.texture_count;
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      const uint32_t self = record.first_texture + i;
      uint32_t quick = next_quick[self];
      uint32_t name = options.name_check ? next_name[self] : kNoTexture;
      // Both chains ascend in catalogue order; merging them visits the
      // partners in enumeration order.
      while (quick != kNoTexture || name != kNoTexture) {
        const uint32_t partner = quick < name ? quick : name;
        const bool is_quick = partner == quick;
        const bool is_name = partner == name;
        if (is_quick) quick = next_quick[quick];
        if (is_name) name = next_name[name];
        const bool same_archive = partner < archive_end;
        if (options.inside_only && !same_archive) break;
        if (options.across_only && same_archive) continue;
        const TextureRef other =
            same_archive ? TextureRef{wad, partner - record.first_texture} : catalogue.ref_of(partner);
        visit_pair(catalogue, options, {wad, i}, other, is_quick, is_name, candidates, totals,
                   diagnostics);
      }
    }
  }
}

void report_name_count(const SearchOptions& options, const SearchTotals& totals, Console& console) {
  if (!options.name_check) return;
  console.write("Number of identical texture names: ");
  console.write_number(static_cast<int64_t>(totals.identical_name_count));
  console.write("\r\n");
}

}  // namespace twinex
