#include "platform/report_file.h"

#include <cerrno>
#include <csignal>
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

int write_whole_at(int fd, int64_t position, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t put = ::pwrite(fd, contents.data() + written, contents.size() - written,
                                 static_cast<off_t>(position + static_cast<int64_t>(written)));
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

int PendingReportFile::begin(const std::string& given_path) {
  if (given_path.empty()) return ENOENT;
  if (given_path.back() == '/') return EISDIR;
  struct stat target {};
  if (::stat(given_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return EISDIR;

  // A link to a file is followed, so that the file it names gets the report
  // and the link stays; the temporary file goes beside that file.
  target_ = given_path;
  struct stat link {};
  if (::lstat(given_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* resolved = ::realpath(given_path.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  end_ = 0;
  // A write past a limit on the size of files must fail (EFBIG) rather
  // than end the process, so that the temporary file is removed again.
  std::signal(SIGXFSZ, SIG_IGN);
  return create_temporary(directory_prefix(target_), temporary_, fd_);
}

int PendingReportFile::append(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  const int error = write_whole_at(fd_, end_, bytes);
  if (error == 0) end_ += static_cast<int64_t>(bytes.size());
  return error;
}

int PendingReportFile::write_at(int64_t position, std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  const int error = write_whole_at(fd_, position, bytes);
  if (error == 0 && position + static_cast<int64_t>(bytes.size()) > end_) {
    end_ = position + static_cast<int64_t>(bytes.size());
  }
  return error;
}

int PendingReportFile::finish() {
  if (fd_ < 0) return EBADF;
  // A full disk may show only when the data reaches the device.
  int error = ::fsync(fd_) != 0 ? errno : 0;
  if (::close(fd_) != 0 && error == 0 && errno != EINTR) error = errno;
  fd_ = -1;
  return error;
}

int PendingReportFile::commit() {
  if (fd_ >= 0 || temporary_.empty()) return EBADF;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
  temporary_.clear();
  return 0;
}

void PendingReportFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

int write_report_file(const std::string& path, std::string_view contents) {
  PendingReportFile file;
  int error = file.begin(path);
  if (error == 0) error = file.append(contents);
  if (error == 0) error = file.finish();
  if (error == 0) error = file.commit();
  return error;
}

}  // namespace twinex
