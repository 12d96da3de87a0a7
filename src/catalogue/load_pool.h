// Archives read on several threads and handed over in order.
//
// `ArchiveLoadPool` reads a list of archives with `read_wad` on worker
// threads while the run thread takes the loads one by one, in list order,
// and replays them. The workers write nothing and never end the run; they
// stay at most a small window of archives ahead of the run thread, so that
// the loads waiting to be replayed hold little memory. With one thread the
// pool reads each archive on the run thread when it is taken.
#ifndef TWINEX_CATALOGUE_LOAD_POOL_H_
#define TWINEX_CATALOGUE_LOAD_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/loader.h"

namespace twinex {

// The most threads a pool reads on: beyond this the reads wait on the
// memory's bandwidth, not on the cores.
inline constexpr unsigned kMaxLoadThreads = 8;

// The threads worth reading `archives` archives on, on this machine.
unsigned load_threads_for(std::size_t archives);

class ArchiveLoadPool {
 public:
  // Reads `paths` with `options` on `threads` threads (at least 1). With
  // one thread, archives are read through `own_buffers` when taken.
  // `walked[k]` is set for a path found by walking a directory tree.
  ArchiveLoadPool(std::vector<std::string> paths, std::vector<char> walked,
                  const LoaderOptions& options, unsigned threads, LoadBuffers& own_buffers);
  // Stops the workers after the archive each one is reading, and waits
  // for them.
  ~ArchiveLoadPool();
  ArchiveLoadPool(const ArchiveLoadPool&) = delete;
  ArchiveLoadPool& operator=(const ArchiveLoadPool&) = delete;

  std::size_t size() const { return paths_.size(); }
  // The load of archive `k`: archives are taken once each, in order from 0.
  ArchiveLoad take(std::size_t k);

 private:
  void work();
  void stop();

  const std::vector<std::string> paths_;
  std::vector<char> walked_;
  const LoaderOptions options_;
  LoadBuffers& own_buffers_;
  // The archives a worker may start beyond the one the run thread waits for.
  std::size_t window_ = 0;

  std::mutex mutex_;
  std::condition_variable finished_;  // a worker finished an archive
  std::condition_variable room_;      // the run thread took one, or the pool stops
  std::size_t next_ = 0;              // the next archive a worker starts
  std::size_t taken_ = 0;             // the archives the run thread took
  bool stopping_ = false;
  // Archive k's load once finished_flags_[k] is set; null when the heap
  // ran out before it could be read.
  std::vector<std::unique_ptr<ArchiveLoad>> finished_loads_;
  std::vector<char> finished_flags_;
  std::vector<std::thread> workers_;
};

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_LOAD_POOL_H_
