#include "search/texture_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "console/console.h"
#include "search/hash_mix.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// Textures per bucket the partitioning aims at: a bucket's table then stays
// in the processor's cache.
constexpr uint32_t kBucketTarget = 2048;
constexpr int kMaxBucketBits = 16;
// The index is built on up to this many threads, each hashing a share of
// the archives and grouping a share of the buckets.
constexpr unsigned kMaxIndexThreads = 8;

uint64_t load64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Folds 64-bit words into a hash; the final mix spreads every input bit
// over the top bits, which choose the bucket.
struct KeyHasher {
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  void add(uint64_t word) { state = (state ^ word) * 0xff51afd7ed558ccdULL; }
  uint32_t finish() const { return static_cast<uint32_t>(mix_bits(state) >> 32); }
};

uint32_t key_hash(const ArchiveRecord& record, uint32_t index, IndexKey key) {
  KeyHasher hasher;
  switch (key) {
    case IndexKey::kQuickSamples: {
      const TextureLocation& location = record.location[index];
      const uint8_t* head = record.head_sample[index].bytes;
      const uint8_t* print = record.fingerprint[index].bytes;
      hasher.add((static_cast<uint64_t>(static_cast<uint32_t>(location.width)) << 32) |
                 static_cast<uint32_t>(location.height));
      hasher.add(load64(head));
      hasher.add(load64(head + 8));
      static_assert(kMip0SampleSize == sizeof(uint64_t));
      hasher.add(load64(print));
      break;
    }
    case IndexKey::kQuickPixelSum:
      hasher.add(record.fingerprint[index].pixel_sum());
      break;
    case IndexKey::kNameExact:
    case IndexKey::kNameFolded: {
      // The record is the name, zero-filled after its end.
      TextureName name = record.texture_name[index];
      if (key == IndexKey::kNameFolded) {
        for (char& c : name.text) c = fold_letter(c);
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(&name);
      hasher.add(load64(bytes));
      hasher.add(load64(bytes + 8));
      break;
    }
  }
  return hasher.finish();
}


struct Group {
  uint32_t hash;
  uint32_t head;  // first member, the one keys are compared with
  uint32_t tail;  // last member linked so far
  // The head's archive and index, looked up at its first comparison.
  TextureRef head_ref;
};

class BucketGrouper {
 public:
  BucketGrouper(const WadCatalogue& catalogue, IndexKey key, std::vector<uint32_t>& next)
      : catalogue_(catalogue), key_(key), next_(next) {}

  void group(const uint64_t* entries, std::size_t count, uint32_t first_linked) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    slots_.assign(capacity, 0);
    groups_.clear();
    mask_ = static_cast<uint32_t>(capacity - 1);
    // Entries come in catalogue order, so the unlinked textures come first.
    const std::size_t split = static_cast<std::size_t>(
        std::partition_point(entries, entries + count,
                             [&](uint64_t e) { return static_cast<uint32_t>(e) < first_linked; }) -
        entries);
    for (std::size_t k = split; k < count; ++k) {
      const auto texture = static_cast<uint32_t>(entries[k]);
      const auto hash = static_cast<uint32_t>(entries[k] >> 32);
      uint32_t& slot = find_slot(texture, hash);
      if (slot != 0) {
        Group& found = groups_[slot - 1];
        next_[found.tail] = texture;
        found.tail = texture;
      } else {
        groups_.push_back({hash, texture, texture, {}});
        slot = static_cast<uint32_t>(groups_.size());
      }
    }
    for (std::size_t k = 0; k < split; ++k) {
      const auto texture = static_cast<uint32_t>(entries[k]);
      const auto hash = static_cast<uint32_t>(entries[k] >> 32);
      const uint32_t slot = find_slot(texture, hash);
      next_[texture] = slot != 0 ? groups_[slot - 1].head : kNoTexture;
    }
  }

 private:
  // The slot of the group with the texture's key, or the empty slot where
  // such a group would go.
  uint32_t& find_slot(uint32_t texture, uint32_t hash) {
    uint32_t position = hash & mask_;
    // A texture's archive and index, looked up only when a key must be compared.
    TextureRef self;
    while (slots_[position] != 0) {
      Group& candidate = groups_[slots_[position] - 1];
      if (candidate.hash == hash) {
        if (self.wad == 0) self = catalogue_.ref_of(texture);
        if (candidate.head_ref.wad == 0) candidate.head_ref = catalogue_.ref_of(candidate.head);
        if (keys_equal(catalogue_, key_, candidate.head_ref, self)) break;
      }
      position = (position + 1) & mask_;
    }
    return slots_[position];
  }

  const WadCatalogue& catalogue_;
  IndexKey key_;
  std::vector<uint32_t>& next_;
  std::vector<uint32_t> slots_;
  std::vector<Group> groups_;
  uint32_t mask_ = 0;
};

}  // namespace

