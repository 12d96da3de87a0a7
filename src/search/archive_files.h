// The archives the second step and the status report read from.
//
// Each archive is opened afresh by its stored name when the step first
// needs it (the loader's descriptor is not kept) and stays open until the
// step ends. Beyond a budget of descriptors the one used least recently is
// closed, and opened again at its next need. What stands at an archive's
// path must still be an ordinary file: anything else is never read, and
// its textures differ from every other texture.
#ifndef TWINEX_SEARCH_ARCHIVE_FILES_H_
#define TWINEX_SEARCH_ARCHIVE_FILES_H_

#include <cstdint>
#include <list>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "platform/files.h"
#include "search/worker_pool.h"

namespace twinex {

// Descriptors kept for others (standard streams, the report file) when the
// budget is taken from the process limit.
inline constexpr uint64_t kReservedDescriptors = 32;

// The descriptor budget under a process limit of `limit` descriptors.
uint32_t descriptor_budget(uint64_t limit);

class ArchiveFiles {
 public:
  ArchiveFiles(const WadCatalogue& catalogue, uint32_t budget);
  ArchiveFiles(const ArchiveFiles&) = delete;
  ArchiveFiles& operator=(const ArchiveFiles&) = delete;

  // Makes sure archive `wad` can be read: opens it where it is not open.
  // An archive that cannot be opened ends the run through `fail` with
  // 'Error opening file "name"!'.
  void require(uint32_t wad, Diagnostics& diagnostics);

  // Opens archive `wad` where it is not open, as `require` does, but tells
  // with false that it cannot be opened in place of ending the run: a step
  // that works ahead finds where `require` will end it.
  bool can_open(uint32_t wad);
  // Opens those of `wads` (each named once) that are not open, as
  // `can_open` would one after the other, on the pool's threads: a step
  // that needs many archives would otherwise wait for each open in turn.
  // False, with nothing opened, where they would not all stay open at once.
  bool open_together(const std::vector<uint32_t>& wads, WorkerPool& pool);

  // The open file of archive `wad`, or null when what stands at its path is
  // not an ordinary file (or it could not be opened; `require` tells which).
  File* file(uint32_t wad);

  // True when archive `wad` could not be opened at its last need.
  bool failed(uint32_t wad) const { return slots_[wad - 1].state == State::kFailed; }

  // The archives held open at once at most.
  uint32_t budget() const { return budget_; }

  // How many opens the step has made so far.
  uint64_t opens() const { return opens_; }

 private:
  enum class State : uint8_t { kClosed, kOpen, kNotOrdinary, kFailed };
  struct Slot {
    State state = State::kClosed;
    File file;
    std::list<uint32_t>::iterator recent;
  };

  // Opens archive `wad`; false when it cannot be opened.
  bool open(uint32_t wad);
  // Makes room for one more open archive.
  void make_room();
  // Takes what opening archive `wad` gave (reopen_ordinary_file's result).
  bool opened(uint32_t wad, int result);

  const WadCatalogue& catalogue_;
  uint32_t budget_;
  std::vector<Slot> slots_;  // by archive number - 1
  // Open archives, the most recently used first.
  std::list<uint32_t> recent_;
  uint64_t opens_ = 0;
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_ARCHIVE_FILES_H_
