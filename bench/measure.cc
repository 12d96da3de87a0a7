// Runs a command several times and prints the median wall time in seconds
// and the largest peak resident memory in KiB of its runs:
//   twinex-bench-measure RUNS COMMAND [ARG...]   (output of the command is discarded)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> walls;
  long peak_kib = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    walls.push_back(std::chrono::duration<double>(end - start).count());
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  std::sort(walls.begin(), walls.end());
  std::printf("%.4f %ld\n", walls[walls.size() / 2], peak_kib);
  return 0;
}
