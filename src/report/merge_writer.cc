#include "report/merge_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// Archives stop short of 2 GiB: every offset of the format is a signed
// 32-bit number.
constexpr int64_t kMaxArchiveBytes = int64_t{1} << 31;

// Below this many candidates their lengths are worked out on one thread.
constexpr std::size_t kParallelTextures = 1u << 14;

void put_fixed32(uint8_t* out, int64_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(bits >> (8 * k));
}

// Stored names are zero-filled to the field's size, as the format writes
// them.
void put_name(uint8_t* out, const TextureName& name) {
  static_assert(sizeof name.text == kTextureNameFieldSize);
  std::memcpy(out, name.text, kTextureNameFieldSize);
}

std::string_view as_text(const std::vector<uint8_t>& bytes, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), length);
}

// The bytes a texture takes in its archive as the merge reads it: the
// header and the four levels.
int64_t source_length(const WadCatalogue& catalogue, TextureRef texture) {
  return kLevel0Offset + mip_levels_bytes(catalogue.location(texture));
}

// Completes the entry of `texture` at `out`, whose levels are in place
// behind the header: the header with its name and, for WAD3, the colour
// count, the texture's colours and zeros up to `length`.
void complete_entry(const WadCatalogue& catalogue, TextureRef texture, bool wad3, int64_t length,
                    uint8_t* out) {
  const TextureLocation& location = catalogue.location(texture);
  put_name(out, catalogue.name(texture));
  const int64_t pixels = static_cast<int64_t>(location.width) * location.height;
  put_fixed32(out + kMipmapFieldsOffset, location.width);
  put_fixed32(out + kMipmapFieldsOffset + 4, location.height);
  int64_t offset = kLevel0Offset;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    put_fixed32(out + kMipmapFieldsOffset + 8 + 4 * level, offset);
    offset += pixels / kMipLevelDivisor[level];
  }
  if (!wad3) return;
  uint8_t* palette = out + offset;
  palette[0] = static_cast<uint8_t>(kOwnPaletteColours & 0xFF);
  palette[1] = static_cast<uint8_t>(kOwnPaletteColours >> 8);
  std::memcpy(palette + kOwnPaletteCountSize, catalogue.palette_of(texture).rgb.data(),
              kPaletteBytes);
  const int64_t used = offset + static_cast<int64_t>(kOwnPaletteSize);
  std::memset(out + used, 0, static_cast<std::size_t>(length - used));
}

// One archive's textures of a batch, in file order: positions [begin, end)
// of the batch's order, and the archive's open file (null: not read).
struct ArchiveRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  uint32_t wad = 0;
  bool wanted = false;  // some texture of the run can be merged
  File* file = nullptr;
};

// What one thread needs to prepare a run.
struct RunScratch {
  std::vector<MergeRead> pieces;
  std::vector<uint32_t> places;
  std::vector<uint8_t> block;
};

// Reads the textures of `run` as they lie (header and levels) to their
// places in `room`, nearby textures in one read, checks each header and
// completes each entry in place; sets ready[k] for every texture k of the
// batch (numbered from `first` in `sources`) that is complete. A texture
// of no length in `lengths` is not read.
void prepare_run(const WadCatalogue& catalogue, const std::vector<TextureRef>& sources,
                 std::size_t first, const std::vector<uint32_t>& order,
                 const std::vector<uint32_t>& lengths, const std::vector<std::size_t>& offset,
                 uint8_t* room, bool wad3, const ArchiveRun& run, RunScratch& scratch,
                 std::vector<uint8_t>& ready) {
  scratch.pieces.clear();
  scratch.places.clear();
  for (std::size_t p = run.begin; p < run.end; ++p) {
    const uint32_t k = order[p];
    const uint32_t length = lengths[first + k];
    if (length == 0) continue;
    const TextureRef texture = sources[first + k];
    scratch.pieces.push_back({catalogue.location(texture).file_offset,
                              static_cast<uint32_t>(source_length(catalogue, texture)), length,
                              room + offset[k], false});
    scratch.places.push_back(k);
  }
  if (run.file != nullptr) read_pieces(*run.file, scratch.pieces, scratch.block);
  const bool own_palette = kind_has_own_palettes(catalogue.archive(run.wad).kind);
  for (std::size_t q = 0; q < scratch.pieces.size(); ++q) {
    const MergeRead& piece = scratch.pieces[q];
    const uint32_t k = scratch.places[q];
    const TextureRef texture = sources[first + k];
    if (!piece.done || !header_is_clean(piece.out, catalogue.location(texture), own_palette)) continue;
    complete_entry(catalogue, texture, wad3, piece.span, piece.out);
    ready[k] = 1;
  }
}

}  // namespace

