#include "search/texture_classes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "catalogue/wad2_format.h"
#include "search/hash_mix.h"

// XXH3 compiled in from its header: nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace twinex {
namespace {

// Textures at most this many bytes apart are read in one block, of at most
// kBlockSize bytes: a read of the system from the page cache costs about
// as much as copying a few kilobytes, so a wider gap is read for nothing.
constexpr int64_t kBlockGap = 4 * 1024;
constexpr std::size_t kBlockSize = 128 * 1024;
// Larger textures are hashed and compared in chunks of this size.
constexpr std::size_t kChunkSize = 1 << 20;

using Histogram = std::array<uint32_t, 256>;

// Below this many pixels one table is counted into; above it four, one
// for each byte of a word, so that runs of one colour do not make every
// count wait for the one before.
constexpr std::size_t kSplitCountPixels = 4096;

void count_pixels(const uint8_t* bytes, std::size_t length, Histogram& histogram) {
  if (length < kSplitCountPixels) {
    for (std::size_t k = 0; k < length; ++k) ++histogram[bytes[k]];
    return;
  }
  std::array<Histogram, 4> parts{};
  std::size_t k = 0;
  for (; k + 4 <= length; k += 4) {
    ++parts[0][bytes[k]];
    ++parts[1][bytes[k + 1]];
    ++parts[2][bytes[k + 2]];
    ++parts[3][bytes[k + 3]];
  }
  for (; k < length; ++k) ++parts[0][bytes[k]];
  for (std::size_t value = 0; value < histogram.size(); ++value) {
    histogram[value] += parts[0][value] + parts[1][value] + parts[2][value] + parts[3][value];
  }
}

// The hash of colour counts: each pixel value weighs a fixed odd 64-bit
// number, and the hash mixes the sum of the weights of every pixel. The sum
// is the same whether it is taken over the counts or over the pixels, so a
// texture's hash needs no counts, and it holds no chain of mixes one after
// the other. The hash only sorts textures into runs to compare: classes
// are decided by their counts.
constexpr uint64_t kLengthWeight = 0x94d049bb133111ebULL;

constexpr std::array<uint64_t, 256> kColourWeights = [] {
  std::array<uint64_t, 256> weights{};
  for (uint64_t value = 0; value < weights.size(); ++value) {
    uint64_t weight = value * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
    weight ^= weight >> 33;
    weight *= 0xff51afd7ed558ccdULL;
    weight ^= weight >> 33;
    weight *= 0xc4ceb9fe1a85ec53ULL;
    weight ^= weight >> 33;
    weights[value] = weight | 1;
  }
  return weights;
}();

uint64_t histogram_hash(const Histogram& histogram, uint64_t length) {
  uint64_t sum = length * kLengthWeight;
  for (std::size_t value = 0; value < histogram.size(); ++value) {
    sum += uint64_t{histogram[value]} * kColourWeights[value];
  }
  return mix_bits(sum);
}

// histogram_hash of the counts of `bytes`, taken from the pixels.
uint64_t counts_hash(const uint8_t* bytes, std::size_t length) {
  uint64_t sums[4] = {length * kLengthWeight, 0, 0, 0};
  std::size_t k = 0;
  for (; k + 4 <= length; k += 4) {
    sums[0] += kColourWeights[bytes[k]];
    sums[1] += kColourWeights[bytes[k + 1]];
    sums[2] += kColourWeights[bytes[k + 2]];
    sums[3] += kColourWeights[bytes[k + 3]];
  }
  for (; k < length; ++k) sums[0] += kColourWeights[bytes[k]];
  return mix_bits(sums[0] + sums[1] + sums[2] + sums[3]);
}

// The hash of level 0 data: XXH3, which hashes short and long inputs
// faster than a plain word-at-a-time loop. The hash only sorts textures
// into runs to compare: classes are decided by their bytes.
uint64_t data_hash(const uint8_t* bytes, std::size_t length) {
  return XXH3_64bits(bytes, length);
}

// The same hash of data fed in pieces.
class StreamHash {
 public:
  StreamHash() { XXH3_64bits_reset(&state_); }
  void add(const uint8_t* bytes, std::size_t length) { XXH3_64bits_update(&state_, bytes, length); }
  uint64_t finish() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};

// A class's hash: its data's (or colour counts') hash, and its colours.
uint64_t with_colours(uint64_t hash, uint32_t colours) {
  return mix_bits(hash ^ (uint64_t{colours} * 0x9e3779b97f4a7c15ULL));
}

// A piece smaller than this (or than a quarter of the budget) is
// classified on the calling thread alone: handing its work out would cost
// more than it saves.
constexpr std::size_t kParallelBytes = 256 * 1024;
// A batch of fewer textures is gathered on the calling thread alone.
constexpr std::size_t kParallelItems = 2048;
// A batch of more textures is gathered and classified in slices of this
// many.
constexpr std::size_t kGatherSlice = std::size_t{1} << 16;
// Textures ahead whose records are fetched while one is gathered.
constexpr std::size_t kGatherAhead = 8;
// The hashes of a piece are cut into this many shares by their top bits,
// whose runs are found and compared on any thread.
constexpr unsigned kHashShards = 16;
unsigned shard_of(uint64_t hash) { return static_cast<unsigned>(hash >> 60); }
static_assert(kHashShards == 16);
// The new classes of one run of equal hashes a thread has room for
// before it grows its own: more than one is a hash collision.
constexpr std::size_t kScratchHeads = 8;

}  // namespace

