#include "near/near_search.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "catalogue/wad2_format.h"
#include "near/near_signature.h"
#include "search/hash_mix.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// Archives up to this size are read whole; larger ones texture by texture.
constexpr int64_t kWholeArchiveRead = 64 << 20;
// The archive bytes read before the new pictures' signatures are computed
// together: enough for every thread, and small enough that the buffers,
// kept from batch to batch, stay in memory already touched.
constexpr int64_t kBatchBytes = 16 << 20;

// One archive's bytes, read whole or texture by texture, and the views of
// its textures into them.
class ArchivePixels {
 public:
  // Fills `views` for the textures of archive `wad` whose levels can be
  // read; false for the others. Texture i with skip_level0[i] (when the
  // list is not empty) may be read without its level 0 (mip[0] null):
  // the caller knows it already from an identical texture. An archive is
  // read whole unless it is large or most of it would be skipped.
  void read(const WadCatalogue& catalogue, uint32_t wad, File& file, const std::vector<bool>& skip_level0,
            std::vector<TextureView>& views, std::vector<bool>& readable) {
    const ArchiveRecord& record = catalogue.archive(wad);
    const uint32_t count = record.texture_count;
    views.assign(count, TextureView{});
    readable.assign(count, false);
    ranges_.assign(count, Range{});
    int64_t skipped = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const TextureLocation& location = record.location[i];
      const int64_t width = location.width;
      const int64_t height = location.height;
      if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) continue;
      const int64_t pixels = width * height;
      const int64_t start = static_cast<int64_t>(location.file_offset) + kLevel0Offset;
      // Level 0 and, where they are there too, levels 1 to 3 behind it.
      int64_t levels_end = start + pixels;
      const int64_t all_levels = start + pixels + pixels / 4 + pixels / 16 + pixels / 64;
      if (start < 0 || levels_end > file.size()) continue;
      if (all_levels <= file.size()) levels_end = all_levels;
      const bool skip = !skip_level0.empty() && skip_level0[i];
      if (skip) skipped += pixels;
      ranges_[i] = {skip ? start + pixels : start, levels_end, skip, levels_end == all_levels};
      readable[i] = true;
    }
    const bool whole = file.size() <= kWholeArchiveRead && 2 * skipped < file.size();
    if (whole) {
      // The buffer is kept from archive to archive and never cleared: only
      // the bytes read are looked at.
      const std::size_t size = file.read_at(0, room(static_cast<std::size_t>(file.size())), static_cast<std::size_t>(file.size()));
      for (uint32_t i = 0; i < count; ++i) {
        Range& range = ranges_[i];
        if (range.skip_level0) {
          // Read all the same.
          range.from -= int64_t{record.location[i].width} * record.location[i].height;
          range.skip_level0 = false;
        }
        if (readable[i] && range.levels_end > static_cast<int64_t>(size)) readable[i] = false;
      }
    } else {
      // Texture by texture, into one block.
      std::size_t total = 0;
      for (uint32_t i = 0; i < count; ++i)
        if (readable[i]) total += static_cast<std::size_t>(ranges_[i].levels_end - ranges_[i].from);
      uint8_t* block = room(total);
      std::size_t at = 0;
      for (uint32_t i = 0; i < count; ++i) {
        if (!readable[i]) continue;
        Range& range = ranges_[i];
        const auto length = static_cast<std::size_t>(range.levels_end - range.from);
        if (length > 0 && file.read_at(range.from, block + at, length) != length) readable[i] = false;
        // The bytes now stand in the block.
        range.from = static_cast<int64_t>(at);
        at += length;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (!readable[i]) continue;
      const Range& range = ranges_[i];
      const TextureLocation& location = record.location[i];
      const int64_t pixels = int64_t{location.width} * location.height;
      TextureView& view = views[i];
      view.width = location.width;
      view.height = location.height;
      const uint8_t* level1 = bytes_.get() + range.from;
      if (!range.skip_level0) {
        view.mip[0] = level1;
        level1 += pixels;
      }
      if (range.all_levels) {
        view.mip[1] = level1;
        view.mip[2] = view.mip[1] + pixels / 4;
        view.mip[3] = view.mip[2] + pixels / 16;
      }
    }
  }

  int64_t bytes_held() const { return static_cast<int64_t>(capacity_); }

 private:
  // Sides beyond this are not drawn: no texture of the engines is larger.
  static constexpr int64_t kMaxSide = 4096;
  // A texture's bytes read: from `from` to `levels_end` in the file, then
  // from `from` in the buffer; without level 0 when `skip_level0`.
  struct Range {
    int64_t from = 0;
    int64_t levels_end = 0;
    bool skip_level0 = false;
    bool all_levels = false;
  };

  uint8_t* room(std::size_t size) {
    if (size > capacity_) {
      bytes_.reset(new uint8_t[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }

  std::unique_ptr<uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::vector<Range> ranges_;
};

PairScope scope_of(const NearSearchOptions& options) { return options.scope; }

template <typename T>
int64_t held_bytes(const std::vector<T>& v) {
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}

uint64_t packed_size(int32_t width, int32_t height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

// A level of a texture, by hash, for the exact copies of mip levels: a
// texture whose level 0 is another's level 1, 2 or 3 is that texture at
// half, a quarter or an eighth of its size.
struct LevelEntry {
  uint64_t hash;
  uint32_t size;     // width and height of the level, 16 bits each
  uint32_t picture;  // the picture's number times 4, plus the level
  uint32_t texture() const { return picture >> 2; }
  uint32_t level() const { return picture & 3; }
  bool operator<(const LevelEntry& other) const {
    return std::tie(hash, size, picture) < std::tie(other.hash, other.size, other.picture);
  }
};
static_assert(sizeof(LevelEntry) == 16);

// Sides of a level 0 the search draws fit in 16 bits each.
uint32_t level_size(int32_t width, int32_t height) {
  return (static_cast<uint32_t>(width) << 16) | static_cast<uint32_t>(height);
}

// The distinct pictures by key: an open-addressing table of picture
// numbers + 1 over the 64-bit keys of the pictures, twice as many slots as
// pictures at least.
class PictureTable {
 public:
  // The number of the picture of `key`, or `next` after adding it.
  std::pair<uint32_t, bool> find_or_add(uint64_t key, uint32_t next) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    std::size_t at = slot_of(key);
    while (slots_[at] != 0) {
      if (keys_[slots_[at] - 1] == key) return {slots_[at] - 1, false};
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = next + 1;
    keys_.push_back(key);
    return {next, true};
  }
  int64_t held_bytes() const {
    return static_cast<int64_t>(keys_.capacity() * sizeof(uint64_t) + slots_.capacity() * sizeof(uint32_t));
  }

 private:
  std::size_t slot_of(uint64_t key) const { return static_cast<std::size_t>(mix_bits(key)) & (slots_.size() - 1); }
  void grow() {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    for (uint32_t k = 0; k < keys_.size(); ++k) {
      std::size_t at = slot_of(keys_[k]);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = k + 1;
    }
  }
  std::vector<uint64_t> keys_;   // by picture number
  std::vector<uint32_t> slots_;  // picture number + 1, 0 for empty
};

// The open file of `texture`'s archive (null when it cannot be read) and
// where its level 0 starts there.
std::pair<File*, int64_t> level0_source(const WadCatalogue& catalogue, TextureData& data, TextureRef texture) {
  return {data.files.file(texture.wad), static_cast<int64_t>(catalogue.location(texture).file_offset) + kLevel0Offset};
}

// The bytes of mip level `level` of `texture` (level 0 at the texture's
// offset + the header, each level a quarter of the one before).
// `out` holds room for the level's bytes.
bool read_level_into(const WadCatalogue& catalogue, TextureData& data, TextureRef texture, int level, uint8_t* out) {
  File* file = data.files.file(texture.wad);
  if (file == nullptr) return false;
  const TextureLocation& location = catalogue.location(texture);
  const int64_t pixels = int64_t{location.width} * location.height;
  int64_t start = static_cast<int64_t>(location.file_offset) + kLevel0Offset;
  for (int k = 0; k < level; ++k) start += pixels / kMipLevelDivisor[k];
  const auto length = static_cast<std::size_t>(pixels / kMipLevelDivisor[level]);
  return start >= 0 && file->read_at(start, out, length) == length;
}

bool read_level(const WadCatalogue& catalogue, TextureData& data, TextureRef texture, int level,
                std::vector<uint8_t>& out) {
  const TextureLocation& location = catalogue.location(texture);
  out.resize(static_cast<std::size_t>(int64_t{location.width} * location.height / kMipLevelDivisor[level]));
  return read_level_into(catalogue, data, texture, level, out.data());
}


// The pixel decisions of the pairs, made several at a time on every
// thread: the grouping asks for a pair's decision when a leader reaches
// it, one pair after another. Two kinds of pairs are decided together
// ahead of their asking:
// - before the grouping, every pair with a picture of at most kAheadPairs
//   pairs: at the format's limit most pairs are of two or three pictures,
//   or of one picture alike to many that are alike to little else, and
//   each of those pictures gives at most kAheadPairs decisions;
// - as a leader's group is formed, the pairs it is about to ask, which a
//   family of many versions, all alike to each other, gives: the family
//   costs what its leaders' pairs cost, as when asked one by one.
// The decisions are those the grouping would make pair by pair, so the
// groups do not change.
constexpr uint32_t kAheadPairs = 64;
// A leader's pairs are decided together from this many on.
constexpr std::size_t kLeaderPairs = 8;
// The level 0 bytes read at once for the decisions made together.
constexpr std::size_t kDecisionBytes = std::size_t{8} << 20;

enum class Decision : int8_t { kOpen = -1, kDisagree = 0, kAgree = 1 };

class PairDecisions {
 public:
  // locate(picture) gives the open file a picture's level 0 is read from
  // (null when it cannot be read) and its place there, from the calling
  // thread only; the files of `archives_at_once` archives stay open
  // together, and their pictures are read on every thread.
  // decide(pair, level0 of first, level0 of second) is the decision, safe
  // to call from any thread.
  using Locate = std::function<std::pair<File*, int64_t>(uint32_t picture)>;
  using Decide = std::function<bool(const LookAlikePair&, const uint8_t*, const uint8_t*)>;
  PairDecisions(const std::vector<LookAlikePair>& pairs, const std::vector<NearSignature>& signatures,
                const std::vector<NearTexture>& textures, unsigned threads, uint32_t archives_at_once, Locate locate,
                Decide decide)
      : pairs_(pairs),
        signatures_(signatures),
        textures_(textures),
        pool_(std::max(1u, threads)),
        archives_at_once_(std::max(1u, archives_at_once)),
        locate_(std::move(locate)),
        decide_(std::move(decide)),
        decided_(pairs.size(), Decision::kOpen),
        at_(signatures.size(), kUnread) {}

  Decision& operator[](std::size_t pair) { return decided_[pair]; }

  // The pairs with a picture of few pairs.
  void decide_ahead() {
    std::vector<uint32_t> degree(signatures_.size(), 0);
    for (const LookAlikePair& p : pairs_) {
      ++degree[p.first];
      ++degree[p.second];
    }
    std::vector<uint32_t> ahead;
    for (uint32_t k = 0; k < pairs_.size(); ++k)
      if (std::min(degree[pairs_[k].first], degree[pairs_[k].second]) <= kAheadPairs) ahead.push_back(k);
    decide(ahead);
  }

  // Decides the pairs `list` (indices into the pairs) not yet decided that
  // need the pixels (alike pairs of structured pictures).
  void decide(const std::vector<uint32_t>& list) {
    open_.clear();
    for (const uint32_t k : list) {
      const LookAlikePair& p = pairs_[k];
      if (decided_[k] == Decision::kOpen && p.kind == LookAlikeKind::kAlike && !signatures_[p.first].flat())
        open_.push_back(k);
    }
    for (std::size_t from = 0; from < open_.size();) from = decide_chunk(from);
  }

  int64_t bytes_held() const {
    return static_cast<int64_t>(decided_.capacity() + buffer_.capacity() +
                                (at_.capacity() + open_.capacity() + held_.capacity()) * sizeof(uint32_t) +
                                sources_.capacity() * sizeof(sources_[0]));
  }

 private:
  static constexpr uint32_t kUnread = UINT32_MAX;
  static constexpr uint32_t kFailed = UINT32_MAX - 1;

  std::size_t bytes_of(uint32_t picture) const {
    return static_cast<std::size_t>(textures_[picture].width) * static_cast<std::size_t>(textures_[picture].height);
  }

  // Decides the open pairs from `from` on whose pictures take at most
  // kDecisionBytes (at least one pair); returns where the next chunk
  // begins.
  std::size_t decide_chunk(std::size_t from) {
    std::size_t to = from;
    std::size_t bytes = 0;
    held_.clear();
    for (; to < open_.size(); ++to) {
      const LookAlikePair& p = pairs_[open_[to]];
      std::size_t more = 0;
      if (at_[p.first] == kUnread) more += bytes_of(p.first);
      if (at_[p.second] == kUnread) more += bytes_of(p.second);
      if (to > from && bytes + more > kDecisionBytes) break;
      for (const uint32_t picture : {p.first, p.second})
        if (at_[picture] == kUnread) {
          at_[picture] = static_cast<uint32_t>(bytes);
          bytes += bytes_of(picture);
          held_.push_back(picture);
        }
    }
    // Read in the order of the pictures, which is the archives' order, the
    // pictures of a few archives at a time on every thread.
    std::sort(held_.begin(), held_.end());
    buffer_.resize(bytes);
    sources_.resize(held_.size());
    for (std::size_t first = 0; first < held_.size();) {
      std::size_t last = first;
      uint32_t archives = 0;
      for (; last < held_.size(); ++last) {
        if (last == first || textures_[held_[last]].archive != textures_[held_[last - 1]].archive) {
          if (archives == archives_at_once_) break;
          ++archives;
        }
        sources_[last] = locate_(held_[last]);
      }
      constexpr std::size_t kReadBlock = 64;
      pool_.run((last - first + kReadBlock - 1) / kReadBlock, [&](unsigned, std::size_t block) {
        for (std::size_t k = first + block * kReadBlock; k < std::min(last, first + (block + 1) * kReadBlock); ++k) {
          const uint32_t picture = held_[k];
          const auto [file, offset] = sources_[k];
          const std::size_t length = bytes_of(picture);
          if (file == nullptr || offset < 0 || file->read_at(offset, buffer_.data() + at_[picture], length) != length)
            at_[picture] = kFailed;
        }
      });
      first = last;
    }
    const std::size_t count = to - from;
    // Blocks of a few pairs, handed to the pool's threads (kept from chunk
    // to chunk: a leader's chunk may be small).
    constexpr std::size_t kBlock = 4;
    auto decide_block = [&](unsigned, std::size_t block) {
      for (std::size_t k = block * kBlock; k < std::min(count, (block + 1) * kBlock); ++k) {
        const uint32_t index = open_[from + k];
        const LookAlikePair& p = pairs_[index];
        // What cannot be read again is taken on its grids.
        const bool agree = at_[p.first] == kFailed || at_[p.second] == kFailed ||
                           decide_(p, buffer_.data() + at_[p.first], buffer_.data() + at_[p.second]);
        decided_[index] = agree ? Decision::kAgree : Decision::kDisagree;
      }
    };
    pool_.run((count + kBlock - 1) / kBlock, decide_block);
    for (const uint32_t picture : held_) at_[picture] = kUnread;
    return to;
  }

  const std::vector<LookAlikePair>& pairs_;
  const std::vector<NearSignature>& signatures_;
  const std::vector<NearTexture>& textures_;
  WorkerPool pool_;
  uint32_t archives_at_once_;
  Locate locate_;
  Decide decide_;
  std::vector<Decision> decided_;
  // Where a picture's bytes stand in the chunk's buffer; kUnread for the
  // pictures the chunk does not hold, kFailed for those that could not be
  // read.
  std::vector<uint32_t> at_;  // kDecisionBytes fit in 32 bits
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> open_;
  std::vector<uint32_t> held_;
  std::vector<std::pair<File*, int64_t>> sources_;  // beside `held_`
};

}  // namespace

NearFindings find_near_groups(const WadCatalogue& catalogue, const Palette& palette,
                              const NearSearchOptions& options, TextureData& data) {
  // The distinct pictures, numbered in the load order of their first
  // texture: one signature and one place in the index for every set of
  // textures with the same levels and the same colours. `first_texture`
  // is the global number of a picture's first texture; `picture_of` gives
  // each catalogued texture its picture, kNoPicture for those that take
  // no part (their data could not be read).
  constexpr uint32_t kNoPicture = UINT32_MAX;
  std::vector<uint32_t> picture_of;
  std::vector<uint32_t> first_texture;
  std::vector<NearSignature> signatures;
  std::vector<NearTexture> textures;
  // The sizes of every level 0, so that only smaller levels of those sizes
  // are kept for the exact copies.
  // Textures of one size often come in runs: a size is looked up once a
  // run.
  std::set<uint64_t> level0_sizes;
  uint64_t last_size = UINT64_MAX;
  for (const ArchiveRecord& record : catalogue.archives) {
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      const uint64_t size = packed_size(record.location[i].width, record.location[i].height);
      if (size != last_size) level0_sizes.insert(size);
      last_size = size;
    }
  }
  // The sizes a smaller level of some texture has that are also the size
  // of some level 0: only level 0s of those sizes can be such a copy, and
  // only theirs are kept for the look-up.
  std::set<uint64_t> copy_sizes;
  last_size = UINT64_MAX;
  for (const ArchiveRecord& record : catalogue.archives) {
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      const uint64_t level0_size = packed_size(record.location[i].width, record.location[i].height);
      if (level0_size == last_size) continue;
      last_size = level0_size;
      for (int level = 1; level <= 3; ++level) {
        const uint64_t size = packed_size(record.location[i].width >> level, record.location[i].height >> level);
        if (level0_sizes.count(size) != 0) copy_sizes.insert(size);
      }
    }
  }
  std::vector<LevelEntry> level0_entries;
  std::vector<LevelEntry> smaller_entries;
  auto colours_of = [&](TextureRef ref) { return catalogue.palettes.empty() ? kRunColours : catalogue.colours(ref); };
  auto palette_of = [&](TextureRef ref) -> const Palette* {
    return catalogue.palettes.empty() ? &palette : &catalogue.palette_of(ref);
  };
  // A picture's key: the hashes of its kept levels, its size and its
  // colours, mixed into 64 bits. Two textures share a picture when their
  // keys are equal; a collision (about one in 10^7 at the format's limit)
  // would only let two pictures share a signature, never report them as
  // identical.
  PictureTable pictures;
  std::size_t catalogued = 0;
  for (const ArchiveRecord& record : catalogue.archives) catalogued += record.texture_count;
  picture_of.assign(catalogued, kNoPicture);
  uint32_t taking_part = 0;

  // Archives are read into a batch of up to kBatchBytes, each archive on
  // a thread of its own, which also hashes its textures' levels; the
  // level hashes then sort the batch's textures into pictures in load
  // order, and the new pictures' signatures are computed on every thread
  // at once, which keeps the threads busy however small the archives.
  struct Taken {
    uint32_t wad;
    uint32_t index;
    TextureView view;
  };
  // Level 0, and the smaller levels of a size some level 0 has: those are
  // the levels an exact copy of a mip level can be found by.
  auto kept_level = [&](const TextureView& view, uint32_t level) {
    const int32_t width = view.width >> level;
    const int32_t height = view.height >> level;
    return view.mip[level] != nullptr && width > 0 && height > 0 &&
           (level == 0 || level0_sizes.count(packed_size(width, height)) != 0);
  };
  auto level_bytes = [](const TextureView& view, uint32_t level) {
    return static_cast<std::size_t>(view.width >> level) * static_cast<std::size_t>(view.height >> level);
  };
  auto picture_key = [&](uint32_t global, const TextureView& view, const std::array<uint64_t, 4>& hashes) {
    uint64_t key = mix_bits(packed_size(view.width, view.height) ^ (uint64_t{colours_of(catalogue.ref_of(global))} << 20));
    for (const uint64_t hash : hashes) key = mix_bits(key ^ hash);
    return key;
  };
  // One archive of a batch: its bytes, its textures' views and, for each
  // readable texture, its level hashes and its picture key.
  struct BatchArchive {
    uint32_t wad = 0;
    File* file = nullptr;
    ArchivePixels pixels;
    std::vector<TextureView> views;
    std::vector<bool> readable;
    std::vector<std::array<uint64_t, 4>> level_hashes;
    std::vector<uint64_t> keys;
    std::vector<bool> skip_level0;
  };
  // The hash of level 0 of each data class of the duplicate search (the
  // same bytes and colours), once a member was read: only the first member
  // of a class in load order is read with its level 0, the others without
  // it, unless one begins a picture of its own (its smaller levels or its
  // size differ), which a history of many versions of one collection
  // seldom has. Which member comes first is known before any archive is
  // read, so that the archives of one batch, read side by side, skip the
  // level 0s of the classes that batch begins too.
  const TextureClasses& classes = data.classes;
  uint32_t class_count = 0;
  for (const uint32_t c : classes.data_classes())
    if (c != kNotClassified && c != kNoData) class_count = std::max(class_count, c + 1);
  std::vector<uint64_t> class_hash(class_count, 0);
  std::vector<bool> class_known(class_count, false);
  auto class_of = [&](uint32_t global) {
    return classes.classified(global) && classes.data_class(global) != kNoData ? classes.data_class(global)
                                                                                : kNoData;
  };
  constexpr uint32_t kNoFirstMember = UINT32_MAX;
  std::vector<uint32_t> class_first(class_count, kNoFirstMember);
  for (uint32_t global = static_cast<uint32_t>(catalogued); global-- > 0;) {
    const uint32_t c = class_of(global);
    if (c != kNoData) class_first[c] = global;
  }
  std::vector<uint8_t> extra_level0;  // level 0s read again for the pictures they begin
  std::vector<uint8_t> unread_level0;  // the level 0 of a class whose first member was not read
  std::vector<BatchArchive> batch;  // kept from batch to batch with their buffers
  std::vector<Taken> taken;
  std::vector<std::array<uint64_t, 4>> taken_hashes;
  std::vector<uint32_t> fresh;  // the batch's textures that begin a picture
  const uint32_t batch_archives = std::max<uint32_t>(1, std::min<uint32_t>(256, data.files.budget() - 1));
  auto read_archive = [&](BatchArchive& archive) {
    const ArchiveRecord& record = catalogue.archive(archive.wad);
    const std::size_t count = record.texture_count;
    archive.skip_level0.assign(count, false);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t c = class_of(record.first_texture + i);
      archive.skip_level0[i] = c != kNoData && class_first[c] != record.first_texture + i;
    }
    archive.pixels.read(catalogue, archive.wad, *archive.file, archive.skip_level0, archive.views, archive.readable);
    archive.level_hashes.assign(count, {});
    archive.keys.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      if (!archive.readable[i]) continue;
      TextureView& view = archive.views[i];
      view.palette = palette_of(TextureRef{archive.wad, i});
      std::array<uint64_t, 4>& hashes = archive.level_hashes[i];
      const uint32_t global = record.first_texture + i;
      for (uint32_t level = 0; level <= 3; ++level)
        if (kept_level(view, level)) hashes[level] = hash_bytes(view.mip[level], level_bytes(view, level));
      // A level 0 not read takes its class's hash as the textures are
      // sorted into pictures.
      if (view.mip[0] == nullptr) continue;
      archive.keys[i] = picture_key(global, view, hashes);
    }
  };
  const int64_t batch_bytes = options.batch_bytes != 0 ? static_cast<int64_t>(options.batch_bytes) : kBatchBytes;
  for (uint32_t wad = 1; wad <= catalogue.wad_count();) {
    // The batch's archives, held open together.
    std::size_t count = 0;
    int64_t bytes = 0;
    for (; wad <= catalogue.wad_count() && count < batch_archives; ++wad) {
      File* file = data.files.file(wad);
      if (file == nullptr) continue;
      const int64_t size = file->size();
      if (count > 0 && bytes + size > batch_bytes) break;
      if (batch.size() <= count) batch.emplace_back();
      batch[count].wad = wad;
      batch[count].file = file;
      bytes += size;
      ++count;
    }
    const auto parts = static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(1u, options.threads)));
    run_parts(parts, [&](unsigned part) {
      for (std::size_t k = part; k < count; k += parts) read_archive(batch[k]);
    });
    taken.clear();
    taken_hashes.clear();
    fresh.clear();
    for (std::size_t k = 0; k < count; ++k) {
      BatchArchive& archive = batch[k];
      const uint32_t first = catalogue.archive(archive.wad).first_texture;
      for (uint32_t i = 0; i < archive.views.size(); ++i) {
        if (!archive.readable[i]) continue;
        const TextureView& view = archive.views[i];
        const uint32_t global = first + i;
        const uint32_t c = class_of(global);
        if (view.mip[0] == nullptr) {
          // The class's first member is sorted before it, in load order;
          // were that one not readable, this one's level 0 is read now.
          if (!class_known[c]) {
            if (!read_level(catalogue, data, TextureRef{archive.wad, i}, 0, unread_level0)) {
              archive.readable[i] = false;
              continue;
            }
            class_hash[c] = hash_bytes(unread_level0.data(), unread_level0.size());
            class_known[c] = true;
          }
          archive.level_hashes[i][0] = class_hash[c];
          archive.keys[i] = picture_key(global, view, archive.level_hashes[i]);
        } else if (c != kNoData && !class_known[c]) {
          class_hash[c] = archive.level_hashes[i][0];
          class_known[c] = true;
        }
        const auto [picture, added] =
            pictures.find_or_add(archive.keys[i], static_cast<uint32_t>(first_texture.size()));
        if (added) {
          fresh.push_back(static_cast<uint32_t>(taken.size()));
          taken.push_back({archive.wad, i, view});
          taken_hashes.push_back(archive.level_hashes[i]);
          first_texture.push_back(global);
          textures.push_back({archive.wad, view.width, view.height});
        }
        picture_of[global] = picture;
        ++taking_part;
      }
    }
    // The level 0s of new pictures read without them.
    std::size_t extra = 0;
    for (const uint32_t k : fresh)
      if (taken[k].view.mip[0] == nullptr) extra += level_bytes(taken[k].view, 0);
    extra_level0.resize(extra);
    extra = 0;
    for (const uint32_t k : fresh) {
      TextureView& view = taken[k].view;
      if (view.mip[0] != nullptr) continue;
      uint8_t* out = extra_level0.data() + extra;
      // Its class's bytes, which the duplicate search read in full.
      if (!read_level_into(catalogue, data, TextureRef{taken[k].wad, taken[k].index}, 0, out)) std::fill_n(out, level_bytes(view, 0), uint8_t{0});
      view.mip[0] = out;
      extra += level_bytes(view, 0);
    }
    const std::vector<NearSignature> computed_signatures = compute_signatures(
        static_cast<uint32_t>(fresh.size()), [&](uint32_t k) { return taken[fresh[k]].view; }, palette,
        options.threads);
    for (std::size_t f = 0; f < fresh.size(); ++f) {
      const std::size_t k = fresh[f];
      const TextureView& view = taken[k].view;
      const auto number = static_cast<uint32_t>(signatures.size());
      for (uint32_t level = 0; level <= 3; ++level) {
        if (!kept_level(view, level)) continue;
        const LevelEntry entry{taken_hashes[k][level], level_size(view.width >> level, view.height >> level),
                               number * 4 + level};
        if (level > 0)
          smaller_entries.push_back(entry);
        else if (copy_sizes.count(packed_size(view.width, view.height)) != 0)
          level0_entries.push_back(entry);
      }
      signatures.push_back(computed_signatures[f]);
    }
  }
  signatures.shrink_to_fit();
  textures.shrink_to_fit();
  first_texture.shrink_to_fit();
  level0_entries.shrink_to_fit();
  smaller_entries.shrink_to_fit();
  // The buffers the archives were read into, and what stood in for level
  // 0s not read, held only while reading.
  int64_t reading_bytes = held_bytes(extra_level0) + held_bytes(unread_level0) + held_bytes(class_first) +
                          static_cast<int64_t>(class_hash.capacity() * sizeof(uint64_t) + class_known.capacity() / 8);
  for (const BatchArchive& archive : batch) reading_bytes += archive.pixels.bytes_held();
  batch.clear();
  batch.shrink_to_fit();
  // What the pictures hold from here on, and beside it, while the
  // archives were read, their buffers and the table of picture keys.
  const int64_t picture_bytes = held_bytes(signatures) + held_bytes(textures) + held_bytes(first_texture) +
                                held_bytes(picture_of) + held_bytes(level0_entries) + held_bytes(smaller_entries);
  const int64_t reading_peak = picture_bytes + reading_bytes + pictures.held_bytes();
  pictures = PictureTable();

  NearOptions near_options;
  near_options.max_distance = options.max_distance;
  near_options.scope = scope_of(options);
  near_options.threads = options.threads;
  near_options.flat_pairs = false;  // grouped below, from their signatures
  int64_t proposal_peak = 0;
  near_options.held_peak = &proposal_peak;
  auto texture_name = [&](uint32_t global) { return catalogue.name(catalogue.ref_of(global)).view(); };
  // Pairs the duplicate search reported already: the same bytes, or with
  // -p the same colour counts.
  auto reported = [&](uint32_t x, uint32_t y) {
    if (!classes.classified(x) || !classes.classified(y)) return false;
    if (classes.data_class(x) == kNoData || classes.data_class(y) == kNoData) return false;
    if (classes.data_class(x) == classes.data_class(y)) return true;
    return options.pixel_compare && classes.pixel_class(x) == classes.pixel_class(y);
  };
  // The pictures are paired by their first textures; each group then
  // lists every texture of its pictures that the same rules allow beside
  // the leader.
  NearCallbacks callbacks;
  callbacks.name = [&](uint32_t k) { return texture_name(first_texture[k]); };
  callbacks.excluded = [&](uint32_t a, uint32_t b) { return reported(first_texture[a], first_texture[b]); };
  // Candidates here; the pixel stage confirms the pairs as the groups are
  // formed.
  std::vector<LookAlikePair> pairs = find_look_alike_pairs(signatures, textures, near_options, callbacks);

  // The exact copies of smaller levels, confirmed on their bytes.
  std::sort(level0_entries.begin(), level0_entries.end());
  std::vector<LookAlikePair> copies;
  std::vector<uint8_t> small_bytes;
  std::vector<uint8_t> big_bytes;
  for (const LevelEntry& entry : smaller_entries) {
    auto found = std::lower_bound(level0_entries.begin(), level0_entries.end(),
                                  LevelEntry{entry.hash, entry.size, 0});
    for (; found != level0_entries.end() && found->hash == entry.hash && found->size == entry.size;
         ++found) {
      const uint32_t small = found->texture();
      const uint32_t big = entry.texture();
      if (small == big) continue;
      const bool same_archive = textures[small].archive == textures[big].archive;
      if ((options.scope == PairScope::kAcrossArchives && same_archive) ||
          (options.scope == PairScope::kInsideArchives && !same_archive) ||
          same_animation(callbacks.name(small), callbacks.name(big)) ||
          colours_of(catalogue.ref_of(first_texture[small])) != colours_of(catalogue.ref_of(first_texture[big]))) {
        continue;
      }
      const TextureRef small_ref = catalogue.ref_of(first_texture[small]);
      const TextureRef big_ref = catalogue.ref_of(first_texture[big]);
      if (!read_level(catalogue, data, small_ref, 0, small_bytes) ||
          !read_level(catalogue, data, big_ref, static_cast<int>(entry.level()), big_bytes) ||
          small_bytes != big_bytes) {
        continue;
      }
      LookAlikePair pair;
      pair.first = std::min(small, big);
      pair.second = std::max(small, big);
      pair.kind = static_cast<LookAlikeKind>(entry.level());
      copies.push_back(pair);
    }
  }
  // A pair found both ways is an exact copy; any other pair whose
  // fingerprints only suggested a copy is a look-alike.
  for (LookAlikePair& pair : pairs) pair.kind = LookAlikeKind::kAlike;
  pairs.insert(pairs.end(), copies.begin(), copies.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const LookAlikePair& x, const LookAlikePair& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    return x.kind > y.kind;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const LookAlikePair& x, const LookAlikePair& y) {
                            return x.first == y.first && x.second == y.second;
                          }),
              pairs.end());
  auto view_of = [&](uint32_t picture, const uint8_t* bytes) {
    TextureView view;
    view.width = textures[picture].width;
    view.height = textures[picture].height;
    view.mip[0] = bytes;
    view.palette = palette_of(catalogue.ref_of(first_texture[picture]));
    return view;
  };
  PairDecisions decided(
      pairs, signatures, textures, options.threads, batch_archives,
      [&](uint32_t picture) { return level0_source(catalogue, data, catalogue.ref_of(first_texture[picture])); },
      [&](const LookAlikePair& p, const uint8_t* a, const uint8_t* b) {
        return drawings_agree(view_of(p.first, a), view_of(p.second, b), p.colours_differ || p.wide, p.shifted);
      });
  decided.decide_ahead();
  callbacks.leader_pairs = [&](const std::vector<uint32_t>& list) {
    if (list.size() >= kLeaderPairs) decided.decide(list);
  };
  // The other pairs are decided as a leader reaches them; a leader's pairs
  // come one after another, so the level 0 of the first picture is kept
  // for the next pair. A pair asked twice (refused to one leader, then
  // reached by the other) is decided once.
  std::vector<uint8_t> first_bytes;
  std::vector<uint8_t> second_bytes;
  uint32_t first_held = UINT32_MAX;
  callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool one_drawing_only, bool shifted) {
    const auto found = std::lower_bound(pairs.begin(), pairs.end(), std::pair{a, b},
                                        [](const LookAlikePair& x, const std::pair<uint32_t, uint32_t>& key) {
                                          return std::pair{x.first, x.second} < key;
                                        });
    Decision* known = nullptr;
    if (found != pairs.end() && found->first == a && found->second == b) {
      known = &decided[static_cast<std::size_t>(found - pairs.begin())];
      if (*known != Decision::kOpen) return *known == Decision::kAgree;
    }
    if (first_held != a) {
      first_held = read_level(catalogue, data, catalogue.ref_of(first_texture[a]), 0, first_bytes) ? a : UINT32_MAX;
    }
    // What cannot be read again is taken on its grids.
    bool agree = true;
    if (first_held == a && read_level(catalogue, data, catalogue.ref_of(first_texture[b]), 0, second_bytes))
      agree = drawings_agree(view_of(a, first_bytes.data()), view_of(b, second_bytes.data()), one_drawing_only, shifted);
    if (known != nullptr) *known = agree ? Decision::kAgree : Decision::kDisagree;
    return agree;
  };
  const std::vector<LookAlikeGroup> groups =
      form_look_alike_groups(pairs, textures, signatures, near_options, callbacks);

  // Every picture's textures in load order.
  std::vector<uint32_t> member_start(signatures.size() + 1, 0);
  for (const uint32_t p : picture_of)
    if (p != kNoPicture) ++member_start[p + 1];
  for (std::size_t p = 0; p < signatures.size(); ++p) member_start[p + 1] += member_start[p];
  std::vector<uint32_t> members_of(taking_part);
  {
    std::vector<uint32_t> next(member_start.begin(), member_start.end() - 1);
    for (uint32_t global = 0; global < picture_of.size(); ++global)
      if (picture_of[global] != kNoPicture) members_of[next[picture_of[global]]++] = global;
  }
  // Whether texture `member` may stand beside the leader `leader` (global
  // numbers): the scope, the frames of one animation and the pairs
  // reported already, as for the pictures' pairs.
  auto allowed = [&](uint32_t leader, uint32_t member) {
    const bool same_archive = catalogue.ref_of(leader).wad == catalogue.ref_of(member).wad;
    if (options.scope == PairScope::kAcrossArchives && same_archive) return false;
    if (options.scope == PairScope::kInsideArchives && !same_archive) return false;
    if (same_animation(texture_name(leader), texture_name(member))) return false;
    return !reported(std::min(leader, member), std::max(leader, member));
  };

  NearFindings findings;
  for (const LookAlikeGroup& group : groups) {
    NearGroup kept;
    const uint32_t leader_picture = group.members.front().texture;
    const uint32_t leader = first_texture[leader_picture];
    bool in_status_archive = false;
    for (const LookAlikeMember& member : group.members) {
      const uint32_t picture = member.texture;
      for (uint32_t k = member_start[picture]; k < member_start[picture + 1]; ++k) {
        const uint32_t global = members_of[k];
        const bool is_leader = global == leader;
        if (!is_leader && !allowed(leader, global)) continue;
        const TextureRef texture = catalogue.ref_of(global);
        in_status_archive = in_status_archive || texture.wad == 1;
        if (is_leader) {
          kept.members.push_back({texture, 0, false, false, LookAlikeKind::kAlike});
        } else if (picture == leader_picture) {
          kept.members.push_back({texture, 0, false, false, LookAlikeKind::kAlike});
        } else {
          kept.members.push_back({texture, member.distance, member.colours_differ, member.shifted, member.kind});
        }
      }
    }
    // The leader first, then load order, as the pictures' groups.
    std::sort(kept.members.begin() + 1, kept.members.end(), [&](const NearMember& x, const NearMember& y) {
      return catalogue.archive(x.texture.wad).first_texture + x.texture.index <
             catalogue.archive(y.texture.wad).first_texture + y.texture.index;
    });
    if (kept.members.size() < 2) continue;
    if (options.status_only && !in_status_archive) continue;
    findings.members += kept.members.size();
    findings.groups.push_back(std::move(kept));
  }
  findings.pictures = signatures.size();
  // The most the search held at once: while the archives were read, while
  // the pairs were proposed, or once the groups were formed, beside the
  // pictures' records.
  int64_t grouping_bytes = held_bytes(pairs) + held_bytes(member_start) + held_bytes(members_of) + decided.bytes_held();
  for (const LookAlikeGroup& group : groups) grouping_bytes += held_bytes(group.members);
  findings.held_bytes = std::max({reading_peak, picture_bytes + proposal_peak, picture_bytes + grouping_bytes});
  return findings;
}

