#include "search/worker_pool.h"

namespace twinex {

void WorkerPool::take_tasks(unsigned worker) {
  for (std::size_t k = next_.fetch_add(1); k < count_; k = next_.fetch_add(1)) (*task_)(worker, k);
}

void WorkerPool::work(unsigned worker, unsigned seen) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      round_started_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
    }
    take_tasks(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) round_done_.notify_one();
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(unsigned, std::size_t)>& task) {
  if (threads_ == 1 || count <= 1) {
    for (std::size_t k = 0; k < count; ++k) task(0, k);
    return;
  }
  if (pool_.empty()) {
    pool_.reserve(threads_ - 1);
    for (unsigned worker = 1; worker < threads_; ++worker) {
      pool_.emplace_back(&WorkerPool::work, this, worker, round_);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0);
    busy_ = threads_ - 1;
    ++round_;
  }
  round_started_.notify_all();
  take_tasks(0);
  std::unique_lock<std::mutex> lock(mutex_);
  round_done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  round_started_.notify_all();
  for (std::thread& thread : pool_) thread.join();
  pool_.clear();
  stopping_ = false;
}

}  // namespace twinex
