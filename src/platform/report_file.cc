#include "platform/report_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <system_error>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace twinex {
namespace {

// Writes past the page cache go in whole blocks of this size, from memory
// aligned to it, at positions that are multiples of it: what the devices
// and filesystems that take such writes ask for.
constexpr std::size_t kDirectBlock = 4096;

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

void PendingReportFile::FreeAligned::operator()(uint8_t* block) const {
  ::operator delete(block, std::align_val_t{kDirectBlock});
}

int PendingReportFile::begin(const std::string& given_path, FileWrites writes) {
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
  waiting_ = 0;
  direct_ = false;
  fell_back_ = false;
  // A write past a limit on the size of files must fail (EFBIG) rather
  // than end the process, so that the temporary file is removed again.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const int error = create_temporary(directory_prefix(target_), temporary_, fd_); error != 0) {
    return error;
  }
  // A filesystem without writes past the page cache refuses the flag, and
  // the file is written through it.
  if (writes == FileWrites::kDirect) direct_ = set_direct(true);
  return 0;
}

bool PendingReportFile::set_direct(bool on) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd_, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

int PendingReportFile::append(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (waiting_ == 0 && !direct_) {
    const int error = write_whole_at(fd_, end_, bytes);
    if (error == 0) end_ += static_cast<int64_t>(bytes.size());
    return error;
  }
  uint8_t* place = room(bytes.size());
  if (!bytes.empty()) std::memcpy(place, bytes.data(), bytes.size());
  return append_room(bytes.size());
}

uint8_t* PendingReportFile::room(std::size_t length) {
  if (fd_ < 0) return nullptr;
  const std::size_t needed = waiting_ + length;
  if (needed > room_size_ || room_ == nullptr) {
    const std::size_t size = (needed / kDirectBlock + 1) * kDirectBlock;
    Block larger(static_cast<uint8_t*>(::operator new(size, std::align_val_t{kDirectBlock})));
    if (waiting_ > 0) std::memcpy(larger.get(), room_.get(), waiting_);
    room_ = std::move(larger);
    room_size_ = size;
  }
  return room_.get() + waiting_;
}

void PendingReportFile::write_blocks(const uint8_t* block, std::size_t length, int64_t position) {
  const std::string_view bytes(reinterpret_cast<const char*>(block), length);
  writer_error_ = write_whole_at(fd_, position, bytes);
  if (writer_error_ == EINVAL) {
    // The filesystem wants other blocks: on through the page cache.
    set_direct(false);
    fell_back_ = true;
    writer_error_ = write_whole_at(fd_, position, bytes);
  }
}

int PendingReportFile::wait_for_writer() {
  if (writer_.joinable()) writer_.join();
  if (fell_back_) direct_ = false;
  const int error = writer_error_;
  writer_error_ = 0;
  return error;
}

int PendingReportFile::append_room(std::size_t used) {
  if (fd_ < 0 || room_ == nullptr || waiting_ + used > room_size_) return EBADF;
  const std::size_t total = waiting_ + used;
  const int64_t start = end_ - static_cast<int64_t>(waiting_);
  if (const int error = wait_for_writer(); error != 0) return error;
  if (!direct_) {
    const int error =
        write_whole_at(fd_, start, std::string_view(reinterpret_cast<const char*>(room_.get()), total));
    if (error != 0) return error;
    waiting_ = 0;
    end_ += static_cast<int64_t>(used);
    return 0;
  }
  // Past the page cache only whole blocks go; the last part block waits
  // for more bytes at the start of the other block, which the caller fills
  // next while this one is written.
  const std::size_t whole = total / kDirectBlock * kDirectBlock;
  const std::size_t rest = total - whole;
  if (spare_ == nullptr || spare_size_ < room_size_) {
    spare_.reset(static_cast<uint8_t*>(::operator new(room_size_, std::align_val_t{kDirectBlock})));
    spare_size_ = room_size_;
  }
  if (rest > 0) std::memcpy(spare_.get(), room_.get() + whole, rest);
  std::swap(room_, spare_);
  std::swap(room_size_, spare_size_);
  waiting_ = rest;
  end_ += static_cast<int64_t>(used);
  if (whole == 0) return 0;
  const uint8_t* block = spare_.get();
  try {
    writer_ = std::thread([this, block, whole, start] { write_blocks(block, whole, start); });
  } catch (const std::system_error&) {
    // No thread to be had: the write is done here.
    write_blocks(block, whole, start);
  }
  return 0;
}

int PendingReportFile::write_waiting() {
  if (const int error = wait_for_writer(); error != 0) return error;
  if (waiting_ == 0) return 0;
  // The file's end is no longer on a block: everything after goes through
  // the page cache.
  if (direct_) {
    set_direct(false);
    direct_ = false;
  }
  const int64_t start = end_ - static_cast<int64_t>(waiting_);
  const int error =
      write_whole_at(fd_, start, std::string_view(reinterpret_cast<const char*>(room_.get()), waiting_));
  if (error == 0) waiting_ = 0;
  return error;
}

int PendingReportFile::write_at(int64_t position, std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (const int error = wait_for_writer(); error != 0) return error;
  const int64_t stop = position + static_cast<int64_t>(bytes.size());
  const int64_t waiting_from = end_ - static_cast<int64_t>(waiting_);
  if (waiting_ > 0 && stop > waiting_from) {
    // Bytes that are still waiting are changed where they wait.
    if (position >= waiting_from && stop <= end_) {
      std::memcpy(room_.get() + (position - waiting_from), bytes.data(), bytes.size());
      return 0;
    }
    if (const int error = write_waiting(); error != 0) return error;
  }
  // A few bytes among those written go through the page cache.
  const bool direct = direct_;
  if (direct) set_direct(false);
  const int error = write_whole_at(fd_, position, bytes);
  if (direct && !set_direct(true)) direct_ = false;
  if (error == 0 && stop > end_) end_ = stop;
  return error;
}

int PendingReportFile::finish() {
  if (fd_ < 0) return EBADF;
  if (const int error = write_waiting(); error != 0) return error;
  room_.reset();
  room_size_ = 0;
  spare_.reset();
  spare_size_ = 0;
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
  wait_for_writer();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  room_.reset();
  room_size_ = 0;
  spare_.reset();
  spare_size_ = 0;
  waiting_ = 0;
  direct_ = false;
  fell_back_ = false;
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
