// The report file a user names: written whole or not at all.
//
// The contents go to a new file in the target's directory, created for this
// write alone (mode 0644 less the umask, as a file made by hand), and are
// renamed over the target only when every byte is written and flushed to
// the device. On any failure (a file-size limit, a full disk, no
// permission) the new file is removed and the target stays as it was.
#ifndef TWINEX_PLATFORM_REPORT_FILE_H_
#define TWINEX_PLATFORM_REPORT_FILE_H_

#include <string>
#include <string_view>

namespace twinex {

// Writes `contents` to `path` as described above. A link to a file is
// followed: the file it names is replaced and the link stays. A target that
// is a directory (or a name ending in "/") is refused with EISDIR, an empty
// name with ENOENT. Returns 0 or the errno value of the step that failed.
int write_report_file(const std::string& path, std::string_view contents);

}  // namespace twinex

#endif  // TWINEX_PLATFORM_REPORT_FILE_H_