TextureClasses::TextureClasses(const WadCatalogue& catalogue, bool pixel_classes,
                               ArchiveFiles& files, std::size_t batch_budget, unsigned threads)
    : catalogue_(catalogue),
      pixel_classes_(pixel_classes),
      files_(files),
      batch_budget_(batch_budget),
      threads_(std::clamp(threads, 1u, kMaxClassThreads)),
      blocks_(threads_),
      scratch_(threads_),
      pool_(threads_) {}

void TextureClasses::run_tasks(std::size_t bytes, std::size_t count,
                               const std::function<void(unsigned, std::size_t)>& task) {
  if (bytes >= std::min(kParallelBytes, batch_budget_ / 4)) {
    pool_.run(count, task);
  } else {
    for (std::size_t k = 0; k < count; ++k) task(0, k);
  }
}

int64_t TextureClasses::held_bytes() const {
  auto held = [](const auto& block) {
    return static_cast<int64_t>(block.capacity() * sizeof(block[0]));
  };
  return held(data_class_) + held(pixel_class_) + held(data_table_.heads) +
         held(data_table_.slots) + held(pixel_table_.heads) + held(pixel_table_.slots);
}

bool TextureClasses::read_level0(uint32_t texture, uint64_t start, uint8_t* out,
                                 std::size_t length) {
  const TextureRef ref = catalogue_.ref_of(texture);
  File* file = files_.file(ref.wad);
  if (file == nullptr) return false;
  const int64_t position =
      static_cast<int64_t>(level0_position(catalogue_.location(ref).file_offset)) +
      static_cast<int64_t>(start);
  ++reads_;
  return length == 0 || (position >= 0 && file->read_at(position, out, length) == length);
}

std::size_t TextureClasses::slot_of(const Table& table, uint64_t hash) {
  const std::size_t mask = table.slots.size() - 1;
  std::size_t position = hash & mask;
  while (table.slots[position] != 0 && table.heads[table.slots[position] - 1].hash != hash) {
    position = (position + 1) & mask;
  }
  return position;
}

uint32_t TextureClasses::add_class(Table& table, uint64_t hash, const Item& item) {
  if (table.slots.size() < 2 * (table.heads.size() + 1)) {
    // Grow the slots to keep them at most half full, and place every
    // class again.
    std::size_t size = 64;
    while (size < 4 * (table.heads.size() + 1)) size *= 2;
    // The old slots go first: every class is placed again from its head,
    // and the two never take room at once.
    std::vector<uint32_t>().swap(table.slots);
    table.slots.assign(size, 0);
    for (uint32_t k = 0; k < table.heads.size(); ++k) {
      ClassHead& head = table.heads[k];
      const std::size_t position = slot_of(table, head.hash);
      // Classes of one hash are chained from the slot, newest first.
      head.next_bucket = table.slots[position];
      table.slots[position] = k + 1;
    }
  }
  const std::size_t position = slot_of(table, hash);
  const auto number = static_cast<uint32_t>(table.heads.size());
  table.heads.push_back({hash, item.texture, table.slots[position], item.length, item.colours});
  table.slots[position] = number + 1;
  return number;
}

template <typename Same>
uint32_t TextureClasses::find_or_add(Table& table, uint64_t hash, const Item& item, Same same) {
  if (!table.slots.empty()) {
    for (uint32_t k = table.slots[slot_of(table, hash)]; k != 0;
         k = table.heads[k - 1].next_bucket) {
      if (same(table.heads[k - 1])) return k - 1;
    }
  }
  return add_class(table, hash, item);
}

uint64_t TextureClasses::read_items(File& file, std::vector<Item>& items, std::size_t begin,
                                    std::size_t end, std::vector<uint8_t>& block) {
  uint64_t reads = 0;
  std::size_t k = begin;
  while (k < end) {
    // A texture without pixels needs no bytes: it starts no block, so that
    // its place, which a damaged directory may put before the file, never
    // spoils the read of the textures beside it.
    if (items[k].length == 0) {
      ++k;
      continue;
    }
    // A block from item k on, as far as nearby items reach.
    const int64_t block_start = items[k].position;
    int64_t block_end = block_start + items[k].length;
    std::size_t last = k + 1;
    while (last < end && items[last].position >= block_start &&
           items[last].position - block_end <= kBlockGap &&
           items[last].position + items[last].length - block_start <=
               static_cast<int64_t>(kBlockSize)) {
      block_end = std::max(block_end, items[last].position + items[last].length);
      ++last;
    }
    const auto wanted = static_cast<std::size_t>(block_end - block_start);
    std::size_t got = 0;
    if (last == k + 1) {
      got = wanted == 0 ? 0 : file.read_at(block_start, buffer_.data() + items[k].offset, wanted);
      ++reads;
      items[k].read = got == wanted;
    } else {
      if (block.size() < wanted) block.resize(wanted);
      got = file.read_at(block_start, block.data(), wanted);
      ++reads;
      for (std::size_t m = k; m < last; ++m) {
        const auto from = static_cast<std::size_t>(items[m].position - block_start);
        items[m].read = from + items[m].length <= got;
        if (items[m].read && items[m].length > 0) {
          std::memcpy(buffer_.data() + items[m].offset, block.data() + from, items[m].length);
        }
      }
    }
    k = last;
  }
  return reads;
}

