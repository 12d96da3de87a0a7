// The time to write a merged archive once: copies FILE to COPY the way the
// merge writes its archive (a temporary file beside COPY, filled through the
// file's room in the merge's batches, flushed to the device and renamed
// over COPY), RUNS times, and prints the median seconds. FILE is read into
// memory first and the filling of each batch is not timed, so the figure is
// the writing alone.
//   twinex-bench-write-copy RUNS FILE COPY
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/report_file.h"
#include "report/merge_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RUNS FILE COPY\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    twinex::PendingReportFile file;
    Clock::duration spent{};
    Clock::time_point start = Clock::now();
    int error = file.begin(argv[3], twinex::kMergeWrites);
    spent += Clock::now() - start;
    for (std::size_t at = 0; error == 0 && at < bytes.size(); at += twinex::kMergeBatchBytes) {
      const std::size_t length = std::min(twinex::kMergeBatchBytes, bytes.size() - at);
      std::memcpy(file.room(length), bytes.data() + at, length);
      start = Clock::now();
      error = file.append_room(length);
      spent += Clock::now() - start;
    }
    start = Clock::now();
    if (error == 0) error = file.finish();
    if (error == 0) error = file.commit();
    spent += Clock::now() - start;
    if (error != 0) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[3], std::strerror(error));
      return 1;
    }
    times.push_back(seconds(spent));
  }
  std::sort(times.begin(), times.end());
  std::printf("%.4f\n", times[times.size() / 2]);
  return 0;
}
