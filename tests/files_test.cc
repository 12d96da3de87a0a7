// Files read at positions, whole and through windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/test_helpers.h"

namespace twinex {
namespace {

// Reads `length` bytes at `position` and returns what came.
std::string read(File& file, int64_t position, std::size_t length) {
  std::string bytes(length, '\0');
  bytes.resize(file.read_at(position, bytes.data(), length));
  return bytes;
}

// A window shows its part of the file as a file of its own: positions from
// its start, its length as the size, nothing of the bytes around it; windows
// nest, one past the end ends there, and the whole file comes back.
TEST(FileWindow, ReadsStayInside) {
  const testing::TempDir dir;
  const std::string text = "0123456789abcdefghij";
  const std::string path = dir.write_bytes("f", std::vector<uint8_t>(text.begin(), text.end()));
  File file;
  ASSERT_EQ(open_read_only(path, file), 0);
  EXPECT_EQ(read(file, 18, 5), "ij");

  file.set_window(5, 10);  // "56789abcde"
  EXPECT_EQ(file.size(), 10);
  EXPECT_EQ(file.window_offset(), 5);
  EXPECT_EQ(read(file, 0, 4), "5678");
  EXPECT_EQ(read(file, 8, 5), "de");  // not "defgh": the window ends at "e"
  EXPECT_EQ(read(file, 10, 1), "");
  EXPECT_EQ(read(file, -1, 2), "");

  file.set_window(2, 100);  // nested: "789abcde", cut at the outer end
  EXPECT_EQ(file.size(), 8);
  EXPECT_EQ(file.window_offset(), 7);
  EXPECT_EQ(read(file, 0, 20), "789abcde");

  file.reset_window();
  EXPECT_EQ(file.size(), 20);
  EXPECT_EQ(read(file, 0, 3), "012");

  file.set_window(30, 4);  // past the end: an empty window at the end
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(read(file, 0, 4), "");
}

}  // namespace
}  // namespace twinex
