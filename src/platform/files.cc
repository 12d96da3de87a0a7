/*
 * Opens ordinary files read-only and reads them by position, and helps a process hold many of them
 * open at once. A successful open fills in the descriptor, size and identity; reads then add the
 * window's offset to the caller's position and go straight to pread, so no file position is shared
 * between them. Narrowing or resetting the window changes only the bookkeeping in the object, not
 * the descriptor. The descriptor has one owner at a time, and -1 marks an object that holds none.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace twinex {

// The source is left with -1, so its destructor closes nothing and its reads return 0.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      whole_size_(other.whole_size_),
      window_offset_(other.window_offset_),
      windowed_(other.windowed_),
      identity_(other.identity_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    whole_size_ = other.whole_size_;
    window_offset_ = other.window_offset_;
    windowed_ = other.windowed_;
    identity_ = other.identity_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t File::read_at(int64_t position, void* destination,
                          std::size_t length) {
  if (length == 0) return 0;
  if (fd_ < 0 || position < 0) return 0;
  // A window ends where it ends, whatever lies behind it in the file.
  std::size_t asked = length;
  // Only a window clips the request: after set_window(100, 50), reading 20 bytes at 40 has room
  // for 10 and reads them at file offset 140. Without a window the end is found by pread itself,
  // not taken from `size_`.
  if (windowed_) {
    const int64_t room = position < size_ ? size_ - position : 0;
    if (static_cast<uint64_t>(room) < asked) asked = static_cast<std::size_t>(room);
  }
  auto* out = static_cast<char*>(destination);
  std::size_t delivered = 0;
  while (delivered < asked) {
    const ssize_t got = ::pread(fd_, out + delivered, asked - delivered,
                                static_cast<off_t>(window_offset_ + position) +
                                    static_cast<off_t>(delivered));
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; bytes already delivered still count.
    if (got <= 0) break;
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

void File::set_window(int64_t offset, int64_t length) {
  // `start` is clamped against the current view before `size_` changes, which keeps the next
  // clamp's upper bound from going negative. In a 1000-byte file, (100, 500) and then (450, 100)
  // give offset 550 and size 50.
  const int64_t start = std::clamp<int64_t>(offset, 0, size_);
  window_offset_ += start;
  size_ = std::clamp<int64_t>(length, 0, size_ - start);
  windowed_ = true;
}

void File::reset_window() {
  window_offset_ = 0;
  size_ = whole_size_;
  windowed_ = false;
}

std::size_t File::read_at_zero_filled(int64_t position, void* destination,
                                      std::size_t length) {
  const std::size_t delivered = read_at(position, destination, length);
  if (delivered < length) {
    std::memset(static_cast<char*>(destination) + delivered, 0,
                length - delivered);
  }
  return delivered;
}

namespace {

int open_descriptor(const std::string& path) {
  int fd;
  do {
    // Should a FIFO or terminal take the path's place after the caller's check, O_NONBLOCK keeps
    // the open from hanging and O_NOCTTY keeps the terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_read_only(const std::string& path, File& file) {
  // Closes whatever `file` held and clears its window, so every failure below leaves it closed.
  file = File();
  // Opening alone can act on a device (a tape rewinds, a serial line comes
  // up), so what is not an ordinary file is refused before it is opened;
  // the check after the open catches a swap in between.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return errno;
  if (!S_ISREG(before.st_mode)) return S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
  const int fd = open_descriptor(path);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  file.fd_ = fd;
  file.size_ = static_cast<int64_t>(info.st_size);
  file.whole_size_ = file.size_;
  file.identity_ = {static_cast<uint64_t>(info.st_dev),
                    static_cast<uint64_t>(info.st_ino)};
  return 0;
}

int reopen_ordinary_file(const std::string& path, File& file) {
  const int error = open_read_only(path, file);
  // errno values are positive, so the negative constant cannot be mistaken for one.
  if (error == EISDIR || error == EINVAL) return kNotOrdinaryFile;
  return error;
}

uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, `limit` still holds the old soft limit, which is returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

void make_room_for_descriptors(uint32_t count) {
  // A copy of any open descriptor at or above the number wanted makes the
  // table grow to hold it, once, and is closed at once.
  const int wanted = static_cast<int>(std::min<uint32_t>(count, 1u << 20));
  for (const int open_one : {2, 1, 0}) {
    const int copy = ::fcntl(open_one, F_DUPFD_CLOEXEC, wanted);
    if (copy >= 0) {
      ::close(copy);
      return;
    }
    // EBADF means this stream is closed, so the next is tried; another error, such as EINVAL for a
    // number past the limit, would meet them all.
    if (errno != EBADF) return;
  }
}

bool look_up_identity(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  identity = {static_cast<uint64_t>(info.st_dev),
              static_cast<uint64_t>(info.st_ino)};
  return true;
}

}  // namespace twinex
