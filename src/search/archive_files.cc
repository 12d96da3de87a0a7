#include "search/archive_files.h"

#include <algorithm>

namespace twinex {

uint32_t descriptor_budget(uint64_t limit) {
  // At least one archive at a time, whatever the limit says.
  if (limit <= kReservedDescriptors + 1) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(limit - kReservedDescriptors, UINT32_MAX));
}

ArchiveFiles::ArchiveFiles(const WadCatalogue& catalogue, uint32_t budget)
    : catalogue_(catalogue), budget_(std::max<uint32_t>(budget, 1)), slots_(catalogue.wad_count()) {}

void ArchiveFiles::make_room() {
  if (recent_.size() < budget_) return;
  Slot& oldest = slots_[recent_.back() - 1];
  oldest.file = File();
  oldest.state = State::kClosed;
  recent_.pop_back();
}

bool ArchiveFiles::open(uint32_t wad) {
  make_room();
  return opened(wad, reopen_ordinary_file(catalogue_.archive(wad).open_path, slots_[wad - 1].file));
}

bool ArchiveFiles::open_together(const std::vector<uint32_t>& wads, WorkerPool& pool) {
  std::vector<uint32_t> closed;
  for (const uint32_t wad : wads) {
    if (slots_[wad - 1].state == State::kClosed) closed.push_back(wad);
  }
  if (recent_.size() + closed.size() > budget_) return false;
  // Each thread opens into slots of its own; the states and the order of
  // use are then taken here, in the order given. The table of descriptors
  // is grown for them all first, on this thread.
  make_room_for_descriptors(static_cast<uint32_t>(
      std::min<std::size_t>(recent_.size() + closed.size() + kReservedDescriptors, UINT32_MAX)));
  std::vector<int> results(closed.size(), 0);
  pool.run(closed.size(), [&](unsigned, std::size_t k) {
    results[k] = reopen_ordinary_file(catalogue_.archive(closed[k]).open_path,
                                      slots_[closed[k] - 1].file);
  });
  for (std::size_t k = 0; k < closed.size(); ++k) opened(closed[k], results[k]);
  return true;
}

bool ArchiveFiles::opened(uint32_t wad, int result) {
  Slot& slot = slots_[wad - 1];
  ++opens_;
  if (result == kNotOrdinaryFile) {
    slot.state = State::kNotOrdinary;
    return true;
  }
  if (result != 0) {
    slot.state = State::kFailed;
    return false;
  }
  // An archive inside another file (a container's member, a map's
  // texture lump) is read through its window, as it was loaded.
  const ArchiveRecord& record = catalogue_.archive(wad);
  if (record.kind != ArchiveKind::kWad2 || !record.container.empty()) {
    slot.file.set_window(record.window_offset, record.window_size);
  }
  slot.state = State::kOpen;
  recent_.push_front(wad);
  slot.recent = recent_.begin();
  return true;
}

void ArchiveFiles::require(uint32_t wad, Diagnostics& diagnostics) {
  Slot& slot = slots_[wad - 1];
  if (slot.state == State::kClosed) open(wad);
  if (slot.state == State::kFailed) {
    const std::string& name = catalogue_.archive(wad).file_name;
    diagnostics.archive = name;
    fail(diagnostics, Message("Error opening file \"").name(name).text("\"!\r\n"));
  }
}

bool ArchiveFiles::can_open(uint32_t wad) {
  Slot& slot = slots_[wad - 1];
  if (slot.state == State::kClosed) open(wad);
  return slot.state != State::kFailed;
}

File* ArchiveFiles::file(uint32_t wad) {
  Slot& slot = slots_[wad - 1];
  if (slot.state == State::kClosed) open(wad);
  if (slot.state != State::kOpen) return nullptr;
  if (slot.recent != recent_.begin()) recent_.splice(recent_.begin(), recent_, slot.recent);
  return &slot.file;
}

}  // namespace twinex
