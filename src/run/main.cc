// twinex and twinexr: the same program; the build picks the banner's last line.
#include <string>
#include <vector>

#include "platform/std_output.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  twinex::ignore_broken_pipe_signal();
  twinex::return_large_blocks_when_freed();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  twinex::RunEnvironment environment;
  environment.process_ends_with_run = true;
#if TWINEX_PROTECTED_MODE
  environment.build_line = twinex::kProtectedModeBanner;
#else
  environment.build_line = twinex::kRealModeBanner;
#endif
  return twinex::run_twinex(arguments, environment);
}
