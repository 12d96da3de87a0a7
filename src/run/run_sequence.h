// The program's entry and the order of a run's phases.
#ifndef TWINEX_RUN_RUN_SEQUENCE_H_
#define TWINEX_RUN_RUN_SEQUENCE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/standard_error.h"
#include "platform/clock.h"

namespace twinex {

inline constexpr std::string_view kProtectedModeBanner = "Protected mode version";
inline constexpr std::string_view kRealModeBanner = "Real mode version";

struct RunEnvironment {
  std::string_view build_line = kProtectedModeBanner;  // the banner's last line
  OutputTarget output;
  ErrorTarget errors;
  ClockSource clock = read_local_clock_tenths;
  // For tests in this process: called once the archives are loaded, before
  // the duplicate search reads them again; and budgets smaller than the
  // run's own (0: the run's own), so that small inputs reach the paths of
  // large collections.
  std::function<void()> after_loading;
  uint32_t descriptor_budget = 0;
  std::size_t class_batch_budget = 0;
  // The bytes of textures --merge gathers before writing them.
  std::size_t merge_batch_bytes = 0;
  // The look-alike search's threads (0: one a core, at most 8).
  unsigned near_threads = 0;
  // The bytes of archives --near reads in one batch (0: its own budget).
  std::size_t near_batch_bytes = 0;
  // The threads the second step reads and compares level 0 on (0: one a
  // core, at most 8).
  unsigned class_threads = 0;
  // The threads archives are read on (0: as many as the machine and the
  // number of archives make worthwhile), so that tests can compare a run
  // on one thread with a run on several.
  unsigned load_threads = 0;
  // Sets formed beside the second step follow it slice by slice however
  // few the groups are, so that small inputs reach that path too.
  bool follow_every_step = false;
  // The textures in one part of the sets formed on several threads (0:
  // their own figure).
  uint32_t set_part_textures = 0;
  // The process ends with the run: what the run holds is left to the
  // system, which takes back the whole address space at once, faster than
  // the run's records are freed one by one while cores still hold their
  // pages. Off for runs in a process that goes on.
  bool process_ends_with_run = false;
};

// One whole run over `arguments` (the program's own path excluded). Returns
// the exit status: 0 for a complete run and the usage text, 1 when an error
// ended it. Everything written is out when it returns.
int run_twinex(const std::vector<std::string>& arguments, const RunEnvironment& environment);

// Lines 1 to 16 of the usage text of -?.
std::string_view usage_text();

}  // namespace twinex

#endif  // TWINEX_RUN_RUN_SEQUENCE_H_
