// Times the phases of a run inside one process:
//   twinex-bench-first-step [-a] [-p] [--enumerate] ARCHIVE...
// prints the textures, the seconds spent loading and in the first step
// (candidate search with the name check), and the number of candidates.
// --enumerate times the plain visit of every pair instead of the index.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "console/diagnostics.h"
#include "run/options.h"
#include "search/candidates.h"

namespace twinex {
namespace {

// Every pair in enumeration order, each given the quick test and the name
// test: the search as it was before the index.
void enumerate_every_pair(const WadCatalogue& catalogue, const SearchOptions& options,
                          CandidateList& candidates, SearchTotals& totals,
                          Diagnostics& diagnostics) {
  for (uint32_t a = 1; a <= catalogue.wad_count(); ++a) {
    for (uint32_t i = 0; i < catalogue.archive(a).texture_count; ++i) {
      for (uint32_t b = a; b <= catalogue.wad_count(); ++b) {
        for (uint32_t j = a == b ? i + 1 : 0; j < catalogue.archive(b).texture_count; ++j) {
          const bool quick = quick_match_passes(catalogue, options, {a, i}, {b, j});
          const bool names = options.name_check && names_match(catalogue, options, {a, i}, {b, j});
          if (quick || names) {
            visit_pair(catalogue, options, {a, i}, {b, j}, quick, names, candidates, totals,
                       diagnostics);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace twinex

int main(int argc, char** argv) {
  using namespace twinex;
  std::string discarded;
  StandardError standard_error{ErrorTarget{}};
  Console console(OutputTarget{1, &discarded, false}, &standard_error);
  Diagnostics diagnostics(console, standard_error);
  RunOptions options;
  options.no_limits = true;
  std::vector<std::string> archives;
  bool enumerate = false;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "-a") {
      options.name_check = true;
    } else if (argument == "--enumerate") {
      enumerate = true;
    } else if (argument == "-p") {
      options.pixel_compare = true;
    } else {
      archives.push_back(argument);
    }
  }
  const LoaderOptions loader = loader_options(options);
  const SearchOptions search = search_options(options);
  WadCatalogue catalogue;
  TransferBuffers transfer{std::vector<uint8_t>(kTransferBufferSize, 0),
                           std::vector<uint8_t>(kTransferBufferSize, 0)};
  LoadBuffers buffers{transfer, {}};
  LoadTotals load_totals;
  CandidateList candidates;
  SearchTotals totals;
  try {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& archive : archives) {
      load_wad(archive, loader, catalogue, buffers, load_totals, diagnostics);
    }
    const auto loaded = std::chrono::steady_clock::now();
    if (enumerate) {
      enumerate_every_pair(catalogue, search, candidates, totals, diagnostics);
    } else {
      find_candidates(catalogue, search, candidates, totals, diagnostics);
    }
    const auto searched = std::chrono::steady_clock::now();
    std::printf("%u %.4f %.4f %zu\n", catalogue.total_textures,
                std::chrono::duration<double>(loaded - start).count(),
                std::chrono::duration<double>(searched - loaded).count(),
                candidates.pairs.size());
  } catch (const RunEnd& end) {
    std::fprintf(stderr, "run ended with status %d\n", end.status);
    return 1;
  }
  return 0;
}