void TextureClasses::hash_items(std::vector<Item>& items, std::size_t begin,
                                std::size_t end) const {
  for (std::size_t k = begin; k < end; ++k) {
    Item& item = items[k];
    if (!usable(item)) continue;
    const uint8_t* data = buffer_.data() + item.offset;
    item.hash = with_colours(data_hash(data, item.length), item.colours);
    if (!pixel_classes_) continue;
    item.pixel_hash = with_colours(counts_hash(data, item.length), item.colours);
  }
}

void TextureClasses::read_and_hash(std::vector<Item>& items, std::size_t begin,
                                   std::size_t end) {
  // The runs of one archive, each with its open file (null: not read).
  struct Run {
    std::size_t begin;
    std::size_t end;
    File* file;
  };
  std::vector<Run> runs;
  for (std::size_t k = begin; k < end;) {
    std::size_t stop = k;
    while (stop < end && items[stop].wad == items[k].wad) ++stop;
    runs.push_back({k, stop, nullptr});
    k = stop;
  }
  auto open_run = [&](Run& run) {
    run.file = files_.file(items[run.begin].wad);
    if (run.file == nullptr && files_.failed(items[run.begin].wad)) {
      // Left unclassified: the pair that needs this archive ends the run.
      for (std::size_t m = run.begin; m < run.end; ++m) items[m].length = UINT32_MAX;
    }
  };
  std::size_t total = 0;
  for (std::size_t k = begin; k < end; ++k) total += items[k].length;
  const bool parallel = threads_ > 1 && total >= std::min(kParallelBytes, batch_budget_ / 4);
  if (parallel && runs.size() <= files_.budget()) {
    // Every archive of the piece stays open at once: each thread reads
    // and hashes whole archives, so that a file is used by one thread.
    for (Run& run : runs) open_run(run);
    for (std::vector<uint8_t>& block : blocks_) block.reserve(kBlockSize);
    run_tasks(total, runs.size(), [&](unsigned worker, std::size_t k) {
      const Run& run = runs[k];
      if (run.file != nullptr) {
        reads_.fetch_add(read_items(*run.file, items, run.begin, run.end, blocks_[worker]),
                         std::memory_order_relaxed);
      }
      hash_items(items, run.begin, run.end);
    });
    return;
  }
  for (Run& run : runs) {
    open_run(run);
    if (run.file != nullptr) {
      reads_.fetch_add(read_items(*run.file, items, run.begin, run.end, blocks_[0]),
                       std::memory_order_relaxed);
    }
  }
  // Hashed in parts of about equal size.
  const std::size_t parts = parallel ? 4 * std::size_t{threads_} : 1;
  const std::size_t step = (end - begin + parts - 1) / parts;
  run_tasks(total, parts, [&](unsigned, std::size_t part) {
    const std::size_t from = begin + part * step;
    hash_items(items, std::min(from, end), std::min(from + step, end));
  });
}

bool TextureClasses::usable(const Item& item) {
  return item.length != UINT32_MAX && (item.read || item.length == 0);
}

TextureClasses::HashRuns TextureClasses::hash_runs(
    Kind kind, const std::vector<Item>& items,
    std::vector<std::pair<uint64_t, uint32_t>>& keyed) const {
  const Table& table = kind == Kind::kData ? data_table_ : pixel_table_;
  HashRuns found;
  // By hash alone: members of one hash stay in the batch's order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  found.order.resize(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) found.order[k] = keyed[k].second;
  const std::vector<uint32_t>& order = found.order;
  for (std::size_t k = 0; k < order.size();) {
    std::size_t stop = k;
    const uint64_t hash = keyed[k].first;
    while (stop < order.size() && keyed[stop].first == hash) ++stop;
    HashRun run{k, stop, found.old_heads.size(), 0};
    // The classes of earlier pieces with this hash, newest first, as the
    // table chains them; only those of a member's length and colours are
    // read again.
    if (!table.slots.empty()) {
      for (uint32_t c = table.slots[slot_of(table, hash)]; c != 0;
           c = table.heads[c - 1].next_bucket) {
        const ClassHead& head = table.heads[c - 1];
        bool wanted = false;
        for (std::size_t m = k; m < stop && !wanted; ++m) {
          const Item& item = items[order[m]];
          wanted = item.length == head.length && item.colours == head.colours;
        }
        if (!wanted) continue;
        found.old_heads.push_back({c - 1, 0});
      }
    }
    run.old_end = found.old_heads.size();
    found.runs.push_back(run);
    k = stop;
  }
  return found;
}

