#include "search/texture_classes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/wad2_format.h"
#include "search/hash_mix.h"

namespace twinex {
namespace {

// Textures at most this many bytes apart are read in one block, of at most
// kBlockSize bytes: a system call costs about as much as copying a few
// kilobytes.
constexpr int64_t kBlockGap = 4096;
constexpr std::size_t kBlockSize = 256 * 1024;
// Larger textures are hashed and compared in chunks of this size.
constexpr std::size_t kChunkSize = 1 << 20;

using Histogram = std::array<uint32_t, 256>;

void count_pixels(const uint8_t* bytes, std::size_t length, Histogram& histogram) {
  for (std::size_t k = 0; k < length; ++k) ++histogram[bytes[k]];
}

uint64_t histogram_hash(const Histogram& histogram, uint64_t length) {
  uint64_t state = mix_bits(length ^ 0x94d049bb133111ebULL);
  for (const uint32_t count : histogram) state = mix_bits(state ^ count) + count;
  return state;
}

}  // namespace

TextureClasses::TextureClasses(const WadCatalogue& catalogue, bool pixel_classes,
                               ArchiveFiles& files, std::size_t batch_budget)
    : catalogue_(catalogue),
      pixel_classes_(pixel_classes),
      files_(files),
      batch_budget_(batch_budget) {}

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

int64_t TextureClasses::level0_length(uint32_t texture) const {
  const TextureLocation& location = catalogue_.location(catalogue_.ref_of(texture));
  return wrap_mul(location.width, location.height);
}

const uint8_t* TextureClasses::first_data(const ClassHead& head, std::vector<uint8_t>& spare) {
  if (head.piece == piece_) return buffer_.data() + head.offset;
  const auto length = static_cast<std::size_t>(level0_length(head.first));
  if (spare.size() < length) spare.resize(length);
  return read_level0(head.first, 0, spare.data(), length) ? spare.data() : nullptr;
}

template <typename Same>
uint32_t TextureClasses::find_or_add(Table& table, uint64_t hash, uint32_t texture,
                                     uint32_t offset, Same same) {
  if (table.slots.size() < 2 * (table.heads.size() + 1)) {
    // Grow the slots to keep them at most half full, and place every
    // class again.
    std::size_t size = 64;
    while (size < 4 * (table.heads.size() + 1)) size *= 2;
    std::vector<uint32_t> slots(size, 0);
    const std::size_t mask = slots.size() - 1;
    for (uint32_t k = 0; k < table.heads.size(); ++k) {
      ClassHead& head = table.heads[k];
      std::size_t position = head.hash & mask;
      while (slots[position] != 0 && table.heads[slots[position] - 1].hash != head.hash) {
        position = (position + 1) & mask;
      }
      // Classes of one hash are chained from the slot, newest first.
      head.next_bucket = slots[position];
      slots[position] = k + 1;
    }
    table.slots = std::move(slots);
  }
  const std::size_t mask = table.slots.size() - 1;
  std::size_t position = hash & mask;
  while (table.slots[position] != 0 && table.heads[table.slots[position] - 1].hash != hash) {
    position = (position + 1) & mask;
  }
  for (uint32_t k = table.slots[position]; k != 0; k = table.heads[k - 1].next_bucket) {
    if (same(table.heads[k - 1])) return k - 1;
  }
  const auto number = static_cast<uint32_t>(table.heads.size());
  table.heads.push_back({hash, texture, table.slots[position], piece_, offset});
  table.slots[position] = number + 1;
  return number;
}

void TextureClasses::read_items(File& file, std::vector<Item>& items, std::size_t begin,
                                std::size_t end) {
  std::size_t k = begin;
  while (k < end) {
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
      ++reads_;
      items[k].read = got == wanted;
    } else {
      if (block_.size() < wanted) block_.resize(wanted);
      got = file.read_at(block_start, block_.data(), wanted);
      ++reads_;
      for (std::size_t m = k; m < last; ++m) {
        const auto from = static_cast<std::size_t>(items[m].position - block_start);
        items[m].read = from + items[m].length <= got;
        if (items[m].read && items[m].length > 0) {
          std::memcpy(buffer_.data() + items[m].offset, block_.data() + from, items[m].length);
        }
      }
    }
    k = last;
  }
}

