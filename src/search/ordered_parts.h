// Work cut into numbered parts that are made on a pool's threads and used
// one after the other, in their order, on the calling thread: a step whose
// lines must come out in a fixed order makes them in parallel this way and
// writes them as one thread would.
//
// Parts are made a round at a time (a few for each thread) into records
// that are kept from round to round, so that their buffers are reused; a
// round's parts are all used before the next round is made, which bounds
// what is held at once to one round.
#ifndef TWINEX_SEARCH_ORDERED_PARTS_H_
#define TWINEX_SEARCH_ORDERED_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "search/worker_pool.h"

namespace twinex {

// Parts made in a round for each thread of the pool.
inline constexpr std::size_t kOrderedPartsPerThread = 4;

// Calls make(k, part) for every k in [0, count), on the pool's threads,
// and use(k, part) on the calling thread in the order of k, each once a
// part is made. `Part` is default-constructible; `make` is called on a part
// used before, and clears what it must. An exception of `make` is thrown
// here once its round is done, before any part of that round is used; one
// of `use` stops the work at once.
template <typename Part, typename Make, typename Use>
void make_in_order(WorkerPool& pool, std::size_t count, Make make, Use use) {
  const std::size_t round = std::max<std::size_t>(1, pool.threads() * kOrderedPartsPerThread);
  std::vector<Part> parts(std::min(round, count));
  for (std::size_t start = 0; start < count; start += round) {
    const std::size_t size = std::min(round, count - start);
    pool.run(size, [&](unsigned, std::size_t k) { make(start + k, parts[k]); });
    for (std::size_t k = 0; k < size; ++k) use(start + k, parts[k]);
  }
}

}  // namespace twinex

#endif  // TWINEX_SEARCH_ORDERED_PARTS_H_
