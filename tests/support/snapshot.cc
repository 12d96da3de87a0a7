/*
 * Records the size, modification time and content of the regular files below a root, and later
 * compares a fresh record with it. A test takes `snapshot_files` before the run and passes the
 * result to `expect_files_unchanged` afterwards, which adds a non-fatal failure for each file
 * removed, changed or created.
 */
#include "support/snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace twinex::testing {
namespace {

constexpr std::uintmax_t kWholeFileLimit = 1u << 20;
constexpr std::size_t kPart = 64 * 1024;

std::string read_part(std::ifstream& in, std::uintmax_t at, std::size_t length) {
  std::string bytes(length, '\0');
  // An earlier failed or short read leaves the stream in a failed state, in which the seek would
  // do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // Cuts the buffer to what was really read, so a file that did not open gives an empty string and
  // not zero bytes.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace

FileSnapshot snapshot_files(const std::string& root) {
  namespace fs = std::filesystem;
  FileSnapshot files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                           error), end;
       !error && it != end; it.increment(error)) {
    // Links are tested first, because `is_regular_file` follows them to their target.
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    FileState state;
    state.size = static_cast<std::uintmax_t>(info.st_size);
    state.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // A file this test cannot read keeps empty bytes, before and after.
    std::ifstream in(it->path(), std::ios::binary);
    if (state.size <= kWholeFileLimit) {
      state.head = read_part(in, 0, static_cast<std::size_t>(state.size));
    } else {
      state.head = read_part(in, 0, kPart);
      // Beyond 1 MiB the first and last 64 KiB are read; the middle is represented by size and
      // time alone.
      state.tail = read_part(in, state.size - kPart, kPart);
    }
    files[it->path().string()] = std::move(state);
  }
  return files;
}

bool is_test_directory(const std::string& path) {
  // The leading slash ties the match to the start of a path component.
  return path.find("/twinex-test-") != std::string::npos;
}

void expect_files_unchanged(const FileSnapshot& before, const std::string& root) {
  const FileSnapshot after = snapshot_files(root);
  for (const auto& [path, state] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      ADD_FAILURE() << "the run removed " << path;
    } else if (!(found->second == state)) {
      ADD_FAILURE() << "the run changed " << path;
    }
  }
  // The first loop covers the paths known before, so this one looks just for new ones.
  for (const auto& [path, state] : after) {
    if (before.find(path) == before.end()) ADD_FAILURE() << "the run created " << path;
  }
}

}  // namespace twinex::testing
