// libFuzzer target: every input is one or two archives and an option set
// (see fuzz_case.h), run through the whole program in this process. A run
// that breaks one of the checked rules aborts, so that it is kept as a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_case.h"

namespace {

// The archives are written into one private directory per process,
// removed when the process ends.
std::string g_directory;

// TWINEX_FUZZ_KINDS (digits of Kind, such as "2" or "3456"): the kinds a
// campaign is held to, so that each reader can be fuzzed on its own; an
// input's kind then picks one of them (see held_kind). Unset or empty:
// every kind.
std::string g_kinds;

// TWINEX_FUZZ_NEAR=1: every input runs with --near, so that a campaign is
// held to the look-alike search; TWINEX_FUZZ_NEAR=0: none does, so that a
// campaign on a reader spends its time reading.
char g_near = 0;

// TWINEX_FUZZ_THREADS=1: every input loads and compares on one thread (see
// run_fuzz_case); unset: as many threads as the program chooses.
bool g_one_thread = false;

void remove_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(g_directory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TWINEX_FUZZ_SCRATCH");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/twinex-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    abort();
  }
  g_directory = pattern;
  if (const char* kinds = getenv("TWINEX_FUZZ_KINDS"); kinds != nullptr) {
    twinex::fuzzing::Kind probe = twinex::fuzzing::Kind::kPlain;
    if (!twinex::fuzzing::held_kind(kinds, probe)) {
      std::fprintf(stderr, "TWINEX_FUZZ_KINDS holds digits 0 to 7, not \"%s\"\n", kinds);
      abort();
    }
    g_kinds = kinds;
  }
  if (const char* near = getenv("TWINEX_FUZZ_NEAR"); near != nullptr) g_near = near[0];
  if (const char* threads = getenv("TWINEX_FUZZ_THREADS"); threads != nullptr) {
    g_one_thread = std::string(threads) == "1";
  }
  atexit(remove_directory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  twinex::fuzzing::hold_input_kind(g_kinds, input);
  if (g_near == '1' && !input.empty()) input[0] |= twinex::fuzzing::kNearBit;
  if (g_near == '0' && !input.empty()) input[0] &= static_cast<uint8_t>(~twinex::fuzzing::kNearBit);
  const twinex::fuzzing::FuzzCase fuzz_case = twinex::fuzzing::decode_fuzz_input(input.data(), input.size());
  const twinex::fuzzing::FuzzOutcome outcome = twinex::fuzzing::run_fuzz_case(fuzz_case, g_directory, g_one_thread);
  if (!outcome.violation.empty()) {
    std::fprintf(stderr, "twinex rule broken (options %s): %s\n",
                 twinex::fuzzing::describe_option_set(fuzz_case.option_set).c_str(),
                 outcome.violation.c_str());
    std::fwrite(outcome.output.data(), 1, outcome.output.size(), stderr);
    std::fputc('\n', stderr);
    abort();
  }
  return 0;
}
