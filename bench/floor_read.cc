// Floor 1: reads every byte of the named files once, in large sequential reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char> buffer(1 << 20);
  unsigned long long total = 0;
  for (int k = 1; k < argc; ++k) {
    const int fd = open(argv[k], O_RDONLY);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<unsigned long long>(got);
    close(fd);
  }
  std::printf("%llu\n", total);
  return 0;
}
