#include "platform/reused_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace twinex {

// One thread and the work handed to it. A worker lives as long as the
// process: its thread waits on it between pieces of work. Pieces are
// counted, so that a join waits for its own piece and not for a later one
// handed to the same thread meanwhile.
struct ReusedThread::Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> work;  // under the mutex, as the counts
  uint64_t handed = 0;
  uint64_t finished = 0;
};

namespace {

// The workers whose threads wait for work. Made once and never destroyed:
// idle threads may still wait on their workers while the process ends.
// The list has room for every worker made, so that a thread that is done
// never needs memory to join it.
struct IdleWorkers {
  std::mutex mutex;
  std::vector<ReusedThread::Worker*> idle;
  std::size_t made = 0;
};

IdleWorkers& idle_workers() {
  static IdleWorkers* const workers = new IdleWorkers;
  return *workers;
}

// A worker's thread: runs each piece of work it is given, then puts the
// worker among the idle ones.
void serve(ReusedThread::Worker* worker) {
  std::unique_lock<std::mutex> lock(worker->mutex);
  for (;;) {
    worker->changed.wait(lock, [&] { return worker->finished < worker->handed; });
    std::function<void()> work = std::move(worker->work);
    worker->work = nullptr;
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
    ++worker->finished;
    // Among the idle ones before its thread is joined, so that a thread
    // asked for right after the join finds it.
    {
      IdleWorkers& workers = idle_workers();
      std::lock_guard<std::mutex> idle_lock(workers.mutex);
      workers.idle.push_back(worker);
    }
    worker->changed.notify_all();
  }
}

}  // namespace

ReusedThread::ReusedThread(std::function<void()> work) {
  IdleWorkers& workers = idle_workers();
  Worker* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(workers.mutex);
    if (!workers.idle.empty()) {
      worker = workers.idle.back();
      workers.idle.pop_back();
    } else {
      workers.idle.reserve(workers.made + 1);
      ++workers.made;
    }
  }
  if (worker == nullptr) {
    try {
      auto made = std::make_unique<Worker>();
      std::thread(serve, made.get()).detach();
      worker = made.release();
    } catch (...) {
      std::lock_guard<std::mutex> lock(workers.mutex);
      --workers.made;
      throw;
    }
  }
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->work = std::move(work);
    ticket_ = ++worker->handed;
  }
  worker->changed.notify_all();
  worker_ = worker;
}

ReusedThread& ReusedThread::operator=(ReusedThread&& other) noexcept {
  if (this != &other) {
    join();
    worker_ = std::exchange(other.worker_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

void ReusedThread::join() {
  if (worker_ == nullptr) return;
  Worker* worker = std::exchange(worker_, nullptr);
  std::unique_lock<std::mutex> lock(worker->mutex);
  worker->changed.wait(lock, [&] { return worker->finished >= ticket_; });
}

}  // namespace twinex
