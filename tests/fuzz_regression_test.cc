// Replays every committed fuzz input (fuzz/corpus/*.hex: the seeds, inputs
// found by fuzzing that reach further, and each crash that fuzzing found)
// through the same decoding and checks as the fuzz target, in the normal
// test run: every run ends with the summary or with an error message and
// status 1, and leaves its archives as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_case.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(TWINEX_FUZZ_CORPUS_DIR)) {
    if (entry.path().extension() == ".hex") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzRegression, EveryCommittedInputEndsCleanly) {
  const std::vector<fs::path> files = corpus_files();
  // The seeds alone are a few dozen; an empty list means a wrong path.
  ASSERT_GE(files.size(), 20u) << TWINEX_FUZZ_CORPUS_DIR;
  std::vector<bool> seen(fuzzing::option_set_count(), false);
  std::vector<bool> changes_seen(4, false);
  bool small_budgets_seen = false;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<std::vector<uint8_t>> input = fuzzing::parse_hex_text(text);
    ASSERT_TRUE(input.has_value()) << "not hex text";

    const fuzzing::FuzzCase fuzz_case = fuzzing::decode_fuzz_input(input->data(), input->size());
    SCOPED_TRACE(fuzzing::describe_option_set(fuzz_case.option_set));
    seen[fuzz_case.option_set] = true;
    changes_seen[static_cast<std::size_t>(fuzz_case.change)] = true;
    small_budgets_seen = small_budgets_seen || fuzz_case.small_budgets;

    TempDir dir;
    const fuzzing::FuzzOutcome outcome = fuzzing::run_fuzz_case(fuzz_case, dir.path());
    EXPECT_EQ(outcome.violation, "") << outcome.output;
    // The program never writes; only the case itself changes the first
    // archive between the steps.
    if (fuzz_case.change == fuzzing::Change::kNone) {
      EXPECT_EQ(read_bytes(dir.file(std::string(fuzzing::kFirstArchiveName))), fuzz_case.first);
    }
    if (!fuzz_case.second.empty()) {
      EXPECT_EQ(read_bytes(dir.file(std::string(fuzzing::kSecondArchiveName))), fuzz_case.second);
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "an option set has no committed input";
  EXPECT_EQ(std::count(changes_seen.begin(), changes_seen.end(), false), 0)
      << "a change between the steps has no committed input";
  EXPECT_TRUE(small_budgets_seen) << "no committed input reads through the small budgets";
}

}  // namespace
}  // namespace twinex::testing
