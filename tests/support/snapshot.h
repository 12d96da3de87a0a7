// What a run must leave as it was: every regular file below a directory
// with its size, modification time and bytes (all of them up to 1 MiB, of a
// larger, often sparse, file the first and last 64 KiB).
#ifndef TWINEX_TESTS_SUPPORT_SNAPSHOT_H_
#define TWINEX_TESTS_SUPPORT_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <string>

namespace twinex::testing {

struct FileState {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  std::string head;  // every byte, or the first 64 KiB of a larger file
  std::string tail;  // the last 64 KiB of a file over 1 MiB
  bool operator==(const FileState&) const = default;
};

// Path of each regular file (links are not followed) to its state.
using FileSnapshot = std::map<std::string, FileState>;

FileSnapshot snapshot_files(const std::string& root);

// A directory made by TempDir, or one inside it: the only ones whose files
// a run is checked against.
bool is_test_directory(const std::string& path);

// A test failure for every file below `root` that was created, removed or
// changed since `before` was taken.
void expect_files_unchanged(const FileSnapshot& before, const std::string& root);

}  // namespace twinex::testing

#endif  // TWINEX_TESTS_SUPPORT_SNAPSHOT_H_