std::string_view look_alike_kind_name(LookAlikeKind kind) {
  switch (kind) {
    case LookAlikeKind::kAlike:
      return "alike";
    case LookAlikeKind::kHalfSize:
      return "half-size copy";
    case LookAlikeKind::kQuarterSize:
      return "quarter-size copy";
    case LookAlikeKind::kEighthSize:
      return "eighth-size copy";
  }
  return "alike";
}

void write_near_lines(const WadCatalogue& catalogue, const NearFindings& findings,
                      Console& console) {
  auto write_texture = [&](TextureRef texture) {
    console.write_name(catalogue.name(texture).view());
    console.write(" / ");
    console.write_name(catalogue.archive(texture.wad).file_name);
    console.write(" (");
    console.write(format_decimal(texture.index + 1));
    console.write(")");
  };
  auto write_size = [&](TextureRef texture) {
    const TextureLocation& location = catalogue.location(texture);
    console.write(format_decimal(as_unsigned32(location.width)));
    console.write("x");
    console.write(format_decimal(as_unsigned32(location.height)));
  };
  for (const NearGroup& group : findings.groups) {
    const NearMember& leader = group.members.front();
    for (std::size_t k = 1; k < group.members.size(); ++k) {
      const NearMember& member = group.members[k];
      console.write("Looks alike: ");
      write_texture(leader.texture);
      console.write(" = ");
      write_texture(member.texture);
      console.write("  size=");
      write_size(leader.texture);
      console.write(" / ");
      write_size(member.texture);
      console.write("  distance=");
      console.write(format_decimal(member.distance));
      if (member.kind != LookAlikeKind::kAlike) {
        console.write("  ");
        console.write(look_alike_kind_name(member.kind));
      }
      if (member.shifted) console.write("  shifted");
      if (member.colours_differ) console.write("  colours differ");
      console.write("\r\n");
    }
  }
}

}  // namespace twinex
