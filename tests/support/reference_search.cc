#include "support/reference_search.h"

#include "console/console.h"
#include "run/run_context.h"
#include "search/candidates.h"
#include "search/status_report.h"

namespace twinex::testing {
namespace {

int32_t clock_at_zero() { return 0; }

OutputTarget capture_into(std::string& output) {
  OutputTarget target;
  target.capture = &output;
  return target;
}

void visit(RunContext& run, uint32_t a, uint32_t i, uint32_t b, uint32_t j) {
  visit_pair(run, a, i, b, j, quick_match_passes(run, a, i, b, j), names_match(run, a, i, b, j));
}

}  // namespace

void reference_find_candidates(RunContext& run) {
  const WadCatalogue& catalogue = run.catalogue;
  const RunOptions& options = run.options;
  const uint32_t wads = catalogue.wad_count();
  for (uint32_t a = 1; a <= wads; ++a) {
    const uint32_t count_a = catalogue.archive(a).texture_count;
    for (uint32_t i = 0; i < count_a; ++i) {
      for (uint32_t b = a; b <= wads; ++b) {
        if (b == a) {
          if (!options.across_only) {
            for (uint32_t j = i + 1; j < count_a; ++j) visit(run, a, i, a, j);
          }
          if (options.inside_only) break;
        } else {
          const uint32_t count_b = catalogue.archive(b).texture_count;
          for (uint32_t j = 0; j < count_b; ++j) visit(run, a, i, b, j);
        }
      }
    }
  }
}

void reference_status_report(RunContext& run) {
  const WadCatalogue& catalogue = run.catalogue;
  if (catalogue.wad_count() < 2) fail(run, Message("No wadfile to compare with!"));
  const ArchiveRecord& status_archive = catalogue.archive(1);
  if (run.status_bytes.size() < status_archive.texture_count) {
    run.status_bytes.resize(status_archive.texture_count);
  }
  for (uint32_t j = 0; j < status_archive.texture_count; ++j) {
    run.status_bytes[j] = 0;
    for (uint32_t k = 2; k <= catalogue.wad_count(); ++k) {
      for (uint32_t m = 0; m < catalogue.archive(k).texture_count; ++m) {
        status_check_pair(run, j, k, m);
        if (names_match(run, 1, j, k, m)) run.status_bytes[j] |= kStatusNameElsewhere;
      }
    }
    run.console.write_name_field(status_archive.texture_name[j].view(), 15);
    run.console.write(status_text(run.status_bytes[j]));
  }
}

CapturedRun::CapturedRun() : run_(capture_into(output_), clock_at_zero) {
  run_.buffer_a.assign(kTransferBufferSize, 0);
  run_.buffer_b.assign(kTransferBufferSize, 0);
  run_.status_bytes.assign(kMaxCandidates, 0);
}

const std::string& CapturedRun::written() {
  run_.console.flush();
  return output_;
}

void write_archives(const TempDir& dir, const std::vector<NamedArchive>& archives) {
  for (const NamedArchive& archive : archives) dir.write_wad(archive.name, archive.fixture);
}

std::string listing_lines(const std::vector<NamedArchive>& archives) {
  std::string lines;
  for (const NamedArchive& archive : archives) {
    const ArchiveLayout layout = layout_wad2(archive.fixture);
    lines += report::listing_line(archive.name, layout.file_size, archive.fixture.textures.size(),
                                  layout.file_size - layout.directory_offset);
  }
  return lines;
}

report::Totals catalogued_totals(const std::vector<NamedArchive>& archives, bool pixel_compare) {
  report::Totals totals;
  int64_t textures = 0;
  for (const NamedArchive& archive : archives) {
    ++totals.files;
    totals.file_size += layout_wad2(archive.fixture).file_size;
    totals.entries += archive.fixture.textures.size();
    textures += static_cast<int64_t>(archive.fixture.textures.size());
  }
  totals.memory = report::search_memory(textures, pixel_compare);
  return totals;
}

std::vector<std::string> with_files(std::vector<std::string> options,
                                    const std::vector<NamedArchive>& archives) {
  for (const NamedArchive& archive : archives) options.push_back(archive.name);
  return options;
}

bool has_option(const std::vector<std::string>& options, std::string_view option) {
  for (const std::string& given : options) {
    if (given == option) return true;
  }
  return false;
}

std::vector<uint8_t> rows_reversed(const std::vector<uint8_t>& pixels, std::size_t width) {
  std::vector<uint8_t> reversed;
  for (std::size_t end = pixels.size(); end >= width && width > 0; end -= width) {
    reversed.insert(reversed.end(), pixels.begin() + static_cast<std::ptrdiff_t>(end - width),
                    pixels.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return reversed;
}

std::string pair_line(std::string_view lead, std::string_view first, std::string_view first_wad,
                      std::string_view second, std::string_view second_wad) {
  std::string line(lead);
  line.append(first).append(" / ").append(first_wad).append(" = ");
  line.append(second).append(" / ").append(second_wad).append("\r\n");
  return line;
}

std::string similar(std::string_view first, std::string_view first_wad, std::string_view second,
                    std::string_view second_wad) {
  return pair_line("Similar:", first, first_wad, second, second_wad);
}

std::string identical(std::string_view first, std::string_view first_wad, std::string_view second,
                      std::string_view second_wad) {
  return pair_line("Identical: ", first, first_wad, second, second_wad);
}

std::string same_pixels(std::string_view first, std::string_view first_wad,
                        std::string_view second, std::string_view second_wad) {
  return pair_line("Same pixels: ", first, first_wad, second, second_wad);
}

}  // namespace twinex::testing
