#include "catalogue/load_pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace twinex {
namespace {

// Below this many archives a run reads on its own thread: starting threads
// would cost more than it saves.
constexpr std::size_t kArchivesForThreads = 4;
// Archives in flight per worker: enough that a worker rarely waits for the
// run thread, few enough that waiting loads stay small.
constexpr std::size_t kWindowPerThread = 4;

}  // namespace

unsigned load_threads_for(std::size_t archives) {
  if (archives < kArchivesForThreads) return 1;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::min<std::size_t>({cores, kMaxLoadThreads, archives}));
}

ArchiveLoadPool::ArchiveLoadPool(std::vector<std::string> paths, std::vector<char> walked,
                                 const LoaderOptions& options,
                                 unsigned threads, LoadBuffers& own_buffers)
    : paths_(std::move(paths)),
      walked_(std::move(walked)),
      options_(options),
      own_buffers_(own_buffers) {
  walked_.resize(paths_.size(), 0);
  const std::size_t workers = std::min<std::size_t>(threads, paths_.size());
  if (workers <= 1) return;
  window_ = kWindowPerThread * workers;
  finished_loads_.resize(paths_.size());
  finished_flags_.assign(paths_.size(), 0);
  workers_.reserve(workers);
  try {
    for (std::size_t k = 0; k < workers; ++k) workers_.emplace_back([this] { work(); });
  } catch (const std::exception&) {
    // No more threads (or no room for one) to be had: the ones started do
    // the work.
  }
  if (workers_.empty()) finished_loads_.clear();
}

ArchiveLoadPool::~ArchiveLoadPool() { stop(); }

void ArchiveLoadPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

ArchiveLoad ArchiveLoadPool::take(std::size_t k) {
  if (workers_.empty()) {
    ArchiveLoad load;
    read_wad(paths_[k], options_, own_buffers_, load, walked_[k] != 0);
    return load;
  }
  std::unique_ptr<ArchiveLoad> load;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return finished_flags_[k] != 0; });
    load = std::move(finished_loads_[k]);
    taken_ = k + 1;
  }
  // One more archive may start: one waiting worker is enough.
  room_.notify_one();
  if (!load) throw std::bad_alloc();
  return std::move(*load);
}

void ArchiveLoadPool::work() {
  TransferBuffers transfer;
  LoadBuffers buffers{transfer, {}};
  for (;;) {
    std::size_t k = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stopping_ || next_ < taken_ + window_; });
      if (stopping_ || next_ >= paths_.size()) return;
      k = next_++;
    }
    std::unique_ptr<ArchiveLoad> load;
    try {
      // Pixel sums stream through buffer A.
      if (options_.pixel_compare && transfer.a.size() < kTransferBufferSize) {
        transfer.a.assign(kTransferBufferSize, 0);
      }
      load = std::make_unique<ArchiveLoad>();
      read_wad(paths_[k], options_, buffers, *load, walked_[k] != 0);
    } catch (const std::bad_alloc&) {
      // The run thread learns it when it takes the archive.
      load.reset();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_loads_[k] = std::move(load);
      finished_flags_[k] = 1;
    }
    finished_.notify_all();
  }
}

}  // namespace twinex
