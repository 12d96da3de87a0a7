// Work cut into numbered parts that are made on a pool's threads and used
// one after the other, in their order, on the calling thread: a step whose
// lines must come out in a fixed order makes them in parallel this way and
// writes them as one thread would.
//
// Parts are made into a window of records kept for the whole work (a few
// for each thread), so that their buffers are reused: part k goes to record
// k % window once part k - window is used, which bounds what is held at
// once. The calling thread uses each part as soon as it is made, and makes
// parts itself while the next one to use is not ready, so that using the
// parts overlaps making the later ones.
#ifndef TWINEX_SEARCH_ORDERED_PARTS_H_
#define TWINEX_SEARCH_ORDERED_PARTS_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "search/worker_pool.h"

namespace twinex {

// Records of parts in the window, for each thread of the pool.
inline constexpr std::size_t kOrderedPartsPerThread = 4;

// Calls make(k, part) for every k in [0, count), on the pool's threads and
// the calling one, and use(k, part) on the calling thread in the order of
// k, each once its part is made. `Part` is default-constructible; `make` is
// called on a record used before, and clears what it must. An exception of
// `make` or `use` stops the work: no later part is used, and it is thrown
// here once every thread has stopped.
template <typename Part, typename Make, typename Use>
void make_in_order(WorkerPool& pool, std::size_t count, Make make, Use use) {
  if (count == 0) return;
  const std::size_t window =
      std::min(count, std::max<std::size_t>(2, pool.threads() * kOrderedPartsPerThread));
  std::vector<Part> parts(window);
  // The number + 1 of the part last made in each record (0: none yet).
  std::unique_ptr<std::atomic<std::size_t>[]> made(new std::atomic<std::size_t>[window]);
  for (std::size_t slot = 0; slot < window; ++slot) made[slot].store(0);
  std::atomic<std::size_t> next{0};  // the next part to make
  std::atomic<std::size_t> used{0};  // the parts used so far
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto stop_with = [&](std::exception_ptr reason) {
    {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = reason;
    }
    stopped.store(true);
  };
  // Makes the next part where its record is free; with `wait`, waits for
  // the record. False when no part is left to make (or the work stopped),
  // or, without `wait`, when the record is not free yet.
  auto make_next = [&](bool wait) {
    std::size_t k = next.load();
    for (;;) {
      if (k >= count || stopped.load()) return false;
      if (k >= used.load(std::memory_order_acquire) + window) {
        if (!wait) return false;
        std::this_thread::yield();
        k = next.load();
        continue;
      }
      if (next.compare_exchange_weak(k, k + 1)) break;
    }
    try {
      make(k, parts[k % window]);
    } catch (...) {
      stop_with(std::current_exception());
      return false;
    }
    made[k % window].store(k + 1, std::memory_order_release);
    return true;
  };
  const std::size_t makers = pool.threads() > 1 ? pool.threads() - 1 : 0;
  pool.run_beside(
      makers, [&](unsigned, std::size_t) { while (make_next(true)) {} },
      [&] {
        for (std::size_t k = 0; k < count; ++k) {
          while (made[k % window].load(std::memory_order_acquire) != k + 1) {
            if (stopped.load()) return;
            if (!make_next(false)) std::this_thread::yield();
          }
          try {
            use(k, parts[k % window]);
          } catch (...) {
            stop_with(std::current_exception());
            return;
          }
          used.store(k + 1, std::memory_order_release);
        }
      });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_ORDERED_PARTS_H_
