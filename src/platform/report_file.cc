#include "platform/report_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace twinex {
namespace {

// The directory part of `path` with its "/", or "" for the current one.
std::string directory_prefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a new file beside the target, under a name no other file has
// (O_EXCL): the process number and the clock, and a taken name moves on to
// the next number.
int create_temporary(const std::string& directory, std::string& temporary, int& fd) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string stem = directory + ".twinex-" + std::to_string(::getpid()) + "-" +
                           std::to_string(now.tv_nsec) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = stem + std::to_string(attempt) + ".tmp";
    do {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int write_whole(int fd, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t put = ::write(fd, contents.data() + written, contents.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    written += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace

int write_report_file(const std::string& given_path, std::string_view contents) {
  if (given_path.empty()) return ENOENT;
  if (given_path.back() == '/') return EISDIR;
  struct stat target {};
  if (::stat(given_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return EISDIR;

  // A link to a file is followed, so that the file it names gets the page
  // and the link stays; the temporary file goes beside that file.
  std::string path = given_path;
  struct stat link {};
  if (::lstat(given_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(given_path.c_str(), nullptr)) {
      path = resolved;
      std::free(resolved);
    }
  }

  std::string temporary;
  int fd = -1;
  if (const int error = create_temporary(directory_prefix(path), temporary, fd); error != 0) {
    return error;
  }
  int error = write_whole(fd, contents);
  // A full disk may show only when the data reaches the device.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace twinex
