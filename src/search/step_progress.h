// How far the second step has got, for work that runs beside it on another
// thread and reads the classes it makes (the sets of --sets).
//
// The second step decides its pairs in the order of their first textures:
// once it has passed every pair whose first texture is numbered below
// `below()`, every texture of those pairs is classified, and its class
// never changes again. The step publishes that bound now and then, and
// `finish` once it is through (its buffers given back, nothing of the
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

  void decided_below(uint32_t texture) { below_.store(texture, std::memory_order_release); }
  void finish() { below_.store(kOver, std::memory_order_release); }
  void abandon() { abandoned_.store(true, std::memory_order_release); }

  // Every pair whose first texture is numbered below this is decided.
  uint32_t below() const { return below_.load(std::memory_order_acquire); }
  bool over() const { return below() == kOver; }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> below_{0};
  std::atomic<bool> abandoned_{false};
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_STEP_PROGRESS_H_
