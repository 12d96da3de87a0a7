// Textures sorted into classes of equal level 0 data, so that each texture
// is read once however many pairs it is in.
//
// Two textures are in one data class when their mip level 0 holds the same
// bytes (width x height of them), and in one pixel class when it holds every
// pixel value equally often (the same colour counts). Classes are formed by
// hashing each texture's data and comparing every byte (or every count)
// against the class's first member, so a hash collision never joins two
// classes. A texture whose data cannot be read in full (the header was cut,
// the file is shorter now, or what stands at its path is no longer an
// ordinary file) is in no class: it differs from every texture.
//
// Textures are classified in batches (a group of equal quick-test keys, the
// members of a name clash); a batch is read archive by archive in file
// order, nearby textures in one block. A batch whose data would pass the
// memory budget is classified in pieces, and a class's first member is read
// again where it is not at hand.
#ifndef TWINEX_SEARCH_TEXTURE_CLASSES_H_
#define TWINEX_SEARCH_TEXTURE_CLASSES_H_

#include <cstdint>
#include <vector>

#include "catalogue/catalogue.h"
#include "search/archive_files.h"

namespace twinex {

// The bytes of level 0 data one batch holds in memory at most.
inline constexpr std::size_t kClassBatchBudget = 8u << 20;

inline constexpr uint32_t kNotClassified = 0xFFFFFFFFu;
inline constexpr uint32_t kNoData = 0xFFFFFFFEu;

class TextureClasses {
 public:
  // With `pixel_classes`, textures are also sorted by colour counts. A
  // piece holds at most `batch_budget` bytes of level 0 data.
  TextureClasses(const WadCatalogue& catalogue, bool pixel_classes, ArchiveFiles& files,
                 std::size_t batch_budget = kClassBatchBudget);
  TextureClasses(const TextureClasses&) = delete;
  TextureClasses& operator=(const TextureClasses&) = delete;

  // Classifies every texture of `batch` (global numbers) not yet classified.
  // Archives that cannot be opened are left to `ArchiveFiles::require`:
  // their textures stay unclassified.
  void classify(const std::vector<uint32_t>& batch);

  // Gives back the blocks the batches were read into; the data of a batch
  // is never kept for a later one, which reads again what it needs.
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

  // Reads made so far, and the bytes the classes hold between batches: a
  // class number per texture (two with colour counts) and the tables of
  // classes.
  uint64_t reads() const { return reads_; }
  int64_t held_bytes() const;

 private:
  struct ClassHead {
    uint64_t hash;
    uint32_t first;        // the member compared with
    uint32_t next_bucket;  // the next class in the same hash slot, + 1
    uint32_t piece;        // the piece the first member was read in
    uint32_t offset;       // where its data lie in that piece's buffer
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
    uint32_t length;   // bytes of level 0
    std::size_t offset = 0;  // in the piece's buffer
    bool read = false;
  };

  // Reads and classifies the items [begin, end), which fit in the budget.
  void classify_piece(std::vector<Item>& items, std::size_t begin, std::size_t end);
  // A texture larger than the budget, read and compared chunk by chunk.
  void classify_large(const Item& item);
  // Reads the items [begin, end) of one archive into the buffer.
  void read_items(File& file, std::vector<Item>& items, std::size_t begin, std::size_t end);
  // The class in `table` whose first member `same` finds equal, among the
  // classes of `hash`; adds one headed by `texture` if none.
  template <typename Same>
  uint32_t find_or_add(Table& table, uint64_t hash, uint32_t texture, uint32_t offset, Same same);
  // Level 0 of a class's first member: from this piece's buffer, or read
  // again into `spare`; null when it cannot be read now.
  const uint8_t* first_data(const ClassHead& head, std::vector<uint8_t>& spare);
  // The bytes of level 0 of `texture`: width x height in 32 bits.
  int64_t level0_length(uint32_t texture) const;
  // Reads `length` bytes of level 0 of `texture` from `start` on.
  bool read_level0(uint32_t texture, uint64_t start, uint8_t* out, std::size_t length);

  const WadCatalogue& catalogue_;
  bool pixel_classes_;
  ArchiveFiles& files_;
  std::size_t batch_budget_;
  std::vector<uint32_t> data_class_;
  std::vector<uint32_t> pixel_class_;
  Table data_table_;
  Table pixel_table_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> spare_;
  uint32_t piece_ = 0;
  uint64_t reads_ = 0;
};

}  // namespace twinex

#endif  // TWINEX_SEARCH_TEXTURE_CLASSES_H_