void TextureClasses::compare_run(Kind kind, const std::vector<Item>& items, std::size_t begin,
                                 const HashRuns& found, const HashRun& run, Scratch& scratch,
                                 std::vector<int64_t>& joined) const {
  // A member alone in its run, with no earlier class to join, heads a
  // class of its own: nothing to count or compare.
  if (run.end - run.begin == 1 && run.old_begin == run.old_end) {
    const uint32_t k = found.order[run.begin];
    joined[k - begin] = -1 - static_cast<int64_t>(k);
    return;
  }
  const Table& table = kind == Kind::kData ? data_table_ : pixel_table_;
  // The members that head a new class, newest last. Their colour counts
  // are counted again where a member of other bytes is compared with
  // them: most members of a run are copies, known equal by their bytes.
  std::vector<uint32_t>& heads = scratch.heads;
  heads.clear();
  Histogram counts;  // filled at the member's first need
  for (std::size_t m = run.begin; m < run.end; ++m) {
    const uint32_t k = found.order[m];
    const Item& item = items[k];
    const uint8_t* data = buffer_.data() + item.offset;
    // The member's colour counts, counted at their first need: most
    // members of a run are copies, known equal by their bytes.
    bool counted = false;
    auto own_counts = [&]() -> const Histogram& {
      if (!counted) {
        counts.fill(0);
        count_pixels(data, item.length, counts);
        counted = true;
      }
      return counts;
    };
    auto same = [&](const uint8_t* other, std::size_t length, uint32_t colours) {
      if (length != item.length || colours != item.colours) return false;
      if (item.length == 0) return true;
      const bool same_bytes = std::memcmp(other, data, item.length) == 0;
      if (kind == Kind::kData || same_bytes) return same_bytes;
      Histogram computed{};
      count_pixels(other, length, computed);
      return computed == own_counts();
    };
    // Newest first, as the table chains them: this piece's classes, then
    // the earlier pieces'.
    int64_t joins = 0;
    bool matched = false;
    for (std::size_t h = heads.size(); h-- > 0 && !matched;) {
      const Item& head = items[heads[h]];
      if (same(buffer_.data() + head.offset, head.length, head.colours)) {
        joins = -1 - static_cast<int64_t>(heads[h]);
        matched = true;
      }
    }
    for (std::size_t o = run.old_begin; o < run.old_end && !matched; ++o) {
      const OldHead& old = found.old_heads[o];
      if (old.offset < 0) continue;
      const ClassHead& head = table.heads[old.number];
      if (same(old_data_.data() + old.offset, head.length, head.colours)) {
        joins = old.number;
        matched = true;
      }
    }
    if (!matched) {
      joins = -1 - static_cast<int64_t>(k);
      heads.push_back(k);
    }
    joined[k - begin] = joins;
  }
}

void TextureClasses::decide(Kind kind, std::vector<Item>& items, std::size_t begin,
                            std::size_t end) {
  Table& table = kind == Kind::kData ? data_table_ : pixel_table_;
  std::vector<uint32_t>& class_of = kind == Kind::kData ? data_class_ : pixel_class_;
  // The piece's items in the batch's order: the piece holds the places
  // [begin, end) of the batch, arranged by archive.
  std::vector<uint32_t> in_batch_order(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    in_batch_order[items[k].order - begin] = static_cast<uint32_t>(k);
  }
  std::size_t total = 0;
  for (std::size_t k = begin; k < end; ++k) total += usable(items[k]) ? items[k].length : 0;
  // The usable items by share of the hashes, each in the batch's order as
  // (hash, item) pairs; the runs of each share are found on any thread, the
  // table only read meanwhile.
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> keyed(kHashShards);
  for (std::vector<std::pair<uint64_t, uint32_t>>& share : keyed) {
    share.reserve(2 * (end - begin) / kHashShards + 16);
  }
  for (const uint32_t k : in_batch_order) {
    if (!usable(items[k])) continue;
    const uint64_t hash = hash_of(kind, items[k]);
    keyed[shard_of(hash)].emplace_back(hash, k);
  }
  std::vector<HashRuns> shards(kHashShards);
  run_tasks(total, kHashShards, [&](unsigned, std::size_t shard) {
    shards[shard] = hash_runs(kind, items, keyed[shard]);
  });
  // The first members of the earlier classes the runs may join, placed
  // one after the other and read again on this thread, which holds the
  // files.
  std::size_t old_bytes = 0;
  for (HashRuns& shard : shards) {
    for (OldHead& old : shard.old_heads) {
      old.offset = static_cast<int64_t>(old_bytes);
      old_bytes += table.heads[old.number].length;
    }
  }
  if (old_data_.size() < old_bytes) old_data_.resize(old_bytes);
  for (HashRuns& shard : shards) {
    for (OldHead& old : shard.old_heads) {
      const ClassHead& head = table.heads[old.number];
      if (!read_level0(head.first, 0, old_data_.data() + old.offset, head.length)) old.offset = -1;
    }
  }
  // Each member's class: an earlier piece's (its number), or -1 - k for
  // the class headed by item k of this piece, which may be the member
  // itself.
  std::vector<int64_t> joined(end - begin, 0);
  // Room for the heads of a run made here: the threads seldom need more.
  for (Scratch& scratch : scratch_) {
    scratch.heads.reserve(kScratchHeads);
  }
  run_tasks(total, kHashShards, [&](unsigned worker, std::size_t shard) {
    const HashRuns& found = shards[shard];
    for (const HashRun& run : found.runs) {
      compare_run(kind, items, begin, found, run, scratch_[worker], joined);
    }
  });
  // Numbers for the new classes in the batch's order, as one thread gives
  // them (a class's first member comes before the others): each head's
  // number in its own place, then every member's class, on any thread,
  // then the heads entered in the table in the order of their numbers.
  std::vector<uint32_t> new_heads;
  auto next_number = static_cast<int64_t>(table.heads.size());
  for (const uint32_t k : in_batch_order) {
    if (usable(items[k]) && joined[k - begin] == -1 - static_cast<int64_t>(k)) {
      joined[k - begin] = next_number++;
      new_heads.push_back(k);
    }
  }
  const std::size_t parts = 4 * std::size_t{threads_};
  const std::size_t step = (end - begin + parts - 1) / parts;
  run_tasks(total, parts, [&](unsigned, std::size_t part) {
    const std::size_t last = std::min(end, begin + (part + 1) * step);
    for (std::size_t k = begin + part * step; k < last; ++k) {
      const Item& item = items[k];
      if (item.length == UINT32_MAX) continue;
      if (!usable(item)) {
        class_of[item.texture] = kNoData;
        continue;
      }
      int64_t joins = joined[k - begin];
      if (joins < 0) joins = joined[static_cast<std::size_t>(-1 - joins) - begin];
      class_of[item.texture] = static_cast<uint32_t>(joins);
    }
  });
  for (std::size_t h = 0; h < new_heads.size(); ++h) {
    if (h + kGatherAhead < new_heads.size() && !table.slots.empty()) {
      const uint64_t ahead = hash_of(kind, items[new_heads[h + kGatherAhead]]);
      __builtin_prefetch(&table.slots[ahead & (table.slots.size() - 1)]);
    }
    const Item& item = items[new_heads[h]];
    add_class(table, hash_of(kind, item), item);
  }
}

