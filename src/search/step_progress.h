// How far the search has got, for work that runs beside it on another
// thread and reads what it makes (the sets of --sets and --json): the first step's
// chains of equal keys, then the classes of the second step.
//
// The first step hands its chains over and says so (`chains_given`). The
// second step classifies the textures of its pairs, which come in the
// order of their first textures: once every texture of the pairs whose
// first texture is numbered below `below()` is classified, and its class
// never changes again, the step publishes that bound; and `finish` once it
// is through (its buffers given back, nothing of the
// classes or the archives in use any more); a step that ends the run early
// is `abandon`ed.
#ifndef TWINEX_SEARCH_STEP_PROGRESS_H_
#define TWINEX_SEARCH_STEP_PROGRESS_H_

#include <atomic>
#include <cstdint>

namespace twinex {

class StepProgress {
 public:
  // The bound of a step that is through.
  static constexpr uint32_t kOver = 0xFFFFFFFFu;

  // Set before the second step starts where work beside it follows it,
  // which then tells its progress in steps rather than at its end alone.
  void watch() { watched_ = true; }
  bool watched() const { return watched_; }

  void chains_given() {
    chains_.store(true, std::memory_order_release);
    told();
  }
  void decided_below(uint32_t texture) {
    below_.store(texture, std::memory_order_release);
    told();
  }
  void finish() {
    below_.store(kOver, std::memory_order_release);
    told();
  }
  void abandon() {
    abandoned_.store(true, std::memory_order_release);
    told();
  }

  // Every pair whose first texture is numbered below this is decided.
  uint32_t below() const { return below_.load(std::memory_order_acquire); }
  bool over() const { return below() == kOver; }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // Waits for the first step's chains: false where the search was
  // abandoned instead.
  bool wait_for_chains() const {
    for (;;) {
      const uint32_t seen = events_.load(std::memory_order_acquire);
      if (chains_.load(std::memory_order_acquire)) return true;
      if (abandoned()) return false;
      events_.wait(seen, std::memory_order_acquire);
    }
  }

  // Waits until the step is through: false where it was abandoned instead.
  bool wait_until_over() const {
    for (;;) {
      const uint32_t seen = events_.load(std::memory_order_acquire);
      if (abandoned()) return false;
      if (over()) return true;
      events_.wait(seen, std::memory_order_acquire);
    }
  }

  // Waits until every pair whose first texture is `texture` is decided:
  // false once the step is through or abandoned instead.
  bool wait_past(uint32_t texture) const {
    for (;;) {
      const uint32_t seen = events_.load(std::memory_order_acquire);
      if (abandoned()) return false;
      const uint32_t bound = below();
      if (bound == kOver) return false;
      if (texture < bound) return true;
      events_.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  // Wakes the thread that waits for a change. The step tells its progress
  // a few dozen times: the waiting thread sleeps in between, and takes no
  // processor from the step's threads.
  void told() {
    events_.fetch_add(1, std::memory_order_acq_rel);
    events_.notify_all();
  }

  bool watched_ = false;
  std::atomic<bool> chains_{false};
  std::atomic<uint32_t> below_{0};
  std::atomic<bool> abandoned_{false};
  // Counts the changes above, so that a waiter that looked before one
  // sees it.
  std::atomic<uint32_t> events_{0};
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_STEP_PROGRESS_H_
