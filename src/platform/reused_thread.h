// Threads kept between the steps of a run.
//
// Every step of a run that works on several threads (loading, the index,
// the candidates, the classes) used to start threads of its own and stop
// them at its end. Starting a thread in a process whose other threads are
// busy is slow: its stack is mapped while they fault in pages, and each
// thread that ends unmaps one. A ReusedThread runs its work on a thread
// that an earlier one has finished with, and starts one only where none is
// idle; once its work is done and it is joined, the thread waits, idle, for
// the next. The idle threads are never stopped: they end with the process.
//
// Used as std::thread is: the work starts at construction, join() waits
// for it to end, and work that throws ends the program. The constructor
// throws (std::system_error, std::bad_alloc) where no thread can be had.
#ifndef TWINEX_PLATFORM_REUSED_THREAD_H_
#define TWINEX_PLATFORM_REUSED_THREAD_H_

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace twinex {

class ReusedThread {
 public:
  ReusedThread() = default;
  explicit ReusedThread(std::function<void()> work);
  template <typename Function, typename... Arguments>
    requires(!std::is_same_v<std::decay_t<Function>, ReusedThread>)
  explicit ReusedThread(Function&& function, Arguments&&... arguments)
      : ReusedThread(std::function<void()>(
            std::bind(std::forward<Function>(function), std::forward<Arguments>(arguments)...))) {}
  ReusedThread(ReusedThread&& other) noexcept : worker_(other.worker_), ticket_(other.ticket_) {
    other.worker_ = nullptr;
  }
  ReusedThread& operator=(ReusedThread&& other) noexcept;
  ReusedThread(const ReusedThread&) = delete;
  ReusedThread& operator=(const ReusedThread&) = delete;
  // Waits for the work, as join() does.
  ~ReusedThread() { join(); }

  bool joinable() const { return worker_ != nullptr; }
  // Waits until the work has ended; the thread then waits for other work.
  void join();

  struct Worker;

 private:
  Worker* worker_ = nullptr;
  uint64_t ticket_ = 0;  // the worker's piece of work that is this thread's
};

}  // namespace twinex

#endif  // TWINEX_PLATFORM_REUSED_THREAD_H_