bool keys_equal(const WadCatalogue& catalogue, IndexKey key, TextureRef first, TextureRef second) {
  const ArchiveRecord& a = catalogue.archive(first.wad);
  const ArchiveRecord& b = catalogue.archive(second.wad);
  const uint32_t tex_a = first.index;
  const uint32_t tex_b = second.index;
  switch (key) {
    case IndexKey::kQuickSamples:
      return a.location[tex_a].width == b.location[tex_b].width &&
             a.location[tex_a].height == b.location[tex_b].height &&
             std::memcmp(a.head_sample[tex_a].bytes, b.head_sample[tex_b].bytes,
                         sizeof(HeadSample)) == 0 &&
             std::memcmp(a.fingerprint[tex_a].bytes, b.fingerprint[tex_b].bytes,
                         kMip0SampleSize) == 0;
    case IndexKey::kQuickPixelSum:
      return a.fingerprint[tex_a].pixel_sum() == b.fingerprint[tex_b].pixel_sum();
    case IndexKey::kNameExact:
      return a.texture_name[tex_a].view() == b.texture_name[tex_b].view();
    case IndexKey::kNameFolded: {
      const std::string_view x = a.texture_name[tex_a].view();
      const std::string_view y = b.texture_name[tex_b].view();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (fold_letter(x[k]) != fold_letter(y[k])) return false;
      }
      return true;
    }
  }
  return false;
}

std::vector<uint32_t> link_equal_keys(const WadCatalogue& catalogue, IndexKey key,
                                      uint32_t first_linked, uint32_t least_thread_textures) {
  const uint32_t total = catalogue.total_textures;
  int bucket_bits = 0;
  while (bucket_bits < kMaxBucketBits && (total >> bucket_bits) > kBucketTarget) ++bucket_bits;
  const int shift = 32 - bucket_bits;
  auto bucket_of = [&](uint32_t hash) {
    return bucket_bits == 0 ? 0u : hash >> shift;
  };

  // One thread for a small catalogue; otherwise shares of the archives and
  // of the buckets for each thread.
  const std::size_t bucket_count = std::size_t{1} << bucket_bits;
  const unsigned threads = static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>({std::thread::hardware_concurrency(), kMaxIndexThreads,
                                bucket_count, catalogue.archives.size(),
                                total / std::max(1u, least_thread_textures)})));
  // Thread t hashes archives from archive_split[t] to archive_split[t + 1],
  // about an equal share of the textures each.
  std::vector<std::size_t> archive_split(threads + 1, catalogue.archives.size());
  archive_split[0] = 0;
  for (unsigned t = 1; t < threads; ++t) {
    const uint64_t wanted = static_cast<uint64_t>(total) * t / threads;
    std::size_t a = archive_split[t - 1];
    while (a < catalogue.archives.size() && catalogue.archives[a].first_texture < wanted) ++a;
    archive_split[t] = a;
  }

  // Partition (hash, texture) pairs by bucket, keeping catalogue order
  // within each bucket: each thread counts its textures per bucket, and
  // fills its share of each bucket after the shares of the threads before.
  std::vector<std::size_t> starts(bucket_count + 1, 0);
  std::unique_ptr<uint64_t[]> entries(new uint64_t[total]);
  {
    std::unique_ptr<uint32_t[]> hashes(new uint32_t[total]);
    std::vector<std::vector<std::size_t>> counts(threads, std::vector<std::size_t>(bucket_count, 0));
    run_parts(threads, [&](unsigned t) {
      std::vector<std::size_t>& count = counts[t];
      for (std::size_t a = archive_split[t]; a < archive_split[t + 1]; ++a) {
        const ArchiveRecord& record = catalogue.archives[a];
        for (uint32_t i = 0; i < record.texture_count; ++i) {
          const uint32_t hash = key_hash(record, i, key);
          hashes[record.first_texture + i] = hash;
          ++count[bucket_of(hash)];
        }
      }
    });
    std::size_t position = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
      starts[b] = position;
      for (unsigned t = 0; t < threads; ++t) {
        const std::size_t share = counts[t][b];
        counts[t][b] = position;
        position += share;
      }
    }
    starts[bucket_count] = position;
    run_parts(threads, [&](unsigned t) {
      std::vector<std::size_t>& fill = counts[t];
      for (std::size_t a = archive_split[t]; a < archive_split[t + 1]; ++a) {
        const ArchiveRecord& record = catalogue.archives[a];
        for (uint32_t i = 0; i < record.texture_count; ++i) {
          const uint32_t global = record.first_texture + i;
          const uint32_t hash = hashes[global];
          entries[fill[bucket_of(hash)]++] = (static_cast<uint64_t>(hash) << 32) | global;
        }
      }
    });
  }

  // Each texture is in one bucket, and a bucket's grouping writes only the
  // entries of its own textures: buckets are grouped on any thread.
  std::vector<uint32_t> next(total, kNoTexture);
  std::atomic<std::size_t> next_bucket{0};
  run_parts(threads, [&](unsigned) {
    BucketGrouper grouper(catalogue, key, next);
    for (std::size_t b = next_bucket++; b < bucket_count; b = next_bucket++) {
      grouper.group(entries.get() + starts[b], starts[b + 1] - starts[b], first_linked);
    }
  });
  return next;
}

}  // namespace twinex
