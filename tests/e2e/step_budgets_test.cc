// The second step and the status report read each texture once through
// archives held open: whatever the budgets of descriptors and of data in
// memory, they report exactly what they report with the run's own budgets,
// also when an archive disappears or is replaced between loading and the
// step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/test_helpers.h"
#include "tools/wad_writer.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

struct Budgets {
  uint32_t descriptors = 0;  // 0: the run's own
  std::size_t data = 0;      // 0: the run's own
};

struct Outcome {
  std::string output;
  int status = -1;
};

// One run in this process, in `dir`, with `budgets` and a step between
// loading and the search.
Outcome run_with(const std::string& dir, const std::vector<std::string>& arguments,
                 const Budgets& budgets, const std::function<void()>& after_loading = {}) {
  Outcome outcome;
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  RunEnvironment environment;
  environment.output.capture = &outcome.output;
  std::string errors;
  environment.errors.capture = &errors;
  environment.clock = [] { return 0; };
  environment.descriptor_budget = budgets.descriptors;
  environment.class_batch_budget = budgets.data;
  environment.after_loading = after_loading;
  outcome.status = run_twinex(arguments, environment);
  fs::current_path(previous);
  return outcome;
}

// Five archives whose textures have copies in every other one, and a few
// of their own, of sizes that fill more than one 64-byte piece each.
void write_archives(const TempDir& dir) {
  for (int k = 0; k < 5; ++k) {
    std::vector<TextureSpec> textures;
    for (int shared = 0; shared < 4; ++shared) {
      textures.push_back(make_texture("s" + std::to_string(shared) + "_" + std::to_string(k),
                                      16 * (1 + shared % 2), 16, 100 + static_cast<uint64_t>(shared)));
    }
    textures.push_back(make_texture("own" + std::to_string(k), 32, 32, 200 + static_cast<uint64_t>(k)));
    dir.write_wad(std::string(1, static_cast<char>('a' + k)) + ".wad", make_archive(textures));
  }
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {"*.wad"},
    {"-p", "-a", "*.wad"},
    {"-x", "-s", "*.wad"},
    {"-ua.wad", "b.wad", "c.wad", "d.wad", "e.wad"},
    {"--json", "-a", "-p", "*.wad"},
};

TEST(StepBudgets, SmallBudgetsReportWhatTheRunsOwnDo) {
  TempDir dir;
  write_archives(dir);
  for (const auto& arguments : kOptionSets) {
    std::string command;
    for (const std::string& argument : arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const Outcome own = run_with(dir.path(), arguments, {});
    ASSERT_EQ(own.status, 0) << own.output;
    EXPECT_NE(own.output.find("dentical"), std::string::npos);
    for (const Budgets budgets : {Budgets{1, 0}, Budgets{0, 64}, Budgets{2, 64}}) {
      SCOPED_TRACE(::testing::Message() << budgets.descriptors << " descriptors, " << budgets.data
                                        << " bytes");
      const Outcome small = run_with(dir.path(), arguments, budgets);
      EXPECT_EQ(small.status, own.status);
      EXPECT_EQ(small.output, own.output);
    }
  }
}

// c.wad deleted after loading: the run ends at the first pair that needs
// it, after every line before that pair, whatever the budgets.
TEST(StepBudgets, AnArchiveGoneEndsTheRunAtItsFirstPair) {
  for (const Budgets budgets : {Budgets{}, Budgets{1, 64}}) {
    SCOPED_TRACE(budgets.descriptors);
    TempDir dir;
    write_archives(dir);
    const std::string doomed = dir.file("c.wad");
    const Outcome outcome =
        run_with(dir.path(), {"-s", "*.wad"}, budgets, [&] { fs::remove(doomed); });
    EXPECT_EQ(outcome.status, 1);
    const std::string end = "Error opening file \"" + doomed.substr(doomed.rfind('/') + 1) + "\"!\r\n";
    ASSERT_GE(outcome.output.size(), end.size());
    EXPECT_EQ(outcome.output.substr(outcome.output.size() - end.size()), end) << outcome.output;
    // Every pair of a and b alone came before the first pair with c.
    const std::size_t second_step = outcome.output.find("Checking for duplicate textures (2nd step)");
    ASSERT_NE(second_step, std::string::npos);
    EXPECT_NE(outcome.output.find("Identical: s0_0 / a.wad = s0_1 / b.wad\r\n", second_step),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("c.wad\r\n", second_step), std::string::npos) << outcome.output;
  }
}

// What stands at an archive's path is no longer a file: a device is never
// read as data, so its textures differ from every other, and the run goes
// on.
TEST(StepBudgets, ADeviceInAnArchivesPlaceIsNeverRead) {
  TempDir dir;
  write_archives(dir);
  // All-zero textures in a.wad and z.wad: z.wad replaced by /dev/zero would
  // hold the same bytes if it were read.
  TextureSpec zeros = make_texture("zero_a", 16, 16);
  zeros.mip0.assign(256, 0);
  dir.write_wad("_zeros.wad", make_archive({zeros}));
  zeros.name = "zero_b";
  dir.write_wad("b.wad", make_archive({zeros}));
  const std::string replaced = dir.file("b.wad");
  const Outcome outcome = run_with(dir.path(), {"-s", "*.wad"}, {1, 64}, [&] {
    fs::remove(replaced);
    fs::create_symlink("/dev/zero", replaced);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("Similar:zero_a / _zeros.wad = zero_b / b.wad\r\n"), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Identical: s0_0 / a.wad = s0_2 / c.wad\r\n"), std::string::npos);
  EXPECT_EQ(outcome.output.find(" / b.wad\r\n", outcome.output.find("(2nd step)")), std::string::npos)
      << outcome.output;
  fs::remove(replaced);
}

}  // namespace
}  // namespace twinex::testing
