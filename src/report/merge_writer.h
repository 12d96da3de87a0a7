// The merged archive of --merge: every kept texture once, streamed from the
// input archives to the new file in batches, never the whole collection in
// memory.
//
// Layout: the 12-byte header, the entries back to back from offset 12 in
// the plan's order, then the directory. Each entry is the 40-byte mipmap
// header with the kept name, the four levels as the source holds them and,
// in a WAD3 archive, the colour count, the texture's colours and zeros up
// to a multiple of 4 bytes. Each directory entry gives the position, the
// entry's length as both sizes, the texture type, no compression and the
// name.
#ifndef TWINEX_REPORT_MERGE_WRITER_H_
#define TWINEX_REPORT_MERGE_WRITER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "console/diagnostics.h"
#include "console/standard_error.h"
#include "platform/report_file.h"
#include "report/merge_plan.h"
#include "search/archive_files.h"

namespace twinex {

// The bytes of entries one batch gathers before they are written.
inline constexpr std::size_t kMergeBatchBytes = 8u << 20;

// How the merged archive reaches the device: it is large and not read
// again soon, so past the page cache.
inline constexpr FileWrites kMergeWrites = FileWrites::kDirect;

// The archives a merge written beside the search holds open at most: a
// batch of small archives needs many at once to be read on many threads.
inline constexpr uint32_t kMergeDescriptors = 256;

// Why the plan as laid out cannot be written, or empty: more than
// `max_textures` textures (0: no limit), or an archive of 2 GiB or more.
std::string merge_refusal(const MergePlan& plan, uint32_t max_textures);

// Writes the archive of `plan` into `file`, begun and not yet finished, in
// one pass over the kept textures: each is read as it lies, its header
// checked, and a texture that fails the check is left out (into
// `plan.left_out`). A plan already checked names the textures to write, and
// one that fails now is a failure: its archive changed. Lays out
// `plan.entries` as written. Returns 0, or an errno value with `reason`
// telling why where the system's words would not: a source that no longer
// holds its texture (EIO), or more than `max_textures` textures (0: no
// limit) or 2 GiB (EFBIG). An archive that cannot be opened again ends the
// run through `fail`. The textures of a batch are read and prepared on up
// to `threads` threads, each archive on one; the archive written is the
// same on one thread and many. Once `cancelled` (if given) is set, returns
// ECANCELED before the next batch.
int write_merged_archive(const WadCatalogue& catalogue, MergePlan& plan, ArchiveFiles& files,
                         PendingReportFile& file, uint32_t max_textures, std::string& reason,
                         Diagnostics& diagnostics, std::size_t batch_bytes = kMergeBatchBytes,
                         unsigned threads = 1, const std::atomic<bool>* cancelled = nullptr);

// How a merge beside the search is to be written.
struct MergeSetup {
  std::string path;
  uint32_t max_textures = 0;  // 0: no limit
  std::size_t batch_bytes = kMergeBatchBytes;
  unsigned threads = 1;
  uint32_t descriptor_budget = kMergeDescriptors;
};

// How a merge written beside the search ended: 0 or an errno value, with
// `reason` as `write_merged_archive` gives it; where an archive could not
// be opened again, the message that ended the merge in `failure` (EIO).
struct MergeOutcome {
  int error = 0;
  std::string reason;
  std::string failure;
};

// The merged archive written on a thread of its own while the run goes on,
// from archives it opens on its own descriptors: the file is begun, filled
// and flushed there, and renamed over its target only by `commit`, which
// the caller gives once the run's reports are complete. The plan's kept
// textures must stay as they are until `wait` returns; the merge writes the
// plan's entries and left-out textures alone. Whatever the merge writes to
// the console goes nowhere. A merge cancelled, or gone without `commit`,
// leaves no file behind.
class MergeBeside {
 public:
  // Starts the merge; throws std::system_error where no thread can be had.
  MergeBeside(const WadCatalogue& catalogue, MergePlan& plan, MergeSetup setup);
  MergeBeside(const MergeBeside&) = delete;
  MergeBeside& operator=(const MergeBeside&) = delete;
  // Cancels a merge still going and removes its file.
  ~MergeBeside();

  // Waits for the merge to end.
  const MergeOutcome& wait();
  // Stops the merge at its next batch; `wait` then tells ECANCELED.
  void cancel() { cancelled_ = true; }
  // Renames the flushed file over the target, after `wait` told 0.
  int commit() { return file_.commit(); }

 private:
  void write();

  const WadCatalogue& catalogue_;
  MergePlan& plan_;
  const MergeSetup setup_;
  std::string silenced_;
  std::string silenced_errors_;
  StandardError standard_error_;
  Console console_;
  Diagnostics diagnostics_;
  ArchiveFiles files_;
  PendingReportFile file_;
  MergeOutcome outcome_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace twinex

#endif  // TWINEX_REPORT_MERGE_WRITER_H_
