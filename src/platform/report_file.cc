#include "platform/report_file.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>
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

// Writes blocks past the page cache on a thread of its own, a few queued
// at a time: the caller fills the next room while earlier blocks go out,
// and the thread sleeps only when nothing is queued. After a failure the
// blocks still queued are not written; the first errno value is kept.
class PendingReportFile::DirectWriter {
 public:
  // Starts the thread; throws std::system_error where none can be had.
  explicit DirectWriter(int fd) : fd_(fd), thread_([this] { work(); }) {}
  DirectWriter(const DirectWriter&) = delete;
  DirectWriter& operator=(const DirectWriter&) = delete;
  ~DirectWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // A block of at least `size` bytes for the next room: one written
  // before, or a new one while the caller's room and the queue hold fewer
  // blocks than the queue and a room can; otherwise waits for one.
  Block take(std::size_t size, std::size_t& capacity) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || made_ < kQueued; });
    if (free_.empty()) {
      ++made_;
      lock.unlock();
      capacity = size;
      return Block(static_cast<uint8_t*>(::operator new(size, std::align_val_t{kDirectBlock})));
    }
    Spare spare = std::move(free_.back());
    free_.pop_back();
    lock.unlock();
    if (spare.capacity < size) {
      spare.block.reset(static_cast<uint8_t*>(::operator new(size, std::align_val_t{kDirectBlock})));
      spare.capacity = size;
    }
    capacity = spare.capacity;
    return std::move(spare.block);
  }

  // Queues `length` bytes of `block` for `position`; waits while the
  // queue is full.
  void put(Block block, std::size_t capacity, std::size_t length, int64_t position) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued; });
    queue_.push_back({std::move(block), capacity, length, position});
    lock.unlock();
    changed_.notify_all();
  }

  // Waits until the queue is written; the first errno value, or 0.
  int drain(bool& fell_back) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty(); });
    fell_back = fell_back_;
    return error_;
  }

  int error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  // Blocks queued or being written at most: one being written while the
  // next waits.
  static constexpr std::size_t kQueued = 2;
  struct Job {
    Block block;
    std::size_t capacity;
    std::size_t length;
    int64_t position;
  };
  struct Spare {
    Block block;
    std::size_t capacity;
  };

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // The front stays queued while it is written: a full queue holds the
      // caller back until it is done.
      const std::string_view bytes(reinterpret_cast<const char*>(queue_.front().block.get()),
                                   queue_.front().length);
      const int64_t position = queue_.front().position;
      const bool write = error_ == 0;
      lock.unlock();
      int error = write ? write_whole_at(fd_, position, bytes) : 0;
      bool fell_back = false;
      if (error == EINVAL) {
        // The filesystem wants other blocks: on through the page cache.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
        fell_back = true;
        error = write_whole_at(fd_, position, bytes);
      }
      lock.lock();
      if (error_ == 0) error_ = error;
      fell_back_ = fell_back_ || fell_back;
      free_.push_back({std::move(queue_.front().block), queue_.front().capacity});
      queue_.pop_front();
      changed_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<Spare> free_;
  std::size_t made_ = 0;  // blocks `take` made
  int error_ = 0;
  bool fell_back_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

void PendingReportFile::DirectWriterEnd::operator()(DirectWriter* writer) const { delete writer; }

int PendingReportFile::wait_for_writer() {
  if (writer_ == nullptr) return 0;
  bool fell_back = false;
  const int error = writer_->drain(fell_back);
  if (fell_back) direct_ = false;
  return error;
}

int PendingReportFile::append_room(std::size_t used) {
  if (fd_ < 0 || room_ == nullptr || waiting_ + used > room_size_) return EBADF;
  const std::size_t total = waiting_ + used;
  const int64_t start = end_ - static_cast<int64_t>(waiting_);
  const auto bytes = [&](std::size_t length) {
    return std::string_view(reinterpret_cast<const char*>(room_.get()), length);
  };
  if (direct_ && writer_ == nullptr) {
    try {
      writer_.reset(new DirectWriter(fd_));
    } catch (const std::system_error&) {
      // No thread to be had: the blocks are written here.
    }
  }
  // Past the page cache only whole blocks go; the last part block waits
  // for more bytes at the start of the next room.
  std::size_t whole = direct_ ? total / kDirectBlock * kDirectBlock : total;
  if (writer_ != nullptr && direct_) {
    if (const int error = writer_->error(); error != 0) return error;
    if (whole > 0) {
      uint8_t rest[kDirectBlock];
      std::memcpy(rest, room_.get() + whole, total - whole);
      const std::size_t size = room_size_;
      writer_->put(std::move(room_), size, whole, start);
      room_ = writer_->take(size, room_size_);
      std::memcpy(room_.get(), rest, total - whole);
    }
  } else {
    int error = write_whole_at(fd_, start, bytes(whole));
    if (error == EINVAL && direct_) {
      // The filesystem wants other blocks: on through the page cache.
      set_direct(false);
      direct_ = false;
      whole = total;
      error = write_whole_at(fd_, start, bytes(whole));
    }
    if (error != 0) return error;
    if (whole < total) std::memmove(room_.get(), room_.get() + whole, total - whole);
  }
  waiting_ = total - whole;
  end_ += static_cast<int64_t>(used);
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
  writer_.reset();
  room_.reset();
  room_size_ = 0;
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
  writer_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  room_.reset();
  room_size_ = 0;
  waiting_ = 0;
  direct_ = false;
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