void TextureClasses::classify_piece(std::vector<Item>& items, std::size_t begin,
                                    std::size_t end) {
  ++piece_;
  std::size_t total = 0;
  for (std::size_t k = begin; k < end; ++k) {
    items[k].offset = total;
    total += items[k].length;
  }
  if (buffer_.size() < total) buffer_.resize(total);
  // Items come sorted by archive, then position: one archive at a time.
  for (std::size_t k = begin; k < end;) {
    const uint32_t wad = items[k].wad;
    std::size_t stop = k;
    while (stop < end && items[stop].wad == wad) ++stop;
    if (File* file = files_.file(wad)) {
      read_items(*file, items, k, stop);
    } else if (files_.failed(wad)) {
      // Left unclassified: the pair that needs this archive ends the run.
      for (std::size_t m = k; m < stop; ++m) items[m].length = UINT32_MAX;
    }
    k = stop;
  }
  for (std::size_t k = begin; k < end; ++k) {
    Item& item = items[k];
    if (item.length == UINT32_MAX) continue;
    if (!item.read && item.length > 0) {
      data_class_[item.texture] = kNoData;
      if (pixel_classes_) pixel_class_[item.texture] = kNoData;
      continue;
    }
    const uint8_t* data = buffer_.data() + item.offset;
    DataHasher hasher(item.length);
    hasher.add(data, item.length);
    data_class_[item.texture] = find_or_add(
        data_table_, hasher.finish(), item.texture, static_cast<uint32_t>(item.offset),
        [&](const ClassHead& head) {
          if (level0_length(head.first) != static_cast<int64_t>(item.length)) return false;
          if (item.length == 0) return true;
          const uint8_t* first = first_data(head, spare_);
          return first != nullptr && std::memcmp(first, data, item.length) == 0;
        });
    if (!pixel_classes_) continue;
    Histogram histogram{};
    count_pixels(data, item.length, histogram);
    pixel_class_[item.texture] = find_or_add(
        pixel_table_, histogram_hash(histogram, item.length), item.texture,
        static_cast<uint32_t>(item.offset), [&](const ClassHead& head) {
          if (level0_length(head.first) != static_cast<int64_t>(item.length)) return false;
          if (item.length == 0) return true;
          const uint8_t* first = first_data(head, spare_);
          if (first == nullptr) return false;
          Histogram other{};
          count_pixels(first, item.length, other);
          return other == histogram;
        });
  }
}

void TextureClasses::classify_large(const Item& item) {
  ++piece_;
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
  if (block_.size() < kChunkSize) block_.resize(kChunkSize);
  DataHasher hasher(item.length);
  Histogram histogram{};
  for (std::size_t done = 0; done < item.length; done += kChunkSize) {
    const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
    if (!read_level0(item.texture, done, block_.data(), chunk)) {
      data_class_[item.texture] = kNoData;
      if (pixel_classes_) pixel_class_[item.texture] = kNoData;
      return;
    }
    hasher.add(block_.data(), chunk);
    if (pixel_classes_) count_pixels(block_.data(), chunk, histogram);
  }
  // Both textures are read again chunk by chunk for the comparison.
  auto same_bytes = [&](const ClassHead& head) {
    if (level0_length(head.first) != static_cast<int64_t>(item.length)) return false;
    if (spare_.size() < kChunkSize) spare_.resize(kChunkSize);
    for (std::size_t done = 0; done < item.length; done += kChunkSize) {
      const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
      if (!read_level0(item.texture, done, block_.data(), chunk) ||
          !read_level0(head.first, done, spare_.data(), chunk) ||
          std::memcmp(block_.data(), spare_.data(), chunk) != 0) {
        return false;
      }
    }
    return true;
  };
  // The first member is never in a piece's buffer: a large texture is
  // always read again.
  data_class_[item.texture] =
      find_or_add(data_table_, hasher.finish(), item.texture, UINT32_MAX, same_bytes);
  if (!pixel_classes_) return;
  auto same_counts = [&](const ClassHead& head) {
    if (level0_length(head.first) != static_cast<int64_t>(item.length)) return false;
    if (spare_.size() < kChunkSize) spare_.resize(kChunkSize);
    Histogram other{};
    for (std::size_t done = 0; done < item.length; done += kChunkSize) {
      const std::size_t chunk = std::min<std::size_t>(kChunkSize, item.length - done);
      if (!read_level0(head.first, done, spare_.data(), chunk)) return false;
      count_pixels(spare_.data(), chunk, other);
    }
    return other == histogram;
  };
  pixel_class_[item.texture] = find_or_add(pixel_table_, histogram_hash(histogram, item.length),
                                           item.texture, UINT32_MAX, same_counts);
}

void TextureClasses::classify(const std::vector<uint32_t>& batch) {
  // A class number for every texture, made at the first batch: until then
  // the search needs the room for its own tables.
  if (data_class_.empty()) {
    data_class_.assign(catalogue_.total_textures, kNotClassified);
    if (pixel_classes_) pixel_class_.assign(catalogue_.total_textures, kNotClassified);
  }
  std::vector<Item> items;
  for (const uint32_t texture : batch) {
    if (data_class_[texture] != kNotClassified) continue;
    const TextureRef ref = catalogue_.ref_of(texture);
    const ArchiveRecord& record = catalogue_.archive(ref.wad);
    const TextureLocation& location = catalogue_.location(ref);
    const int32_t pixels = wrap_mul(location.width, location.height);
    const int64_t position = level0_position(location.file_offset);
    // No data without a whole header, a sensible size and a reachable place.
    if (pixels < 0 || !mipmap_header_was_complete(location.file_offset, record.window_size) ||
        (pixels > 0 && position < 0)) {
      data_class_[texture] = kNoData;
      if (pixel_classes_) pixel_class_[texture] = kNoData;
      continue;
    }
    items.push_back({texture, ref.wad, position, static_cast<uint32_t>(pixels)});
  }
  // One archive after the other, each in file order.
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    if (x.wad != y.wad) return x.wad < y.wad;
    if (x.position != y.position) return x.position < y.position;
    return x.texture < y.texture;
  });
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
    classify_piece(items, begin, end);
    begin = end;
  }
}

void TextureClasses::release_buffers() {
  std::vector<uint8_t>().swap(buffer_);
  std::vector<uint8_t>().swap(block_);
  std::vector<uint8_t>().swap(spare_);
}

}  // namespace twinex
