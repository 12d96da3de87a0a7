// Threads kept between the steps of a run: threads asked for at once run at
// once, each on a thread of its own; a thread asked for after others were
// joined runs on one of theirs; a join waits for its own work, also where
// its thread has been handed other work meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/reused_thread.h"

namespace twinex {
namespace {

// Waits until `count` threads have come to it.
class Meeting {
 public:
  explicit Meeting(int count) : left_(count) {}
  void arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--left_ == 0) everyone_.notify_all();
    everyone_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_;
  int left_;
};

// Each round's threads wait for one another, so that none ends before all
// have started: threads handed the same worker would never meet.
std::set<std::thread::id> meet_in_round(int threads) {
  Meeting meeting(threads);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::vector<ReusedThread> round;
  for (int k = 0; k < threads; ++k) {
    round.emplace_back([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
      meeting.arrive();
    });
  }
  for (ReusedThread& thread : round) thread.join();
  return ids;
}

TEST(ReusedThread, ThreadsAtOnceRunAtOnceAndLaterOnesReuseThem) {
  constexpr int kThreads = 6;
  const std::set<std::thread::id> first = meet_in_round(kThreads);
  EXPECT_EQ(first.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(first.count(std::this_thread::get_id()), 0u);
  // Fewer threads than were joined: every one comes from the first round.
  for (const int threads : {kThreads, 2, 1}) {
    SCOPED_TRACE(threads);
    for (const std::thread::id& id : meet_in_round(threads)) EXPECT_EQ(first.count(id), 1u);
  }
}

TEST(ReusedThread, AJoinWaitsForItsOwnWorkOnly) {
  std::atomic<int> done{0};
  ReusedThread first([&] { ++done; });
  // The first work is done and its thread idle before the second is
  // handed out, which then goes to that thread and blocks there: the
  // first join returns all the same.
  while (done.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::mutex mutex;
  std::unique_lock<std::mutex> blocked(mutex);
  ReusedThread second([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++done;
  });
  // Joined beside, so that a join that waits for the second work fails
  // the test instead of holding it up for good.
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    first.join();
    joined.store(true);
  });
  for (int k = 0; k < 500 && !joined.load(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(joined.load()) << "the join waits for work handed to its thread after its own";
  EXPECT_EQ(done.load(), 1);
  // A moved thread, and one with no work, have nothing to wait for.
  ReusedThread moved(std::move(second));
  EXPECT_FALSE(second.joinable());
  second.join();
  ReusedThread none;
  none.join();
  blocked.unlock();
  joiner.join();
  EXPECT_FALSE(first.joinable());
  moved.join();
  EXPECT_EQ(done.load(), 2);
}

// Work given with arguments, as std::thread takes them.
TEST(ReusedThread, TakesAFunctionAndItsArguments) {
  int sum = 0;
  auto add = [&](int a, int b) { sum = a + b; };
  ReusedThread thread(add, 2, 3);
  thread.join();
  EXPECT_EQ(sum, 5);
}

}  // namespace
}  // namespace twinex