std::string merge_refusal(const MergePlan& plan, uint32_t max_textures) {
  if (max_textures != 0 && plan.entries.size() > max_textures) {
    return "it would hold more than " + std::to_string(max_textures) +
           " textures (--no-limits lifts the limit)";
  }
  if (plan.file_size >= kMaxArchiveBytes) return "it would reach 2 GiB";
  return std::string();
}

int write_merged_archive(const WadCatalogue& catalogue, MergePlan& plan, ArchiveFiles& files,
                         PendingReportFile& file, uint32_t max_textures, std::string& reason,
                         Diagnostics& diagnostics, std::size_t batch_bytes, unsigned threads,
                         const std::atomic<bool>* cancelled) {
  // A checked plan names the textures to write; otherwise every kept one
  // is a candidate, and its header decides.
  const bool checked = plan.checked;
  std::vector<TextureRef> checked_sources;
  if (checked) {
    checked_sources.reserve(plan.entries.size());
    for (const MergeEntry& entry : plan.entries) checked_sources.push_back(entry.source);
  }
  const std::vector<TextureRef>& sources = checked ? checked_sources : plan.kept;
  std::vector<MergeEntry> entries;
  entries.reserve(sources.size());
  std::vector<TextureRef> left_out;

  // The bytes of each candidate in the new archive, 0 for one that cannot
  // be merged, worked out on every thread.
  WorkerPool pool(threads);
  std::vector<uint32_t> lengths(sources.size());
  const std::size_t parts =
      pool.threads() > 1 && sources.size() >= kParallelTextures ? 4 * std::size_t{pool.threads()} : 1;
  pool.run(parts, [&](unsigned, std::size_t part) {
    const std::size_t step = (sources.size() + parts - 1) / parts;
    const std::size_t stop = std::min(sources.size(), (part + 1) * step);
    for (std::size_t k = std::min(sources.size(), part * step); k < stop; ++k) {
      lengths[k] = can_merge(catalogue, sources[k], plan.wad3)
                       ? static_cast<uint32_t>(merged_texture_length(catalogue.location(sources[k]), plan.wad3))
                       : 0;
    }
  });

  // The header's counts are known at the end: room for it first.
  std::vector<uint8_t> header(kWad2HeaderSize, 0);
  if (const int error = file.append(as_text(header, kWad2HeaderSize)); error != 0) return error;
  int64_t position = static_cast<int64_t>(kWad2HeaderSize);

  std::vector<RunScratch> scratch(pool.threads());
  std::vector<std::size_t> offset;
  std::vector<TextureRef> batch;
  std::vector<ArchiveRun> runs;
  std::vector<uint8_t> ready;
  for (std::size_t begin = 0; begin < sources.size();) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return ECANCELED;
    // A batch of consecutive candidates, at least one, of at most
    // `batch_bytes` in the new archive. Each is read straight to its place
    // in the file's room, its header where the new header goes.
    offset.clear();
    std::size_t bytes = 0;
    std::size_t end = begin;
    for (; end < sources.size(); ++end) {
      const std::size_t length = lengths[end];
      if (end > begin && bytes + length > batch_bytes) break;
      offset.push_back(bytes);
      bytes += length;
    }
    uint8_t* room = file.room(bytes);
    if (room == nullptr) return EBADF;

    // Archive by archive in file order, each archive on one thread where
    // the descriptors allow every archive of the batch open at once.
    batch.assign(sources.begin() + static_cast<std::ptrdiff_t>(begin),
                 sources.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<uint32_t> order = file_order(catalogue, batch);
    runs.clear();
    for (std::size_t p = 0; p < order.size();) {
      ArchiveRun run;
      run.begin = p;
      run.wad = batch[order[p]].wad;
      for (; p < order.size() && batch[order[p]].wad == run.wad; ++p) {
        run.wanted = run.wanted || lengths[begin + order[p]] != 0;
      }
      run.end = p;
      runs.push_back(run);
    }
    ready.assign(end - begin, 0);
    if (pool.threads() > 1 && runs.size() > 1 && runs.size() <= files.budget()) {
      for (ArchiveRun& run : runs) {
        if (run.wanted) files.require(run.wad, diagnostics);
      }
      for (ArchiveRun& run : runs) {
        if (run.wanted) run.file = files.file(run.wad);
      }
      pool.run(runs.size(), [&](unsigned worker, std::size_t r) {
        prepare_run(catalogue, sources, begin, order, lengths, offset, room, plan.wad3, runs[r],
                    scratch[worker], ready);
      });
    } else {
      for (ArchiveRun& run : runs) {
        if (!run.wanted) continue;
        files.require(run.wad, diagnostics);
        run.file = files.file(run.wad);
        prepare_run(catalogue, sources, begin, order, lengths, offset, room, plan.wad3, run,
                    scratch[0], ready);
      }
    }

    // The entries that are complete move down over the places of those
    // left out.
    std::size_t kept_bytes = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const TextureRef texture = sources[k];
      uint8_t* at = room + offset[k - begin];
      if (ready[k - begin] == 0) {
        if (checked) {
          reason = "\"" + catalogue.archive(texture.wad).file_name + "\" no longer holds texture " +
                   std::string(catalogue.name(texture).view());
          return EIO;
        }
        left_out.push_back(texture);
        continue;
      }
      const int64_t length = lengths[k];
      if (position + length >= kMaxArchiveBytes) {
        reason = "it would reach 2 GiB";
        return EFBIG;
      }
      uint8_t* place = room + kept_bytes;
      if (place != at) std::memmove(place, at, static_cast<std::size_t>(length));
      kept_bytes += static_cast<std::size_t>(length);
      entries.push_back(
          {texture, static_cast<uint32_t>(position), static_cast<uint32_t>(length)});
      position += length;
    }
    if (max_textures != 0 && entries.size() > max_textures) break;
    if (const int error = file.append_room(kept_bytes); error != 0) return error;
    begin = end;
  }

  plan.entries = std::move(entries);
  if (!checked) plan.left_out = std::move(left_out);
  plan.directory_offset = position;
  plan.file_size =
      position + static_cast<int64_t>(plan.entries.size()) * static_cast<int64_t>(kWad2EntrySize);
  if (const std::string refusal = merge_refusal(plan, max_textures); !refusal.empty()) {
    reason = refusal;
    return EFBIG;
  }

  const uint8_t type = plan.wad3 ? kWad3TextureEntryType : kMipmapEntryType;
  const std::size_t per_block = std::max<std::size_t>(1, batch_bytes / kWad2EntrySize);
  for (std::size_t begin = 0; begin < plan.entries.size(); begin += per_block) {
    const std::size_t end = std::min(plan.entries.size(), begin + per_block);
    const std::size_t bytes = (end - begin) * kWad2EntrySize;
    uint8_t* room = file.room(bytes);
    if (room == nullptr) return EBADF;
    std::memset(room, 0, bytes);
    for (std::size_t k = begin; k < end; ++k) {
      const MergeEntry& entry = plan.entries[k];
      uint8_t* at = room + (k - begin) * kWad2EntrySize;
      put_fixed32(at, entry.position);
      put_fixed32(at + kEntryDiskSizeOffset, entry.length);
      put_fixed32(at + kEntryDataSizeOffset, entry.length);
      at[kEntryTypeOffset] = type;
      at[kEntryCompressionOffset] = 0;
      put_name(at + kEntryNameOffset, catalogue.name(entry.source));
    }
    if (const int error = file.append_room(bytes); error != 0) return error;
  }

  const std::string_view magic = plan.wad3 ? kWad3Magic : kWad2Magic;
  std::memcpy(header.data(), magic.data(), magic.size());
  put_fixed32(header.data() + kWad2EntryCountOffset, static_cast<int64_t>(plan.entries.size()));
  put_fixed32(header.data() + kWad2DirectoryOffsetOffset, plan.directory_offset);
  return file.write_at(0, as_text(header, kWad2HeaderSize));
}

