// Parts made on a pool's threads and used in order on the calling one: every
// part is used once, in order, with what its own making put in its record;
// an exception of the making or the using stops the work, no later part is
// used, and the exception reaches the caller.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/ordered_parts.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

struct Part {
  std::vector<std::size_t> values;  // reused from part to part
};

constexpr std::size_t kNoThrow = static_cast<std::size_t>(-1);

// The parts used, by number, when part `make_throws` fails to be made and
// part `use_throws` fails to be used; `threw` tells whether the caller saw
// an exception.
std::vector<std::size_t> used_parts(unsigned threads, std::size_t count, std::size_t make_throws,
                                    std::size_t use_throws, bool& threw) {
  WorkerPool pool(threads);
  std::vector<std::size_t> used;
  threw = false;
  try {
    make_in_order<Part>(
        pool, count,
        [&](std::size_t k, Part& part) {
          if (k == make_throws) throw std::runtime_error("make");
          part.values.assign(k % 7 + 1, k);
        },
        [&](std::size_t k, const Part& part) {
          if (k == use_throws) throw std::runtime_error("use");
          // The record holds this part's values, none of an earlier one.
          EXPECT_EQ(part.values, std::vector<std::size_t>(k % 7 + 1, k));
          used.push_back(k);
        });
  } catch (const std::runtime_error&) {
    threw = true;
  }
  return used;
}

TEST(OrderedParts, UsedInOrderOnceEachAndStoppedByAFailure) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
      bool threw = false;
      const std::vector<std::size_t> used = used_parts(threads, count, kNoThrow, kNoThrow, threw);
      EXPECT_FALSE(threw);
      ASSERT_EQ(used.size(), count);
      for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(used[k], k);
    }
    // A part that cannot be made, and one that cannot be used: the parts
    // before it are used, in order, and none after it.
    struct Failure {
      std::size_t make_throws;
      std::size_t use_throws;
      std::size_t first_not_used;
    };
    for (const Failure failure : {Failure{0, kNoThrow, 0}, Failure{517, kNoThrow, 517},
                                  Failure{kNoThrow, 300, 300}, Failure{kNoThrow, 999, 999}}) {
      bool threw = false;
      const std::vector<std::size_t> used =
          used_parts(threads, 1000, failure.make_throws, failure.use_throws, threw);
      EXPECT_TRUE(threw);
      ASSERT_EQ(used.size(), failure.first_not_used);
      for (std::size_t k = 0; k < used.size(); ++k) EXPECT_EQ(used[k], k);
    }
  }
}

}  // namespace
}  // namespace twinex
