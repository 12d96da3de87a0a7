// A few threads kept for a step's parallel work, so that work cut into
// many small rounds does not start and stop threads every round.
//
// `run` hands out the tasks of one round to the pool's threads and the
// calling thread, and returns when every task is done; a thread that wakes
// after its round's tasks are all taken holds nothing up. The first
// exception a task throws is thrown again by `run` once every task of the
// round is done. A round holds fewer than 2^32 tasks. The threads start at the
// first round that has more than one task, and stop when the pool is
// destroyed or `stop` is called.
#ifndef TWINEX_SEARCH_WORKER_POOL_H_
#define TWINEX_SEARCH_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace twinex {

class WorkerPool {
 public:
  // A pool of `threads` threads in all, the calling one among them.
  explicit WorkerPool(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  unsigned threads() const { return threads_; }

  // Calls task(worker, k) once for every k in [0, count), `worker` being
  // the number (below threads()) of the thread that runs it.
  void run(std::size_t count, const std::function<void(unsigned, std::size_t)>& task);

  // Calls task(worker, k) once for every k in [0, count) on the pool's
  // threads while the calling thread runs `here`, which may wait for what
  // the tasks make; the calling thread then takes the tasks still left and
  // returns when every task is done. What `here` throws is thrown again
  // then, before any exception of a task.
  void run_beside(std::size_t count, const std::function<void(unsigned, std::size_t)>& task,
                  const std::function<void()>& here);

  // Stops the threads; a later round starts them again.
  void stop();

 private:
  // Starts a round of `count` tasks on the pool's threads; returns its number.
  uint64_t start_round(std::size_t count, const std::function<void(unsigned, std::size_t)>& task);
  // Waits for the round's tasks begun by others; throws the first
  // exception a task threw.
  void finish_round(std::size_t count);
  // A thread's loop, from the round after `seen` on.
  void work(unsigned worker, uint64_t seen);
  // Runs tasks of `round` while any is left.
  void take_tasks(unsigned worker, uint64_t round, std::size_t count,
                  const std::function<void(unsigned, std::size_t)>& task);
  // The next task of `round` into `task`; false when none is left.
  bool claim(uint64_t round, std::size_t count, std::size_t& task);

  unsigned threads_;
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable round_started_;
  std::condition_variable round_done_;
  // The round being run (under the mutex).
  const std::function<void(unsigned, std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  uint64_t round_ = 0;
  bool stopping_ = false;
  // The first exception a task of the round threw (under the mutex).
  std::exception_ptr failure_;
  // The round's number (its low 32 bits) and its next task, and the
  // tasks done.
  std::atomic<uint64_t> next_{0};
  std::atomic<std::size_t> done_{0};
};

// Runs work(0) to work(parts - 1), each on a thread of its own but the
// last, which runs here; an exception of any part is thrown again here
// once all are done. Where no more threads can be had, the rest run here.
template <typename Work>
void run_parts(unsigned parts, Work work) {
  std::vector<std::exception_ptr> failures(parts);
  std::vector<std::thread> threads;
  auto guarded = [&](unsigned part) {
    try {
      work(part);
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  unsigned started = 0;
  try {
    threads.reserve(parts);
    for (; started + 1 < parts; ++started) threads.emplace_back(guarded, started);
  } catch (const std::exception&) {
    // No more threads (or no room for one) to be had: the rest runs here.
  }
  for (unsigned part = started; part < parts; ++part) guarded(part);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_WORKER_POOL_H_
