// Textures sorted into classes of equal level 0 data, so that each texture
// is read once however many pairs it is in.
//
// Two textures are in one data class when their mip level 0 holds the same
// bytes (width x height of them) and they have the same colours, and in one
// pixel class when it holds every pixel value equally often (the same
// colour counts) and they have the same colours: a class never mixes
// palettes. Classes are formed by hashing each texture's data and comparing
// every byte (or every count) against the class's first member, so a hash
// collision never joins two classes. A texture whose data cannot be read in
// full (the header was cut, the file is shorter now, or what stands at its
// path is no longer an ordinary file) is in no class: it differs from every
// texture.
//
// Textures are classified in batches (the textures of the candidate pairs,
// the members of a name clash). A batch whose data would pass the memory
// budget is classified in pieces, cut in the batch's order, so that
// textures the batch names together (a chain of equal quick-test keys) are
// classified together; a class's first member is read again, once a piece,
// where it is not at hand. A piece is read archive by archive in file
// order, nearby textures in one block.
//
// A piece is read, hashed and compared on several threads: each archive's
// textures are read and hashed by one thread, the hashes are sorted into
// runs a share of them (by their top bits) on each thread, and each run of
// equal hashes is compared by one thread. Class numbers are then given out
// in the batch's order on one thread, so that every number, and so every
// report, is the same on one thread and many and whatever the pieces.
#ifndef TWINEX_SEARCH_TEXTURE_CLASSES_H_
#define TWINEX_SEARCH_TEXTURE_CLASSES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "search/archive_files.h"
#include "search/worker_pool.h"

namespace twinex {

// The bytes of level 0 data one batch holds in memory at most.
inline constexpr std::size_t kClassBatchBudget = 8u << 20;

inline constexpr uint32_t kNotClassified = 0xFFFFFFFFu;
inline constexpr uint32_t kNoData = 0xFFFFFFFEu;

// The threads a piece is classified on at most.
inline constexpr unsigned kMaxClassThreads = 8;

class TextureClasses {
 public:
  // With `pixel_classes`, textures are also sorted by colour counts. A
  // piece holds at most `batch_budget` bytes of level 0 data and is
  // classified on at most `threads` threads (at least one, at most
  // kMaxClassThreads).
  TextureClasses(const WadCatalogue& catalogue, bool pixel_classes, ArchiveFiles& files,
                 std::size_t batch_budget = kClassBatchBudget, unsigned threads = 1);
  TextureClasses(const TextureClasses&) = delete;
  TextureClasses& operator=(const TextureClasses&) = delete;

  // Classifies every texture of `batch` (global numbers) not yet classified.
  // Archives that cannot be opened are left to `ArchiveFiles::require`:
  // their textures stay unclassified.
  void classify(const std::vector<uint32_t>& batch);
  // The same for a batch given by archive and place.
  void classify(const std::vector<TextureRef>& batch);
  // The same for a batch whose different level 0 data is known to be at
  // least `distinct_bytes`: where twice that passes the budget, the batch
  // is classified in pieces from the start, not in one pass that would
  // pass the budget halfway and leave its work to be done again. (Where
  // the bound counts one texture of each chain of equal quick-test keys,
  // a collection of versions keeps about twice as much: an edit seldom
  // changes the samples the key is made of.)
  void classify(const std::vector<TextureRef>& batch, uint64_t distinct_bytes);

  // Gives back the blocks the batches were read into and stops the
  // threads; the data of a batch is never kept for a later one, which
  // reads again what it needs. The one pass's block of the budget is kept
  // until the classes go: given back while the step's cores still hold its
  // pages, it costs more than it holds.
  void release_buffers();

  bool classified(uint32_t texture) const {
    return !data_class_.empty() && data_class_[texture] != kNotClassified;
  }
  // The data class, or kNoData for a texture whose data was not read.
  uint32_t data_class(uint32_t texture) const { return data_class_[texture]; }
  uint32_t pixel_class(uint32_t texture) const { return pixel_class_[texture]; }

  // Every texture's class, by global number (empty before the first batch).
  const std::vector<uint32_t>& data_classes() const { return data_class_; }
  const std::vector<uint32_t>& pixel_classes() const { return pixel_class_; }

  // The threads the classes work on, for a step that works on them after.
  WorkerPool& workers() { return pool_; }

