/*
 * Builds the record the HTML page is written from out of what a run found, and gives the page a
 * way to read pixels. html_report_of fills the archives first, because the loop over the identical
 * sets adds wasted bytes to them, and the figures after that loop, because they show its total.
 * Textures travel through the findings as global numbers, and texture_of turns each into what the
 * page shows. No pixels are read while the record is made: level0_pixels returns a function that
 * finds a texture again by its archive and place and reads it when called.
 */
#include "report/html_input.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/wad2_format.h"
#include "search/verification.h"

namespace twinex {
namespace {

// The texture carries two numbers for its position: the entry, which the page shows, and the
// place, the index in the archive's own location table, which level0_pixels needs to find the data
// again.
HtmlTexture texture_of(const WadCatalogue& catalogue, uint32_t global) {
  const TextureRef ref = catalogue.ref_of(global);
  const TextureLocation& location = catalogue.location(ref);
  HtmlTexture texture;
  texture.archive = ref.wad;
  texture.entry = catalogue.entry_number(ref);
  texture.place = ref.index;
  texture.colours = catalogue.colours(ref);
  texture.name = std::string(catalogue.name(ref).view());
  // A damaged entry kept under -w may carry negative sides: it is drawn as
  // a placeholder.
  texture.width = static_cast<uint32_t>(std::max(0, location.width));
  texture.height = static_cast<uint32_t>(std::max(0, location.height));
  texture.disk_size = static_cast<uint32_t>(location.disk_size);
  return texture;
}

// The order of the globals is kept, so that a position in a set or clash, such as the winner's,
// means the same member in the shown list.
std::vector<HtmlTexture> textures_of(const WadCatalogue& catalogue,
                                     const std::vector<uint32_t>& globals) {
  std::vector<HtmlTexture> textures;
  textures.reserve(globals.size());
  for (const uint32_t global : globals) textures.push_back(texture_of(catalogue, global));
  return textures;
}

// The wasted bytes come in as an argument because they are the sum over the identical sets, while
// the other values are taken from the run's figures. Each row is a key, which the page writes as
// an attribute, then the label and the value.
std::vector<HtmlFigure> figures_of(const HtmlRunRecords& records, uint64_t wasted) {
  const ReportFigures& f = records.figures;
  return {
      {"files_processed", "Files processed", f.files_processed},
      {"total_file_size", "Total file size (bytes)", f.total_file_size},
      {"total_entries", "Total entries", f.total_entries},
      {"errors_found", "Errors found", f.errors_found},
      {"identical_count", "Identical pairs", f.identical_count},
      {"duplicate_bytes", "Pixels of the identical pairs", f.duplicate_bytes},
      {"wasted_bytes_estimate", "Wasted bytes (estimate, by pairs)", f.wasted_bytes_estimate},
      {"wasted_bytes", "Wasted bytes (what removing the copies frees)", wasted},
      {"pixel_similar_count", "Pixel-similar pairs", f.pixel_similar_count},
      {"identical_name_count", "Identical names", f.identical_name_count},
      {"candidates", "Candidates of the first step", f.candidates},
  };
}

// The status rows of -u: for each texture of archive 1, its copies and the
// textures of the same pixels in the other archives (from the sets), and
// the textures of the same name there (from the name index, as the status
// line's name bit is found).
std::vector<HtmlStatusRow> status_rows(const HtmlRunRecords& records) {
  const WadCatalogue& catalogue = records.catalogue;
  std::vector<HtmlStatusRow> rows;
  if (catalogue.wad_count() == 0) return rows;
  // Global numbers below this count are taken as archive 1's textures; the tests of member against
  // own below rest on that.
  const uint32_t own = catalogue.archive(1).texture_count;
  // Rows stop at the smaller count, so that j stays a texture of archive 1: 5 reported with 3
  // textures gives 3 rows.
  const uint32_t reported = std::min(records.status.reported, own);
  // Both maps lead from a texture of archive 1 to its set, so that a row need not search the sets.
  // They point into the findings and copy no members.
  std::unordered_map<uint32_t, const TextureSet*> identical_of;
  std::unordered_map<uint32_t, const TextureSet*> same_pixels_of;
  for (const TextureSet& set : records.findings.identical) {
    for (const uint32_t member : set.members) {
      if (member < own) identical_of.emplace(member, &set);
    }
  }
  for (const TextureSet& set : records.findings.same_pixels) {
    for (const uint32_t member : set.members) {
      if (member < own) same_pixels_of.emplace(member, &set);
    }
  }
  const std::vector<uint32_t> next_name = link_equal_keys(catalogue, records.name_key, own);
  rows.reserve(reported);
  for (uint32_t j = 0; j < reported; ++j) {
    HtmlStatusRow& row = rows.emplace_back();
    row.texture = texture_of(catalogue, j);
    row.status = records.status.status_bytes[j];
    std::string_view words = status_text(row.status);
    // ": (n) " before the words, the line break after them.
    words.remove_prefix(6);
    // string_view does not check these cuts: the status text must hold at least eight characters,
    // with a single digit as its number and a line break of two characters.
    words.remove_suffix(2);
    row.text = std::string(words);
    // Remembers what is listed as a copy, so that the same texture is not listed again under the
    // same pixels.
    std::unordered_set<uint32_t> copies;
    if (const auto found = identical_of.find(j); found != identical_of.end()) {
      for (const uint32_t member : found->second->members) {
        // Skips the texture itself and its copies inside archive 1, as the row tells of the other
        // archives only.
        if (member < own) continue;
        copies.insert(member);
        row.copies.push_back(texture_of(catalogue, member));
      }
    }
    if (const auto found = same_pixels_of.find(j); found != same_pixels_of.end()) {
      for (const uint32_t member : found->second->members) {
        if (member >= own && copies.count(member) == 0) {
          row.same_pixels.push_back(texture_of(catalogue, member));
        }
      }
    }
    // The walk starts at the link after j, so a texture is not listed as its own namesake;
    // kNoTexture means that there is none.
    if (next_name[j] != kNoTexture) {
      for (const uint32_t namesake : chain_from(next_name, next_name[j])) {
        row.namesakes.push_back(texture_of(catalogue, namesake));
      }
    }
  }
  return rows;
}

}  // namespace

HtmlReport html_report_of(const HtmlRunRecords& records) {
  const WadCatalogue& catalogue = records.catalogue;
  const FindingSets& findings = records.findings;
  HtmlReport report;
  report.options = records.options;

  // Archive number n must end up at index n - 1, which is how the waste is added below.
  report.archives.reserve(catalogue.wad_count());
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    HtmlArchive& archive = report.archives.emplace_back();
    archive.number = wad;
    archive.shown_name = record.file_name;
    // Kinds are given for every archive or for none: the page shows the column only when there are
    // as many kinds as archives.
    if (records.sections.archive_kinds) {
      report.archive_kinds.push_back(std::string(kind_name(record.kind)));
    }
    archive.textures = record.texture_count;
    archive.file_size = record.file_size;
  }

