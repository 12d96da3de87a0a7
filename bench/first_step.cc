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
#include "run/run_context.h"
#include "search/candidates.h"

namespace twinex {
namespace {

// Every pair in enumeration order, each given the quick test and the name
// test: the search as it was before the index.
void enumerate_every_pair(RunContext& run) {
  const WadCatalogue& catalogue = run.catalogue;
  for (uint32_t a = 1; a <= catalogue.wad_count(); ++a) {
    for (uint32_t i = 0; i < catalogue.archive(a).texture_count; ++i) {
      for (uint32_t b = a; b <= catalogue.wad_count(); ++b) {
        for (uint32_t j = a == b ? i + 1 : 0; j < catalogue.archive(b).texture_count; ++j) {
          const bool quick = quick_match_passes(run, a, i, b, j);
          const bool names = run.options.name_check && names_match(run, a, i, b, j);
          if (quick || names) visit_pair(run, a, i, b, j, quick, names);
        }
      }
    }
  }
}

}  // namespace
}  // namespace twinex

namespace {
int32_t no_clock() { return 0; }
}  // namespace

int main(int argc, char** argv) {
  std::string discarded;
  twinex::RunContext run(twinex::OutputTarget{1, &discarded, false}, no_clock);
  run.options.no_limits = true;
  std::vector<std::string> archives;
  bool enumerate = false;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "-a") {
      run.options.name_check = true;
    } else if (argument == "--enumerate") {
      enumerate = true;
    } else if (argument == "-p") {
      run.options.pixel_compare = true;
    } else {
      archives.push_back(argument);
    }
  }
  run.buffer_a.assign(twinex::kTransferBufferSize, 0);
  run.buffer_b.assign(twinex::kTransferBufferSize, 0);
  try {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& archive : archives) twinex::load_wad(run, archive);
    const auto loaded = std::chrono::steady_clock::now();
    if (enumerate) {
      twinex::enumerate_every_pair(run);
    } else {
      twinex::find_candidates(run);
    }
    const auto searched = std::chrono::steady_clock::now();
    std::printf("%u %.4f %.4f %zu\n", run.catalogue.total_textures,
                std::chrono::duration<double>(loaded - start).count(),
                std::chrono::duration<double>(searched - loaded).count(),
                run.candidates.pairs.size());
  } catch (const twinex::RunEnd& end) {
    std::fprintf(stderr, "run ended with status %d\n", end.status);
    return 1;
  }
  return 0;
}
