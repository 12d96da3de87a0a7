// A few threads kept for a step's parallel work, so that work cut into
// many small rounds does not start and stop threads every round.
//
// `run` hands out the tasks of one round to the pool's threads and the
// calling thread, and returns when every task is done. Tasks must not
// throw. The threads start at the first round that has more than one
// task, and stop when the pool is destroyed or `stop` is called.
#ifndef TWINEX_SEARCH_WORKER_POOL_H_
#define TWINEX_SEARCH_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

  // Stops the threads; a later round starts them again.
  void stop();

 private:
  // A thread's loop, from the round after `seen` on.
  void work(unsigned worker, unsigned seen);
  void take_tasks(unsigned worker);

  unsigned threads_;
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable round_started_;
  std::condition_variable round_done_;
  const std::function<void(unsigned, std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  unsigned round_ = 0;
  unsigned busy_ = 0;
  bool stopping_ = false;
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_WORKER_POOL_H_