  // Made once for the whole report, since both the identical and the same-pixels sets need it to
  // work out their waste.
  const TextureRefTable ref_of(catalogue);
  uint64_t wasted_total = 0;
  report.identical.reserve(findings.identical.size());
  for (const TextureSet& set : findings.identical) {
    HtmlTextureSet& shown = report.identical.emplace_back();
    shown.members = textures_of(catalogue, set.members);
    shown.wasted_bytes = set_wasted_bytes(catalogue, ref_of, set);
    // A position among the members, not a global number: in a set of three, 0 when the first copy
    // wins and 2 otherwise. The set must have a member, here and for front() below.
    shown.kept = records.first_wins ? 0 : set.members.size() - 1;
    wasted_total += shown.wasted_bytes;
    // Members come in catalogue order, archive numbers never decreasing: a
    // copy in the archive of the member before it is a copy inside that
    // archive, any other one a copy of the first archive's texture.
    const uint32_t first_wad = shown.members.front().archive;
    // The first member is the original and counts for nothing. With members of 100 bytes in
    // archives 1, 1, 2 and 2, archive 1 gets 100 inside and 100 elsewhere, and archive 2 gets 100
    // inside.
    for (std::size_t m = 1; m < shown.members.size(); ++m) {
      const HtmlTexture& member = shown.members[m];
      if (member.archive == shown.members[m - 1].archive) {
        report.archives[member.archive - 1].wasted_inside += member.disk_size;
      } else {
        report.archives[first_wad - 1].wasted_elsewhere += member.disk_size;
      }
    }
  }
  report.figures = figures_of(records, wasted_total);