void TextureClasses::classify_piece(std::vector<Item>& items, std::size_t begin,
                                    std::size_t end) {
  std::size_t total = 0;
  for (std::size_t k = begin; k < end; ++k) {
    items[k].offset = total;
    total += items[k].length;
  }
  buffer_.ensure(total);
  // Items come sorted by archive, then position: one archive at a time.
  read_and_hash(items, begin, end);
  decide(Kind::kData, items, begin, end);
  if (pixel_classes_) decide(Kind::kPixels, items, begin, end);
}

void TextureClasses::classify_large(const Item& item) {
  const TextureRef ref = catalogue_.ref_of(item.texture);
  File* file = files_.file(ref.wad);
  if (file == nullptr || item.position + static_cast<int64_t>(item.length) > file->size()) {
    // Not there, or not all there: the file is shorter than the texture.
    if (!files_.failed(ref.wad)) {
      data_class_[item.texture] = kNoData;
      if (pixel_classes_) pixel_class_[item.texture] = kNoData;
    }
    return;
  }
  std::vector<uint8_t>& block = blocks_[0];
  if (block.size() < kChunkSize) block.resize(kChunkSize);
  StreamHash hasher;
  Histogram histogram{};
  for (std::size_t done = 0; done < item.length; done += kChunkSize) {
    const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
    if (!read_level0(item.texture, done, block.data(), chunk)) {
      data_class_[item.texture] = kNoData;
      if (pixel_classes_) pixel_class_[item.texture] = kNoData;
      return;
    }
    hasher.add(block.data(), chunk);
    if (pixel_classes_) count_pixels(block.data(), chunk, histogram);
  }
  // Both textures are read again chunk by chunk for the comparison.
  auto same_bytes = [&](const ClassHead& head) {
    if (head.length != item.length || head.colours != item.colours) return false;
    if (spare_.size() < kChunkSize) spare_.resize(kChunkSize);
    for (std::size_t done = 0; done < item.length; done += kChunkSize) {
      const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
      if (!read_level0(item.texture, done, block.data(), chunk) ||
          !read_level0(head.first, done, spare_.data(), chunk) ||
          std::memcmp(block.data(), spare_.data(), chunk) != 0) {
        return false;
      }
    }
    return true;
  };
  data_class_[item.texture] =
      find_or_add(data_table_, with_colours(hasher.finish(), item.colours), item, same_bytes);
  if (!pixel_classes_) return;
  auto same_counts = [&](const ClassHead& head) {
    if (head.length != item.length || head.colours != item.colours) return false;
    if (spare_.size() < kChunkSize) spare_.resize(kChunkSize);
    Histogram other{};
    for (std::size_t done = 0; done < item.length; done += kChunkSize) {
      const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
      if (!read_level0(head.first, done, spare_.data(), chunk)) return false;
      count_pixels(spare_.data(), chunk, other);
    }
    return other == histogram;
  };
  pixel_class_[item.texture] =
      find_or_add(pixel_table_, with_colours(histogram_hash(histogram, item.length), item.colours),
                  item, same_counts);
}