MergeBeside::MergeBeside(const WadCatalogue& catalogue, MergePlan& plan, MergeSetup setup)
    : catalogue_(catalogue),
      plan_(plan),
      setup_(std::move(setup)),
      standard_error_(ErrorTarget{2, &silenced_errors_, false}),
      console_(OutputTarget{1, &silenced_, false}, &standard_error_),
      diagnostics_(console_, standard_error_),
      files_(catalogue, setup_.descriptor_budget) {
  console_.set_silent(true);
  thread_ = std::thread([this] { write(); });
}

MergeBeside::~MergeBeside() {
  cancel();
  if (thread_.joinable()) thread_.join();
  file_.discard();
}

const MergeOutcome& MergeBeside::wait() {
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

void MergeBeside::write() {
  MergeOutcome& outcome = outcome_;
  outcome.error = file_.begin(setup_.path, kMergeWrites);
  try {
    if (outcome.error == 0) {
      outcome.error = write_merged_archive(catalogue_, plan_, files_, file_, setup_.max_textures,
                                           outcome.reason, diagnostics_, setup_.batch_bytes,
                                           setup_.threads, &cancelled_);
    }
  } catch (const RunEnd&) {
    outcome.failure = diagnostics_.error_message;
    outcome.error = EIO;
  } catch (const std::bad_alloc&) {
    outcome.reason = "not enough memory";
    outcome.error = ENOMEM;
  } catch (const std::system_error& error) {
    // No threads to read on.
    outcome.error = error.code().value() != 0 ? error.code().value() : EAGAIN;
  }
  if (outcome.error == 0) outcome.error = file_.finish();
  if (outcome.error != 0) file_.discard();
}

}  // namespace twinex
