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

#include <cstddef>
#include <string>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "platform/report_file.h"
#include "report/merge_plan.h"
#include "search/archive_files.h"

namespace twinex {

// The bytes of entries one batch gathers before they are written.
inline constexpr std::size_t kMergeBatchBytes = 8u << 20;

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
// same on one thread and many.
int write_merged_archive(const WadCatalogue& catalogue, MergePlan& plan, ArchiveFiles& files,
                         PendingReportFile& file, uint32_t max_textures, std::string& reason,
                         Diagnostics& diagnostics, std::size_t batch_bytes = kMergeBatchBytes,
                         unsigned threads = 1);

}  // namespace twinex

#endif  // TWINEX_REPORT_MERGE_WRITER_H_