std::vector<TextureClasses::Item> TextureClasses::gather_items(
    const std::vector<TextureRef>& batch) {
  // Parts of the batch gathered on the pool's threads: looking up where
  // each texture lies touches the catalogue's tables at random.
  const std::size_t parts = batch.size() >= kParallelItems ? 4 * std::size_t{threads_} : 1;
  const std::size_t step = (batch.size() + parts - 1) / parts;
  // Room made here, so that the threads never allocate.
  std::vector<std::vector<Item>> found(parts);
  std::vector<std::vector<uint32_t>> no_data(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    found[part].reserve(step);
    no_data[part].reserve(step);
  }
  auto gather = [&](unsigned, std::size_t part) {
    const std::size_t last = std::min(batch.size(), (part + 1) * step);
    for (std::size_t k = part * step; k < last; ++k) {
      const TextureRef ref = batch[k];
      const ArchiveRecord& record = catalogue_.archive(ref.wad);
      const uint32_t texture = record.first_texture + ref.index;
      // The textures lie anywhere in the catalogue: the records of one a
      // few places ahead are fetched while this one is looked at.
      if (k + kGatherAhead < last) {
        const TextureRef ahead = batch[k + kGatherAhead];
        __builtin_prefetch(&data_class_[catalogue_.global_of(ahead)]);
        __builtin_prefetch(&catalogue_.location(ahead));
      }
      if (data_class_[texture] != kNotClassified) continue;
      const TextureLocation& location = catalogue_.location(ref);
      const int32_t pixels = wrap_mul(location.width, location.height);
      const int64_t position = level0_position(location.file_offset);
      // No data without a whole header, a sensible size and a reachable
      // place.
      if (pixels < 0 || !mipmap_header_was_complete(location.file_offset, record.window_size) ||
          (pixels > 0 && position < 0)) {
        no_data[part].push_back(texture);
        continue;
      }
      found[part].push_back(
          {texture, ref.wad, position, static_cast<uint32_t>(pixels), catalogue_.colours(ref)});
    }
  };
  if (parts > 1) {
    pool_.run(parts, gather);
  } else {
    gather(0, 0);
  }
  std::size_t count = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    for (const uint32_t texture : no_data[part]) {
      data_class_[texture] = kNoData;
      if (pixel_classes_) pixel_class_[texture] = kNoData;
    }
    count += found[part].size();
  }
  std::vector<Item> items;
  items.reserve(count);
  for (std::vector<Item>& part : found) {
    items.insert(items.end(), part.begin(), part.end());
    std::vector<Item>().swap(part);
  }
  return items;
}

void TextureClasses::arrange_piece(std::vector<Item>& items, std::size_t begin,
                                   std::size_t end) {
  auto in_file_order = [](const Item& x, const Item& y) {
    if (x.wad != y.wad) return x.wad < y.wad;
    if (x.position != y.position) return x.position < y.position;
    return x.texture < y.texture;
  };
  if (end - begin < kParallelItems) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(begin),
              items.begin() + static_cast<std::ptrdiff_t>(end), in_file_order);
    return;
  }
  // A large piece: placed by archive (through a table of every archive),
  // then each archive's items sorted on their own, on the pool's threads.
  std::vector<std::pair<uint32_t, uint32_t>> archives;  // (archive, items), then their start
  std::vector<uint32_t> slot_of_wad;
  slot_of_wad.assign(catalogue_.wad_count() + 1, UINT32_MAX);
  for (std::size_t k = begin; k < end; ++k) {
    uint32_t& slot = slot_of_wad[items[k].wad];
    if (slot == UINT32_MAX) {
      slot = static_cast<uint32_t>(archives.size());
      archives.emplace_back(items[k].wad, 0);
    }
    ++archives[slot].second;
  }
  std::sort(archives.begin(), archives.end());
  std::vector<std::size_t> start(archives.size() + 1, 0);
  for (std::size_t a = 0; a < archives.size(); ++a) {
    slot_of_wad[archives[a].first] = static_cast<uint32_t>(a);
    start[a + 1] = start[a] + archives[a].second;
  }
  {
    std::vector<Item> arranged(end - begin);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t k = begin; k < end; ++k) {
      arranged[next[slot_of_wad[items[k].wad]]++] = items[k];
    }
    std::copy(arranged.begin(), arranged.end(), items.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  auto sort_archive = [&](unsigned, std::size_t a) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(begin + start[a]),
              items.begin() + static_cast<std::ptrdiff_t>(begin + start[a + 1]),
              in_file_order);
  };
  pool_.run(archives.size(), sort_archive);
}

uint32_t TextureClasses::find_content(unsigned share, uint64_t hash, const uint8_t* data,
                                      uint32_t length, uint32_t colours) {
  ContentShare& place = contents_->shares[share];
  auto same = [&](const Content& content) {
    return content.length == length && content.colours == colours &&
           (length == 0 || std::memcmp(content.bytes, data, length) == 0);
  };
  // The kept contents of this hash are compared outside the lock: their
  // bytes never move or change, and copies of one texture read on several
  // threads at once would otherwise wait for each other's comparisons.
  // Those kept meanwhile (or past the few taken) are compared under the
  // lock, before this one is kept.
  constexpr std::size_t kComparedFree = 4;
  std::array<Content, kComparedFree> compared;
  std::array<uint32_t, kComparedFree> indices{};
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(place.mutex);
    const auto [first, last] = place.by_hash.equal_range(hash);
    for (auto found = first; found != last && count < kComparedFree; ++found) {
      compared[count] = place.contents[found->second];
      indices[count++] = found->second;
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (same(compared[k])) return indices[k];
  }
  std::lock_guard<std::mutex> lock(place.mutex);
  const auto [first, last] = place.by_hash.equal_range(hash);
  for (auto found = first; found != last; ++found) {
    if (std::find(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(count),
                  found->second) != indices.begin() + static_cast<std::ptrdiff_t>(count)) {
      continue;
    }
    if (same(place.contents[found->second])) return found->second;
  }
  // The bytes go behind the ones kept last, on any share.
  const std::size_t offset = contents_->bytes.fetch_add(length);
  if (offset + length > batch_budget_) return UINT32_MAX;
  uint8_t* bytes = contents_->arena.get() + offset;
  if (length > 0) std::memcpy(bytes, data, length);
  const auto index = static_cast<uint32_t>(place.contents.size());
  place.contents.push_back({hash, bytes, length, colours, kNotClassified});
  place.by_hash.emplace(hash, index);
  return index;
}