  // The emplace matters even when no set was found: the page then has the section and says None,
  // while a value left unset leaves the section out.
  if (records.sections.same_pixels) {
    auto& sets = report.same_pixels.emplace();
    sets.reserve(findings.same_pixels.size());
    for (const TextureSet& set : findings.same_pixels) {
      HtmlTextureSet& shown = sets.emplace_back();
      shown.members = textures_of(catalogue, set.members);
      // This waste stays out of the total and the archives' columns, which count identical sets
      // alone. No kept member is set either, as the page marks one only in identical sets.
      shown.wasted_bytes = set_wasted_bytes(catalogue, ref_of, set);
    }
  }
  if (records.sections.name_clashes) {
    auto& clashes = report.name_clashes.emplace();
    clashes.reserve(findings.name_clashes.size());
    for (const NameClash& clash : findings.name_clashes) {
      HtmlNameClash& shown = clashes.emplace_back();
      shown.members = textures_of(catalogue, clash.members);
      shown.name = shown.members.front().name;
      shown.same = clash.same;
      const auto winner = std::find(clash.members.begin(), clash.members.end(), clash.winner);
      // If the winner is not among the members, this is the member count, which matches no
      // position, so the page marks no winner.
      shown.winner = static_cast<std::size_t>(winner - clash.members.begin());
      // Without groups the page tells the members apart by drawing and comparing each one's
      // picture; with them it draws only the first member of each group.
      if (records.classes != nullptr && !clash.same) {
        // Equal data is one data class in one shape; data that could not
        // be read is a group of its own.
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> groups;
        shown.data_group.reserve(clash.members.size());
        for (std::size_t m = 0; m < clash.members.size(); ++m) {
          const uint32_t data = records.classes->classified(clash.members[m])
                                    ? records.classes->data_class(clash.members[m])
                                    : kNoData;
          const HtmlTexture& member = shown.members[m];
          // Unreadable data is keyed by the member's own position, so two such members never share
          // a group.
          const auto key = data == kNoData
                               ? std::make_tuple(kNoData, static_cast<uint32_t>(m), uint32_t{0})
                               : std::make_tuple(data, member.width, member.height + 1);
          // A new key takes the count of groups so far as its number, so groups are numbered from
          // 0 by first appearance: classes 7, 9, 7 in one shape give 0, 1, 0.
          const auto [found, added] = groups.try_emplace(key, static_cast<uint32_t>(groups.size()));
          shown.data_group.push_back(found->second);
        }
      }
    }
  }
  if (records.sections.status && catalogue.wad_count() > 0) {
    report.status_archive = catalogue.archive(1).file_name;
    report.status = status_rows(records);
  }
  for (const std::string& warning : records.diagnostics.warnings) {
    report.warnings.push_back(message_as_one_line(warning));
  }
  // Groups and members keep the order of the search. The page relies on it, marking the first
  // member as the leader and giving a distance for the others.
  if (records.near != nullptr) {
    for (const NearGroup& group : records.near->groups) {
      HtmlLookAlikeGroup& shown = report.look_alikes.emplace_back();
      for (const NearMember& member : group.members) {
        shown.members.push_back({texture_of(catalogue, catalogue.global_of(member.texture)),
                                 member.distance});
      }
    }
  }
  return report;
}

// The function returned holds references to the catalogue and the files, so both must outlive it.
TexturePixelSource level0_pixels(const WadCatalogue& catalogue, ArchiveFiles& files) {
  return [&catalogue, &files](const HtmlTexture& texture, std::vector<uint8_t>& pixels) {
    // Archives count from 1 but places from 0, hence the different bounds.
    if (texture.archive < 1 || texture.archive > catalogue.wad_count()) return false;
    const ArchiveRecord& archive = catalogue.archive(texture.archive);
    if (texture.place >= archive.texture_count) return false;
    const TextureLocation& location = archive.location[texture.place];
    // Tests the catalogue's signed sides, before the casts below would turn a negative one into a
    // huge length.
    if (location.width <= 0 || location.height <= 0) return false;
    const int64_t position = level0_position(location.file_offset);
    if (position < 0) return false;
    File* file = files.file(texture.archive);
    if (file == nullptr) return false;
    // Level 0 takes one byte a pixel, so 64 x 32 asks for 2048 bytes.
    const std::size_t length =
        static_cast<std::size_t>(location.width) * static_cast<std::size_t>(location.height);
    pixels.resize(length);
    // After a short read the buffer still has its full length, so a caller must go by the result
    // and not by the size of the buffer.
    return file->read_at(position, pixels.data(), length) == length;
  };
}

}  // namespace twinex
