// The findings as sets in the text report (--sets), for people: each set
// once, instead of a line for every pair of its members.
//
// One block per set, the identical sets first, then the same-pixels sets,
// then the name clashes, each kind numbered from 1 in the order of the sets
// formed. A block is a header line, one line per member (its archive, its
// number in the archive and its name, and a mark on the texture a merge
// keeps for its name) and an empty line.
#ifndef TWINEX_REPORT_SETS_TEXT_H_
#define TWINEX_REPORT_SETS_TEXT_H_

#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "search/sets.h"

namespace twinex {

// Writes the blocks of the sets as they are handed over, in report order.
// The sets are gathered in runs; each run's lines are made on a thread of
// their own while the next run is gathered, and written to the console
// here, at the next run or at `finish`, which writes the rest. With
// `keep`, every set is also kept there. With `hold`, the sets come beside
// the second step, which owns the console until it is through: they are
// gathered until `step_through` (or `finish`), and their lines then made
// in parts on several threads and written in order.
class SetBlockWriter final : public FindingSink {
 public:
  // `is_kept` (by global number) marks the textures a merge keeps.
  SetBlockWriter(const WadCatalogue& catalogue, const std::vector<bool>& is_kept, Console& console,
                 FindingSets* keep = nullptr, bool hold = false);
  SetBlockWriter(const SetBlockWriter&) = delete;
  SetBlockWriter& operator=(const SetBlockWriter&) = delete;
  ~SetBlockWriter();

  void identical_set(const TextureSet& set) override;
  void same_pixels_set(const TextureSet& set) override;
  void name_clash(const NameClash& clash) override;
  void step_through() override;
  void finish();

  uint64_t identical_sets() const { return identical_sets_; }
  // The textures of the identical sets, every member counted.
  uint64_t identical_members() const { return identical_members_; }

 private:
  enum class Kind : uint8_t { kIdentical, kSamePixels, kNameClash };
  struct Block {
    Kind kind;
    bool same;        // a name clash of the same data
    uint32_t size;    // its members, the next ones of the run
    uint64_t number;  // of its kind, from 1
  };
  // Sets handed over whose lines are not made yet.
  struct Run {
    std::vector<Block> blocks;
    std::vector<uint32_t> members;
  };

  void gather(Kind kind, bool same, uint64_t number, const std::vector<uint32_t>& members);
  // Writes the lines of the run being made, then has the gathered run's
  // lines made on a thread of their own (here where none can be had).
  void hand_over();
  // Waits for the lines being made and writes them.
  void write_made();
  // Writes the lines of the sets gathered while the output was held, made
  // on several threads.
  void write_held();
  // The lines of every block of `run`, appended to `text`.
  void make_lines(const Run& run, std::string& text) const;
  void make_lines(std::span<const Block> blocks, std::span<const uint32_t> members,
                  std::string& text) const;

  const WadCatalogue& catalogue_;
  const std::vector<bool>& is_kept_;
  Console& console_;
  FindingSets* keep_;
  const TextureRefTable ref_of_;
  Run gathered_;
  Run making_;
  std::string made_;
  std::future<void> maker_;
  // While the output is held every set is gathered, its lines not made.
  bool holding_;
  uint64_t identical_sets_ = 0;
  uint64_t identical_members_ = 0;
  uint64_t same_pixels_sets_ = 0;
};

// Writes the blocks of every set of `findings` at once.
void write_set_blocks(const WadCatalogue& catalogue, const FindingSets& findings,
                      const std::vector<bool>& is_kept, Console& console);

// The textures of the identical sets, every member counted.
uint64_t identical_set_members(const FindingSets& findings);

}  // namespace twinex

#endif  // TWINEX_REPORT_SETS_TEXT_H_