  // Reads made so far, and the bytes the classes hold between batches: a
  // class number per texture (two with colour counts) and the tables of
  // classes.
  uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
  int64_t held_bytes() const;

 private:
  struct ClassHead {
    uint64_t hash;
    uint32_t first;        // the member compared with
    uint32_t next_bucket;  // the next class in the same hash slot, + 1
    uint32_t length;       // every member's bytes of level 0
    uint32_t colours;      // and colours
  };
  static_assert(sizeof(ClassHead) == 24);
  struct Table {
    std::vector<ClassHead> heads;
    std::vector<uint32_t> slots;  // class number + 1, 0 for empty
  };
  struct Item {
    uint32_t texture;
    uint32_t wad;
    int64_t position;  // level 0 in the file
    uint32_t length;   // bytes of level 0; UINT32_MAX: left unclassified
    uint32_t colours;
    std::size_t offset = 0;  // in the piece's buffer
    uint64_t hash = 0;        // of the bytes and the colours
    uint64_t pixel_hash = 0;  // of the colour counts and the colours
    uint32_t order = 0;       // its place in the batch
    bool read = false;
  };
  // A class of an earlier piece that a run of equal hashes may join, with
  // its first member's level 0 read again (-1: it could not be read).
  struct OldHead {
    uint32_t number;
    int64_t offset;  // in old_data_
  };
  enum class Kind { kData, kPixels };

  // The items of the textures of `batch` not yet classified, in the
  // batch's order; textures without data get kNoData.
  std::vector<Item> gather_items(const std::vector<TextureRef>& batch);
  // Puts the items [begin, end) in order of archive, then place in the file.
  void arrange_piece(std::vector<Item>& items, std::size_t begin, std::size_t end);
  // Reads, hashes and classifies the items [begin, end), which fit in the
  // budget.
  void classify_piece(std::vector<Item>& items, std::size_t begin, std::size_t end);
  // Reads the items [begin, end) into the buffer and hashes them: each
  // archive on one thread where the descriptors allow it.
  void read_and_hash(std::vector<Item>& items, std::size_t begin, std::size_t end);
  // Hashes the items [begin, end), read.
  void hash_items(std::vector<Item>& items, std::size_t begin, std::size_t end) const;
  // A run of usable items of one hash, and the classes of earlier pieces
  // it may join (in old_heads).
  struct HashRun {
    std::size_t begin;  // in order
    std::size_t end;
    std::size_t old_begin;
    std::size_t old_end;
  };
  struct HashRuns {
    std::vector<uint32_t> order;  // the usable items by hash, then place in the batch
    std::vector<HashRun> runs;
    std::vector<OldHead> old_heads;
  };

  // Data that was read in full, of an archive that could be opened.
  static bool usable(const Item& item);
  static uint64_t hash_of(Kind kind, const Item& item) {
    return kind == Kind::kData ? item.hash : item.pixel_hash;
  }
  // The items of `keyed` ((hash of `kind`, item) pairs in the batch's
  // order), sorted here, in runs of equal hashes, with the earlier classes
  // they may join (their first members not yet read).
  HashRuns hash_runs(Kind kind, const std::vector<Item>& items,
                     std::vector<std::pair<uint64_t, uint32_t>>& keyed) const;
  // What a thread keeps of the run it compares: the members that head new
  // classes.
  struct Scratch {
    std::vector<uint32_t> heads;
  };
  // Compares the members of `run` with this piece's and the earlier
  // classes, in the order one thread would: sets joined[k - begin] for
  // each member k.
  void compare_run(Kind kind, const std::vector<Item>& items, std::size_t begin,
                   const HashRuns& found, const HashRun& run, Scratch& scratch,
                   std::vector<int64_t>& joined) const;
  // Gives every usable item of [begin, end) its class of `kind`; new
  // classes are numbered in the batch's order.
  void decide(Kind kind, std::vector<Item>& items, std::size_t begin, std::size_t end);
  // Without colour counts, a batch whose different level 0 data fits in
  // the budget is classified in one pass: each archive's textures are read
  // on one thread, block by block, and each is hashed and compared with
  // the first member of its class from the block it was read into, the
  // first members' bytes being kept in `contents_`. False, with nothing
  // decided, where the batch cannot be (the data passes the budget, an
  // archive may not stay open, a texture is larger than a chunk, or an
  // earlier batch was classified in pieces).
  bool classify_in_one_pass(std::vector<Item>& items);
  // A texture larger than the budget, read and compared chunk by chunk.
  void classify_large(const Item& item);
  // Reads the items [begin, end) of one archive into the buffer, nearby
  // ones in one block read into `block`; returns the reads made.
  uint64_t read_items(File& file, std::vector<Item>& items, std::size_t begin, std::size_t end,
                      std::vector<uint8_t>& block);
  // The class in `table` whose first member `same` finds equal, among the
  // classes of `hash`; adds one headed by `texture` if none.
  template <typename Same>
  uint32_t find_or_add(Table& table, uint64_t hash, const Item& item, Same same);
  // Adds a class of `hash` headed by `item`; returns its number.
  uint32_t add_class(Table& table, uint64_t hash, const Item& item);
  // The slot of `table` where the classes of `hash` are chained.
  static std::size_t slot_of(const Table& table, uint64_t hash);
  // Calls task(worker, k) for every k below `count`: on the pool's threads
  // when the piece holds `bytes` bytes, enough to be worth them.
  void run_tasks(std::size_t bytes, std::size_t count,
                 const std::function<void(unsigned, std::size_t)>& task);
  // Reads `length` bytes of level 0 of `texture` from `start` on.
  bool read_level0(uint32_t texture, uint64_t start, uint8_t* out, std::size_t length);

