#include "search/worker_pool.h"

#include <exception>
#include <utility>

namespace twinex {

bool WorkerPool::claim(uint64_t round, std::size_t count, std::size_t& task) {
  uint64_t next = next_.load();
  for (;;) {
    // A thread that comes late to a round finds its number gone: the
    // tasks of a later round are not its own.
    if ((next >> 32) != (round & 0xFFFFFFFFu) || (next & 0xFFFFFFFFu) >= count) return false;
    if (next_.compare_exchange_weak(next, next + 1)) {
      task = static_cast<std::size_t>(next & 0xFFFFFFFFu);
      return true;
    }
  }
}

void WorkerPool::take_tasks(unsigned worker, uint64_t round, std::size_t count,
                            const std::function<void(unsigned, std::size_t)>& task) {
  std::size_t k = 0;
  while (claim(round, count, k)) {
    // What a task throws (the heap running out) is handed to the caller of
    // `run`, which throws it again once the round is over.
    try {
      task(worker, k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (done_.fetch_add(1) + 1 == count) {
      // The last task of the round: the caller may be waiting.
      std::lock_guard<std::mutex> lock(mutex_);
      round_done_.notify_one();
    }
  }
}

void WorkerPool::work(unsigned worker, uint64_t seen) {
  for (;;) {
    const std::function<void(unsigned, std::size_t)>* task = nullptr;
    std::size_t count = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      round_started_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      task = task_;
      count = count_;
    }
    take_tasks(worker, seen, count, *task);
  }
}

uint64_t WorkerPool::start_round(std::size_t count,
                                 const std::function<void(unsigned, std::size_t)>& task) {
  if (pool_.empty()) {
    pool_.reserve(threads_ - 1);
    for (unsigned worker = 1; worker < threads_; ++worker) {
      pool_.emplace_back(&WorkerPool::work, this, worker, round_);
    }
  }
  uint64_t round = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    round = ++round_;
    task_ = &task;
    count_ = count;
    done_.store(0);
    next_.store((round & 0xFFFFFFFFu) << 32);
  }
  round_started_.notify_all();
  return round;
}

void WorkerPool::finish_round(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  round_done_.wait(lock, [&] { return done_.load() == count; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::run(std::size_t count, const std::function<void(unsigned, std::size_t)>& task) {
  if (threads_ == 1 || count <= 1) {
    for (std::size_t k = 0; k < count; ++k) task(0, k);
    return;
  }
  const uint64_t round = start_round(count, task);
  // The calling thread works too, and waits only for tasks begun by
  // others: a thread that is slow to wake holds up no round.
  take_tasks(0, round, count, task);
  finish_round(count);
}

void WorkerPool::run_beside(std::size_t count,
                            const std::function<void(unsigned, std::size_t)>& task,
                            const std::function<void()>& here) {
  std::exception_ptr failure;
  if (threads_ == 1 || count == 0) {
    try {
      here();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    for (std::size_t k = 0; k < count; ++k) task(0, k);
    return;
  }
  const uint64_t round = start_round(count, task);
  try {
    here();
  } catch (...) {
    failure = std::current_exception();
  }
  take_tasks(0, round, count, task);
  try {
    finish_round(count);
  } catch (...) {
    if (!failure) throw;
  }
  if (failure) std::rethrow_exception(failure);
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
