// The report files a user names: written whole or not at all.
//
// The contents go to a new file in the target's directory, created for this
// write alone (mode 0644 less the umask, as a file made by hand), and are
// renamed over the target only when every byte is written and flushed to
// the device. On any failure (a file-size limit, a full disk, no
// permission) the new file is removed and the target stays as it was.
#ifndef TWINEX_PLATFORM_REPORT_FILE_H_
#define TWINEX_PLATFORM_REPORT_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace twinex {

// Writes `contents` to `path` as described above. A link to a file is
// followed: the file it names is replaced and the link stays. A target that
// is a directory (or a name ending in "/") is refused with EISDIR, an empty
// name with ENOENT. Returns 0 or the errno value of the step that failed.
int write_report_file(const std::string& path, std::string_view contents);

// A report file written piece by piece: `begin` makes the temporary file,
// `append` and `write_at` fill it, `finish` flushes and closes it, and
// `commit` renames it over the target. Until `commit` succeeds the target
// is untouched; the temporary file is removed by `discard` or when the
// object goes, so that no run leaves one behind. Every call returns 0 or an
// errno value; after a failure only `discard` is of use.
class PendingReportFile {
 public:
  PendingReportFile() = default;
  PendingReportFile(const PendingReportFile&) = delete;
  PendingReportFile& operator=(const PendingReportFile&) = delete;
  ~PendingReportFile() { discard(); }

  // Refuses targets as write_report_file does and creates the temporary
  // file beside the file the target names.
  int begin(const std::string& path);
  // Writes `bytes` after the bytes written so far.
  int append(std::string_view bytes);
  // Writes `bytes` at `position`, leaving the end where it is when they
  // lie before it.
  int write_at(int64_t position, std::string_view bytes);
  int finish();
  int commit();
  void discard();

  int64_t written() const { return end_; }

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int64_t end_ = 0;
};

}  // namespace twinex

#endif  // TWINEX_PLATFORM_REPORT_FILE_H_