  // Bytes that are written before they are read: grown without keeping
  // what they held. New room is touched at once, on the growing thread:
  // threads that fault in the pages of one block together wait on each
  // other.
  struct RawBytes {
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t size = 0;
    uint8_t* data() const { return bytes.get(); }
    void ensure(std::size_t wanted) {
      if (size >= wanted) return;
      bytes.reset();
      bytes.reset(new uint8_t[wanted]);
      std::memset(bytes.get(), 0, wanted);
      size = wanted;
    }
    void release() {
      bytes.reset();
      size = 0;
    }
  };

  // The first members' bytes of the classes made in one pass, shared by
  // the threads: kept in shares by hash, each under a lock of its own.
  struct Content {
    uint64_t hash;
    const uint8_t* bytes;
    uint32_t length;
    uint32_t colours;
    uint32_t number;  // the class's number once given, else kNotClassified
  };
  struct ContentShare {
    std::mutex mutex;
    std::vector<Content> contents;
    std::unordered_multimap<uint64_t, uint32_t> by_hash;  // into contents
  };
  // Shares enough that threads seldom wait for one another's: most
  // textures of a batch that passes the budget are new and kept.
  static constexpr unsigned kContentShares = 64;
  static constexpr unsigned kContentIndexBits = 26;
  struct Contents {
    std::array<ContentShare, kContentShares> shares;
    std::unique_ptr<uint8_t[]> arena;   // the budget's bytes
    std::atomic<std::size_t> bytes{0};  // kept in it
    uint64_t seen = 0;                   // of the batches classified
  };
  // The class in `share` of the `length` bytes at `data` in `colours`,
  // added if none: its place (share and index), or UINT32_MAX where the
  // bytes kept would pass the budget.
  uint32_t find_content(unsigned share, uint64_t hash, const uint8_t* data, uint32_t length,
                        uint32_t colours);

  const WadCatalogue& catalogue_;
  bool pixel_classes_;
  ArchiveFiles& files_;
  std::size_t batch_budget_;
  unsigned threads_;
  std::vector<uint32_t> data_class_;
  std::vector<uint32_t> pixel_class_;
  Table data_table_;
  Table pixel_table_;
  RawBytes buffer_;  // the level 0 data of the piece being classified
  std::vector<std::vector<uint8_t>> blocks_;  // one a thread
  std::vector<Scratch> scratch_;              // one a thread
  std::vector<uint8_t> spare_;
  std::vector<uint8_t> old_data_;  // the first members of earlier pieces' classes
  std::atomic<uint64_t> reads_{0};
  // Classes made in one pass; null once a batch was classified in pieces,
  // whose classes it does not know.
  std::unique_ptr<Contents> contents_ = std::make_unique<Contents>();
  std::unique_ptr<uint8_t[]> kept_arena_;  // the contents' block, once let go
  WorkerPool pool_;
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_TEXTURE_CLASSES_H_
