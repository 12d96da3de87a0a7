// The two hashes the second step could sort level 0 data with, on one
// core: the project's word-at-a-time hash (search/hash_mix.h) and XXH3.
// Prints, for each input size, the gigabytes a second of each:
//   twinex-bench-hash-speed [MEGABYTES]   (default 256 hashed per figure)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "search/hash_mix.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

template <typename Hash>
double gigabytes_a_second(const std::vector<uint8_t>& data, std::size_t size, std::size_t total,
                          Hash hash, uint64_t& sink) {
  const std::size_t slots = data.size() / size;
  const std::size_t count = total / size;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < count; ++k) sink += hash(data.data() + (k % slots) * size, size);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(count * size) / seconds / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) << 20;
  // Inputs spread over 32 MiB, more than the caches hold, as level 0 data
  // read from many archives is.
  std::vector<uint8_t> data(32u << 20);
  uint64_t state = 1;
  for (uint8_t& byte : data) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<uint8_t>(state >> 56);
  }
  uint64_t sink = 0;
  std::printf("%-10s %12s %12s\n", "bytes", "own_GB/s", "xxh3_GB/s");
  for (const std::size_t size : {256u, 1024u, 4096u, 16384u, 65536u}) {
    const double own = gigabytes_a_second(
        data, size, total, [](const uint8_t* p, std::size_t n) { return twinex::hash_bytes(p, n); },
        sink);
    const double xxh3 = gigabytes_a_second(
        data, size, total, [](const uint8_t* p, std::size_t n) { return XXH3_64bits(p, n); }, sink);
    std::printf("%-10zu %12.2f %12.2f\n", size, own, xxh3);
  }
  return sink == 42 ? 1 : 0;
}
