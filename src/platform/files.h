// Archive files, opened for reading only.
//
// A `File` owns one descriptor and closes it when it goes. Reads are
// positioned reads: they never depend on an earlier seek, and a read whose
// position cannot be reached (negative), that fails or that meets the end
// of the file (or of the window) delivers fewer bytes than asked, which its
// caller sees in the count it returns.
#ifndef TWINEX_PLATFORM_FILES_H_
#define TWINEX_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace twinex {

// Device and inode of a file: two names of one file have equal identities.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  // The bytes that can be read: the file's size, or the window's.
  int64_t size() const { return size_; }
  // Where the window starts in the whole file (0 without a window).
  int64_t window_offset() const { return window_offset_; }
  FileIdentity identity() const { return identity_; }

  // Reads up to `length` bytes at `position` into `destination` and returns
  // how many came.
  std::size_t read_at(int64_t position, void* destination, std::size_t length);

  // As read_at, and fills the part that was not delivered with zeros.
  std::size_t read_at_zero_filled(int64_t position, void* destination,
                                  std::size_t length);

  // Narrows the file to `length` bytes from `offset` of the part seen now
  // (windows nest): positions count from the window's start, `size` is
  // its length, and no read delivers a byte outside it. A window that
  // reaches past the end of the file ends there. Archives stored inside
  // another file (a member of a container, the texture lump of a map) are
  // read through a window, in place.
  void set_window(int64_t offset, int64_t length);
  // Back to the whole file.
  void reset_window();

 private:
  friend int open_read_only(const std::string& path, File& file);
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t whole_size_ = 0;
  int64_t window_offset_ = 0;
  bool windowed_ = false;
  FileIdentity identity_{};
};

// Opens `path` for reading only. Only an ordinary file (a regular file or a
// link to one) opens; a directory, FIFO, device or socket is refused without
// being opened or read, and a FIFO never blocks. Returns 0 or an errno value.
int open_read_only(const std::string& path, File& file);

// What `reopen_ordinary_file` returns when something else than an ordinary
// file stands at the path now: it is left unopened.
inline constexpr int kNotOrdinaryFile = -1;

// Opens `path` again for reading only, when it is still an ordinary file
// (a regular file or a link to one); a directory, FIFO or device put there
// is never opened. Returns 0, kNotOrdinaryFile, or an errno value.
int reopen_ordinary_file(const std::string& path, File& file);

// Raises the soft limit of open descriptors to the hard limit where it can
// and returns the soft limit now in force.
uint64_t raise_descriptor_limit();

// Grows the process's table of descriptors to hold descriptors numbered
// up to `count`, before threads open many together: the system grows a
// table that several threads share only after every core has passed a
// point where none can be reading it, a wait of milliseconds at each
// growth. Does nothing where the table cannot be grown so (no standard
// stream open, or `count` past the process's limit).
void make_room_for_descriptors(uint32_t count);

// Looks up `path` (following links). Returns false when it cannot be found.
bool look_up_identity(const std::string& path, FileIdentity& identity);

}  // namespace twinex

#endif  // TWINEX_PLATFORM_FILES_H_
