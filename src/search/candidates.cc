#include "search/candidates.h"

#include "run/run_context.h"
#include "search/texture_index.h"

namespace twinex {
namespace {

IndexKey quick_key(const RunOptions& options) {
  return options.pixel_compare ? IndexKey::kQuickPixelSum : IndexKey::kQuickSamples;
}

IndexKey name_key(const RunOptions& options) {
  return options.case_sensitive ? IndexKey::kNameExact : IndexKey::kNameFolded;
}

void write_pair_names(Console& console, std::string_view first, std::string_view first_wad,
                      std::string_view separator, std::string_view joiner,
                      std::string_view second, std::string_view second_wad) {
  console.write_name(first);
  console.write(separator);
  console.write_name(first_wad);
  console.write(joiner);
  console.write_name(second);
  console.write(separator);
  console.write_name(second_wad);
  console.write("\r\n");
}

}  // namespace

bool quick_match_passes(const RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b,
                        uint32_t tex_b) {
  return keys_equal(run.catalogue, quick_key(run.options), wad_a, tex_a, wad_b, tex_b);
}

bool names_match(const RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b,
                 uint32_t tex_b) {
  return keys_equal(run.catalogue, name_key(run.options), wad_a, tex_a, wad_b, tex_b);
}

void visit_pair(RunContext& run, uint32_t wad_a, uint32_t tex_a, uint32_t wad_b, uint32_t tex_b,
                bool quick, bool names) {
  const ArchiveRecord& a = run.catalogue.archive(wad_a);
  const ArchiveRecord& b = run.catalogue.archive(wad_b);
  const std::string_view name_a = a.texture_name[tex_a].view();
  const std::string_view name_b = b.texture_name[tex_b].view();
  if (quick) {
    if (run.options.show_similar) {
      run.console.write("Similar:");
      write_pair_names(run.console, name_a, a.file_name, " / ", " = ", name_b, b.file_name);
    }
    if (!run.options.no_limits && run.candidates.pairs.size() >= kMaxCandidates) {
      fail(run, Message("Too many similar textures (max. 10920)."));
    }
    run.candidates.pairs.push_back({wad_a, wad_b, tex_a, tex_b});
  }
  if (names && run.options.name_check) {
    run.console.write("Identical names: ");
    if (run.options.case_sensitive) {
      write_pair_names(run.console, name_a, a.file_name, "@", "=", name_b, b.file_name);
    } else {
      write_pair_names(run.console, name_a, a.file_name, " / ", " = ", name_b, b.file_name);
    }
    ++run.totals.identical_name_count;
  }
}

void find_candidates(RunContext& run) {
  const WadCatalogue& catalogue = run.catalogue;
  const RunOptions& options = run.options;
  const std::vector<uint32_t> next_quick = link_equal_keys(catalogue, quick_key(options));
  std::vector<uint32_t> next_name;
  if (options.name_check) next_name = link_equal_keys(catalogue, name_key(options));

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
        const uint32_t partner_wad = same_archive ? wad : catalogue.wad_of(partner);
        const uint32_t partner_index = partner - catalogue.archive(partner_wad).first_texture;
        visit_pair(run, wad, i, partner_wad, partner_index, is_quick, is_name);
      }
    }
  }
}

void report_name_count(RunContext& run) {
  if (!run.options.name_check) return;
  run.console.write("Number of identical texture names: ");
  run.console.write_number(static_cast<int64_t>(run.totals.identical_name_count));
  run.console.write("\r\n");
}

}  // namespace twinex
