/*
 * Runs the loader and the search in this process on the records of one `CapturedRun`, and works
 * out the same findings by plain nested loops. The reference functions write to the same
 * candidates, totals, status bytes and console as the search's own operations, so either can be
 * run on a loaded run and its records compared. `configure` comes before `load`, which uses the
 * loader options, and the archives are loaded before a search or `texture_data`. The remaining
 * helpers write the fixtures and build the text and figures a test expects.
 */
#include "support/reference_search.h"

namespace twinex::testing {
namespace {

// The target holds the address of `output`, so the string must stay in place for as long as the
// target is in use.
OutputTarget capture_into(std::string& output) {
  OutputTarget target;
  target.capture = &output;
  return target;
}

// Both tests are worked out for every visited pair, even when one of them fails, and `visit_pair`
// gets the two outcomes.
void visit(CapturedRun& run, TextureRef a, TextureRef b) {
  visit_pair(run.catalogue, run.search, a, b, quick_match_passes(run.catalogue, run.search, a, b),
             names_match(run.catalogue, run.search, a, b), run.candidates, run.totals,
             run.diagnostics);
}

}  // namespace

void reference_find_candidates(CapturedRun& run) {
  const WadCatalogue& catalogue = run.catalogue;
  const SearchOptions& options = run.search;
  const uint32_t wads = catalogue.wad_count();
  for (uint32_t a = 1; a <= wads; ++a) {
    const uint32_t count_a = catalogue.archive(a).texture_count;
    for (uint32_t i = 0; i < count_a; ++i) {
      // Starting at `a` gives each unordered pair once. With two textures in archive 1 and one in
      // archive 2 the order is {1,0}-{1,1}, {1,0}-{2,0}, {1,1}-{2,0}.
      for (uint32_t b = a; b <= wads; ++b) {
        if (b == a) {
          if (!options.across_only) {
            for (uint32_t j = i + 1; j < count_a; ++j) visit(run, {a, i}, {a, j});
          }
          // The own archive is the first value of `b`, so its pairs are already done when this
          // leaves the loop.
          if (options.inside_only) break;
        } else {
          const uint32_t count_b = catalogue.archive(b).texture_count;
          for (uint32_t j = 0; j < count_b; ++j) visit(run, {a, i}, {b, j});
        }
      }
    }
  }
}

void reference_status_report(CapturedRun& run) {
  const WadCatalogue& catalogue = run.catalogue;
  if (catalogue.wad_count() < 2) fail(run.diagnostics, Message("No wadfile to compare with!"));
  const ArchiveRecord& status_archive = catalogue.archive(1);
  std::vector<uint8_t>& status_bytes = run.status.status_bytes;
  // Grows the buffer but never shrinks it; bytes past the archive's texture count are left as they
  // were.
  if (status_bytes.size() < status_archive.texture_count) {
    status_bytes.resize(status_archive.texture_count);
  }
  for (uint32_t j = 0; j < status_archive.texture_count; ++j) {
    // Cleared first, because the outcomes of all other archives are then combined into this byte
    // with OR.
    status_bytes[j] = 0;
    for (uint32_t k = 2; k <= catalogue.wad_count(); ++k) {
      for (uint32_t m = 0; m < catalogue.archive(k).texture_count; ++m) {
        const TextureRef self{1, j};
        const TextureRef other{k, m};
        if (quick_match_passes(catalogue, run.search, self, other)) {
          // The data is needed just for pairs that pass the quick test. Both archives are required
          // and the pair is classified before `pair_outcome` uses the classes.
          TextureData& data = run.texture_data();
          data.files.require(1, run.diagnostics);
          data.files.require(k, run.diagnostics);
          data.classes.classify({catalogue.global_of(self), catalogue.global_of(other)});
          const uint8_t outcome =
              pair_outcome(catalogue, comparison_rules(run.search), data.classes, self, other);
          count_outcome(catalogue, self, outcome, 1, run.totals);
          status_bytes[j] |= outcome;
        }
        // Stands outside the quick test, so a texture can get the name bit from a pair whose data
        // was never compared.
        if (names_match(catalogue, run.search, {1, j}, {k, m})) {
          status_bytes[j] |= kStatusNameElsewhere;
        }
      }
    }
    run.console.write_name_field(status_archive.texture_name[j].view(), 15);
    run.console.write(status_text(status_bytes[j]));
  }
}

// Members are initialised in the order of their declaration, which puts the two strings before the
// targets that point to them, and `standard_error` and `console` before `diagnostics`, which is
// built on both.
CapturedRun::CapturedRun()
    : standard_error(ErrorTarget{2, &errors_, false}),
      console(capture_into(output_), &standard_error),
      diagnostics(console, standard_error),
      load_buffers{transfer, {}} {
  transfer.a.assign(kTransferBufferSize, 0);
  transfer.b.assign(kTransferBufferSize, 0);
  status.status_bytes.assign(kMaxCandidates, 0);
}

void CapturedRun::configure(const RunOptions& options) {
  loader = loader_options(options);
  search = search_options(options);
  diagnostics.warnings_only = options.warnings_only;
}

void CapturedRun::load(const std::string& path) {
  load_wad(path, loader, catalogue, load_buffers, load_totals, diagnostics);
}

void CapturedRun::find_candidates() {
  // The qualified name is needed: inside the class, the plain one would find this member function
  // instead of the search's.
  twinex::find_candidates(catalogue, search, candidates, totals, diagnostics);
}

TextureData& CapturedRun::texture_data() {
  // The catalogue and `pixel_compare` are handed over at the first call. Later calls return the
  // same object, so a later `configure` does not rebuild it.
  if (!data_) data_ = std::make_unique<TextureData>(catalogue, search.pixel_compare, 64);
  return *data_;
}

void CapturedRun::verify_candidates() {
  twinex::verify_candidates(catalogue, search, candidates, texture_data(), totals, diagnostics);
}

void CapturedRun::run_status_report() {
  twinex::run_status_report(catalogue, search, status, texture_data(), totals, diagnostics);
}

const std::string& CapturedRun::written() {
  // Flushes first, so that text the console still holds reaches `output_`. The result is a
  // reference to the string itself, which later output may change.
  console.flush();
  return output_;
}

void write_archives(const TempDir& dir, const std::vector<NamedArchive>& archives) {
  for (const NamedArchive& archive : archives) dir.write_wad(archive.name, archive.fixture);
}

std::string listing_lines(const std::vector<NamedArchive>& archives) {
  std::string lines;
  for (const NamedArchive& archive : archives) {
    const ArchiveLayout layout = layout_wad2(archive.fixture);
    // The table size is taken as everything from the directory offset to the end of the file.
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
  // Worked out from the sum over the archives, not per archive, since the formula has fixed parts.
  // Three textures without pixel comparison give 32768 + 64 * 3 + 76440 = 109400.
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
  // Takes whole rows from the end: {1,2,3,4} with width 2 gives {3,4,1,2}. If the size is no
  // multiple of the width, the bytes left over at the front are dropped. A width of 0 gives an
  // empty result, where the loop would otherwise never advance.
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
  // This lead has no space after the colon, unlike the other two, so the line starts "Similar:a /
  // x.wad".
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
