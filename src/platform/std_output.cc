#include "platform/std_output.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

namespace twinex {

bool output_is_terminal(int fd) { return isatty(fd) == 1; }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      // A descriptor left in non-blocking mode by whoever handed it over:
      // wait until it takes more, as a blocking one would.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
  // glibc raises its threshold for mapping blocks of their own after the
  // first large free; a fixed threshold keeps every block of 1 MiB or more
  // in a mapping of its own, unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace twinex