bool TextureClasses::classify_in_one_pass(std::vector<Item>& items) {
  if (pixel_classes_ || !contents_) return false;
  // Room for the budget's bytes, filled as they are kept (the pages only
  // then).
  if (!contents_->arena) contents_->arena.reset(new uint8_t[batch_budget_]);
  uint64_t batch_bytes = 0;
  for (const Item& item : items) {
    if (item.length > kChunkSize) return false;
    batch_bytes += item.length;
  }
  // After a batch of one pass, one whose data would pass the budget in the
  // same share of different data is classified in pieces at once: passing
  // the budget halfway would read its first half twice.
  const uint64_t kept = contents_->bytes.load();
  if (contents_->seen > 0 &&
      kept + batch_bytes * kept / contents_->seen > batch_budget_) {
    return false;
  }
  // The items by archive, then place in the file; the items themselves
  // stay in the batch's order, in which classes are numbered. They are
  // placed by archive here, and each archive's sorted by place on the
  // thread that reads it.
  std::vector<uint32_t> in_file(items.size());
  struct Run {
    std::size_t begin;
    std::size_t end;
    File* file;
  };
  std::vector<Run> runs;
  {
    std::vector<uint32_t> start(std::size_t{catalogue_.wad_count()} + 2, 0);
    for (const Item& item : items) ++start[item.wad + 1];
    for (uint32_t wad = 1; wad <= catalogue_.wad_count(); ++wad) {
      if (start[wad + 1] != 0) runs.push_back({start[wad], start[wad] + start[wad + 1], nullptr});
      start[wad + 1] += start[wad];
    }
    for (uint32_t k = 0; k < in_file.size(); ++k) in_file[start[items[k].wad]++] = k;
  }
  // Every archive stays open at once, each read by one thread.
  if (runs.size() > files_.budget()) return false;
  for (Run& run : runs) run.file = files_.file(items[in_file[run.begin]].wad);
  // Each item's class in the contents (share and index), or UINT32_MAX.
  std::vector<uint32_t> content(items.size(), UINT32_MAX);
  std::atomic<bool> passed{false};
  auto classify_run = [&](unsigned worker, std::size_t r) {
    const Run& run = runs[r];
    std::sort(in_file.begin() + static_cast<std::ptrdiff_t>(run.begin),
              in_file.begin() + static_cast<std::ptrdiff_t>(run.end), [&](uint32_t x, uint32_t y) {
                const Item& a = items[x];
                const Item& b = items[y];
                if (a.position != b.position) return a.position < b.position;
                return a.texture < b.texture;
              });
    std::vector<uint8_t>& block = blocks_[worker];
    // A texture without pixels is hashed from the start of the block: no
    // byte of it is read, but the place must be one of an array.
    if (block.empty()) block.resize(1);
    uint64_t reads = 0;
    // Hashes item `at` and finds its class among the contents; false
    // once the contents pass the budget.
    auto keep = [&](uint32_t at, const uint8_t* data) {
      Item& item = items[at];
      item.hash = with_colours(data_hash(data, item.length), item.colours);
      const unsigned share = static_cast<unsigned>(item.hash >> 58) % kContentShares;
      const uint32_t index = find_content(share, item.hash, data, item.length, item.colours);
      if (index == UINT32_MAX) {
        passed.store(true);
        return false;
      }
      content[at] = (share << kContentIndexBits) | index;
      return true;
    };
    std::size_t k = run.begin;
    while (k < run.end && !passed.load(std::memory_order_relaxed)) {
      // A texture without pixels starts no block, as in read_items.
      if (items[in_file[k]].length == 0) {
        if (!keep(in_file[k], block.data())) break;
        ++k;
        continue;
      }
      // A block from item k on, as far as nearby items reach.
      const Item& start = items[in_file[k]];
      const int64_t block_start = start.position;
      int64_t block_end = block_start + start.length;
      std::size_t last = k + 1;
      while (last < run.end) {
        const Item& next = items[in_file[last]];
        if (next.position - block_end > kBlockGap ||
            next.position + next.length - block_start > static_cast<int64_t>(kBlockSize)) {
          break;
        }
        block_end = std::max(block_end, next.position + next.length);
        ++last;
      }
      // An archive that cannot be opened gives no bytes: its textures
      // without pixels are classified all the same, as in pieces.
      const auto wanted = static_cast<std::size_t>(block_end - block_start);
      std::size_t got = 0;
      if (run.file != nullptr) {
        if (block.size() < wanted) block.resize(wanted);
        got = run.file->read_at(block_start, block.data(), wanted);
        ++reads;
      }
      for (std::size_t m = k; m < last; ++m) {
        Item& item = items[in_file[m]];
        const auto from = static_cast<std::size_t>(item.position - block_start);
        item.read = from + item.length <= got;
        if (!usable(item)) continue;
        if (!keep(in_file[m], item.length == 0 ? block.data() : block.data() + from)) break;
      }
      k = last;
    }
    reads_.fetch_add(reads, std::memory_order_relaxed);
  };
  std::size_t total = 0;
  for (const Item& item : items) total += item.length;
  // The archives with the most bytes to read go first, so that the
  // threads finish together rather than waiting for a large one taken
  // last.
  std::vector<uint64_t> run_bytes(runs.size(), 0);
  std::vector<uint32_t> largest_first(runs.size());
  for (uint32_t r = 0; r < runs.size(); ++r) {
    largest_first[r] = r;
    for (std::size_t k = runs[r].begin; k < runs[r].end; ++k) {
      run_bytes[r] += items[in_file[k]].length;
    }
  }
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [&](uint32_t x, uint32_t y) { return run_bytes[x] > run_bytes[y]; });
  run_tasks(total, runs.size(),
            [&](unsigned worker, std::size_t r) { classify_run(worker, largest_first[r]); });
  if (passed.load()) {
    // Classified in pieces instead, which read again what this read.
    contents_.reset();
    return false;
  }
  // Left unclassified: the pair that needs the archive ends the run.
  for (const Run& run : runs) {
    if (run.file == nullptr && files_.failed(items[in_file[run.begin]].wad)) {
      for (std::size_t m = run.begin; m < run.end; ++m) items[in_file[m]].length = UINT32_MAX;
    }
  }
  contents_->seen += batch_bytes;
  // Numbers in the batch's order: a class's first member comes first.
  for (const Item& item : items) {
    const std::size_t k = static_cast<std::size_t>(&item - items.data());
    if (item.length == UINT32_MAX) continue;
    if (!usable(item)) {
      data_class_[item.texture] = kNoData;
      continue;
    }
    Content& found = contents_->shares[content[k] >> kContentIndexBits]
                         .contents[content[k] & ((1u << kContentIndexBits) - 1)];
    if (found.number == kNotClassified) found.number = add_class(data_table_, item.hash, item);
    data_class_[item.texture] = found.number;
  }
  return true;
}

