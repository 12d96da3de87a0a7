// The duplicate search written the plain way, for tests, and the archives
// that the search tests write.
//
// The reference search visits every pair of textures by nested loops in
// enumeration order, and the reference status report every texture of
// every other archive; the indexed search must produce exactly what they
// produce. `CapturedRun` is a run context for driving the search in this
// process, with the records of a run. The archive helpers write a test's archives and give the listing
// lines and summary figures of a run that catalogues them.
#ifndef TWINEX_TESTS_SUPPORT_REFERENCE_SEARCH_H_
#define TWINEX_TESTS_SUPPORT_REFERENCE_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/loader.h"
#include "console/diagnostics.h"
#include "run/options.h"
#include "search/candidates.h"
#include "search/search_options.h"
#include "search/status_report.h"
#include "search/verification.h"
#include "support/report_lines.h"
#include "support/test_helpers.h"
#include "tools/wad_writer.h"

namespace twinex::testing {

// The records of a run set up as the run sequence sets them up before
// loading (both transfer buffers and the status bytes allocated), with the
// output captured, and the search's operations run on them.
class CapturedRun {
 public:
  CapturedRun();
  CapturedRun(const CapturedRun&) = delete;
  CapturedRun& operator=(const CapturedRun&) = delete;

  // Sets the loader's and the search's options as the run does from `options`.
  void configure(const RunOptions& options);
  void load(const std::string& path);
  void find_candidates();
  void verify_candidates();
  void run_status_report();
  // The second step's readers, made at the first need, once the catalogue
  // is complete.
  TextureData& texture_data();
  // Everything the run has written so far.
  const std::string& written();

 private:
  std::string output_;
  std::string errors_;

 public:
  StandardError standard_error;
  Console console;
  Diagnostics diagnostics;
  LoaderOptions loader;
  SearchOptions search;
  WadCatalogue catalogue;
  TransferBuffers transfer;
  LoadBuffers load_buffers;
  LoadTotals load_totals;
  CandidateList candidates;
  StatusReport status;
  SearchTotals totals;

 private:
  std::unique_ptr<TextureData> data_;
};

// The first step over every pair: for each archive a, each texture i of a,
// each archive b from a on, the later textures of a (unless -x) or every
// texture of b, and with -i nothing beyond a. Each visited pair goes through
// `visit_pair` with the outcome of the quick test and of the name test.
void reference_find_candidates(CapturedRun& run);

// The status report over every pair of a texture of archive 1 and a texture
// of another archive: the quick test, the comparison of the pair's data and
// the name test for each, then the texture's line. Ends the run as the report does with fewer than two
// archives.
void reference_status_report(CapturedRun& run);

// An archive of a test and the name it is written and loaded under.
struct NamedArchive {
  std::string name;
  ArchiveSpec fixture;
};

// Writes every archive into `dir` under its name.
void write_archives(const TempDir& dir, const std::vector<NamedArchive>& archives);

// The listing lines of all archives, in their order.
std::string listing_lines(const std::vector<NamedArchive>& archives);

// The summary figures of a run that catalogued every archive and went on to
// the duplicate search: files, sizes, entries and the memory total.
report::Totals catalogued_totals(const std::vector<NamedArchive>& archives, bool pixel_compare);

// The options followed by the names of all archives, as a command line.
std::vector<std::string> with_files(std::vector<std::string> options,
                                    const std::vector<NamedArchive>& archives);

bool has_option(const std::vector<std::string>& options, std::string_view option);

// The rows of a level 0 of `width` columns in reverse order: other data
// with the same pixel values, and with the same pixel sum when `width` is a
// multiple of 4.
std::vector<uint8_t> rows_reversed(const std::vector<uint8_t>& pixels, std::size_t width);

// `lead`, then "first / first_wad = second / second_wad" and a line break:
// the layout of "Similar:", "Identical: ", "Same pixels: " and
// "Identical names: " lines.
std::string pair_line(std::string_view lead, std::string_view first, std::string_view first_wad,
                      std::string_view second, std::string_view second_wad);

// The "Similar:", "Identical: " and "Same pixels: " lines of one pair.
std::string similar(std::string_view first, std::string_view first_wad, std::string_view second,
                    std::string_view second_wad);
std::string identical(std::string_view first, std::string_view first_wad, std::string_view second,
                      std::string_view second_wad);
std::string same_pixels(std::string_view first, std::string_view first_wad,
                        std::string_view second, std::string_view second_wad);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_REFERENCE_SEARCH_H_
