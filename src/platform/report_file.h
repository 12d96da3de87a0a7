// The report files a user names: written whole or not at all.
//
// The contents go to a new file in the target's directory, created for this
// write alone (mode 0644 less the umask, as a file made by hand), and are
// renamed over the target only when every byte is written and flushed to
// the device. On any failure (a file-size limit, a full disk, no
// permission) the new file is removed and the target stays as it was.
#ifndef TWINEX_PLATFORM_REPORT_FILE_H_
#define TWINEX_PLATFORM_REPORT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace twinex {

// Writes `contents` to `path` as described above. A link to a file is
// followed: the file it names is replaced and the link stays. A target that
// is a directory (or a name ending in "/") is refused with EISDIR, an empty
// name with ENOENT. Returns 0 or the errno value of the step that failed.
int write_report_file(const std::string& path, std::string_view contents);

// How a report file's bytes reach the device.
enum class FileWrites : uint8_t {
  // Through the page cache, flushed at `finish`.
  kBuffered,
  // Where the filesystem allows, the bytes given to `append_room` go
  // straight to the device in whole blocks, past the page cache: a large
  // file then costs no pages of memory to be made, filled and flushed.
  // Each such write goes on while the caller fills the next room, and a
  // failure shows at the next call. Everything else (the last part block,
  // `write_at`) goes through the page cache, as does every write where
  // the filesystem refuses.
  kDirect,
};

// A report file written piece by piece: `begin` makes the temporary file,
// `append`, `append_room` and `write_at` fill it, `finish` flushes and
// closes it, and `commit` renames it over the target. Until `commit`
// succeeds the target is untouched; the temporary file is removed by
// `discard` or when the object goes, so that no run leaves one behind.
// Every call returns 0 or an errno value; after a failure only `discard` is
// of use.
class PendingReportFile {
 public:
  PendingReportFile() = default;
  PendingReportFile(const PendingReportFile&) = delete;
  PendingReportFile& operator=(const PendingReportFile&) = delete;
  ~PendingReportFile() { discard(); }

  // Refuses targets as write_report_file does and creates the temporary
  // file beside the file the target names.
  int begin(const std::string& path, FileWrites writes = FileWrites::kBuffered);
  // Writes `bytes` after the bytes written so far.
  int append(std::string_view bytes);
  // Room for `length` bytes to follow the bytes written so far, for a
  // caller that builds them in place; it stays valid until the next call.
  // Returns null before `begin` or after `finish`.
  uint8_t* room(std::size_t length);
  // Writes the first `used` bytes of the room after the bytes written so
  // far (`used` at most the room's length).
  int append_room(std::size_t used);
  // Writes `bytes` at `position`, leaving the end where it is when they
  // lie before it.
  int write_at(int64_t position, std::string_view bytes);
  int finish();
  int commit();
  void discard();

  int64_t written() const { return end_; }

 private:
  struct FreeAligned {
    void operator()(uint8_t* block) const;
  };

  using Block = std::unique_ptr<uint8_t[], FreeAligned>;
  class DirectWriter;
  struct DirectWriterEnd {
    void operator()(DirectWriter* writer) const;
  };

  // Writes the bytes waiting in the room's first part block.
  int write_waiting();
  // Waits until every block handed to the writer is written; the first
  // errno value of those writes, or 0.
  int wait_for_writer();
  // Turns writes past the page cache on or off; false where the file
  // refuses.
  bool set_direct(bool on);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int64_t end_ = 0;
  bool direct_ = false;
  // The room: its first `waiting_` bytes are the last part block of the
  // file, not yet written, which begins at `end_ - waiting_`.
  Block room_;
  std::size_t room_size_ = 0;
  std::size_t waiting_ = 0;
  // Writes the blocks past the page cache, on a thread of its own.
  std::unique_ptr<DirectWriter, DirectWriterEnd> writer_;
};

}  // namespace twinex

#endif  // TWINEX_PLATFORM_REPORT_FILE_H_
