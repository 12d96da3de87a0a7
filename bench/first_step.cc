// Times the phases of a run inside one process:
//   twinex-bench-first-step [-a] [-p] ARCHIVE...
// prints the seconds spent loading and in the first step (candidate search
// with the name check), and the number of candidates.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/loader.h"
#include "run/run_context.h"
#include "search/candidates.h"

namespace {
int32_t no_clock() { return 0; }
}  // namespace

int main(int argc, char** argv) {
  std::string discarded;
  twinex::RunContext run(twinex::OutputTarget{1, &discarded, false}, no_clock);
  run.options.no_limits = true;
  std::vector<std::string> archives;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "-a") {
      run.options.name_check = true;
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
    twinex::find_candidates(run);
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