void TextureClasses::classify(const std::vector<uint32_t>& batch) {
  std::vector<TextureRef> refs;
  refs.reserve(batch.size());
  for (const uint32_t texture : batch) refs.push_back(catalogue_.ref_of(texture));
  classify(refs);
}

void TextureClasses::classify(const std::vector<TextureRef>& batch) {
  // A class number for every texture, made at the first batch: until then
  // the search needs the room for its own tables.
  if (data_class_.empty()) {
    data_class_.assign(catalogue_.total_textures, kNotClassified);
    if (pixel_classes_) pixel_class_.assign(catalogue_.total_textures, kNotClassified);
  }
  // A large batch is gathered a slice at a time, so that the records of
  // its textures are not all held at once.
  if (batch.size() > kGatherSlice) {
    std::vector<TextureRef> slice;
    for (std::size_t from = 0; from < batch.size(); from += kGatherSlice) {
      const std::size_t to = std::min(batch.size(), from + kGatherSlice);
      slice.assign(batch.begin() + static_cast<std::ptrdiff_t>(from),
                   batch.begin() + static_cast<std::ptrdiff_t>(to));
      classify(slice);
    }
    return;
  }
  std::vector<Item> items = gather_items(batch);
  // The buffer made as large as the pieces need at once, not grown piece
  // by piece: each growth is new room to fill.
  std::size_t piece_bytes = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    items[k].order = static_cast<uint32_t>(k);
    if (items[k].length <= kChunkSize) piece_bytes += items[k].length;
  }
  if (classify_in_one_pass(items)) return;
  // Classes made in pieces are not among the contents of one pass.
  if (!items.empty()) contents_.reset();
  buffer_.ensure(std::min(piece_bytes, batch_budget_));
  std::size_t begin = 0;
  while (begin < items.size()) {
    if (items[begin].length > kChunkSize) {
      classify_large(items[begin]);
      ++begin;
      continue;
    }
    std::size_t end = begin;
    std::size_t total = 0;
    while (end < items.size() && items[end].length <= kChunkSize &&
           (end == begin || total + items[end].length <= batch_budget_)) {
      total += items[end].length;
      ++end;
    }
    arrange_piece(items, begin, end);
    classify_piece(items, begin, end);
    begin = end;
  }
}

void TextureClasses::classify(const std::vector<TextureRef>& batch, uint64_t distinct_bytes) {
  if (contents_ && contents_->bytes.load() + 2 * distinct_bytes > batch_budget_) {
    contents_.reset();
  }
  classify(batch);
}

void TextureClasses::release_buffers() {
  // The threads stop first: memory given back while they live makes the
  // system tell every core they ran on that the pages are gone.
  pool_.stop();
  buffer_.release();
  // A later batch reads again the first members of the classes.
  if (contents_ && contents_->arena) kept_arena_ = std::move(contents_->arena);
  contents_.reset();
  for (std::vector<uint8_t>& block : blocks_) std::vector<uint8_t>().swap(block);
  for (Scratch& scratch : scratch_) scratch = Scratch();
  std::vector<uint8_t>().swap(spare_);
  std::vector<uint8_t>().swap(old_data_);
}

}  // namespace twinex
