#include "report/sets_text.h"

#include <algorithm>
#include <span>
#include <thread>
#include <system_error>
#include <utility>

#include "search/ordered_parts.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// Members gathered before their lines are made, a run at a time.
constexpr std::size_t kRunMembers = 8192;
// The sets held while the output is held are made into lines once it is
// free, in parts of about this many members on up to kHeldThreads
// threads.
constexpr std::size_t kHeldPartMembers = 2048;
constexpr unsigned kHeldThreads = 8;
// Members ahead whose records are fetched while one is written.
constexpr std::size_t kFetchAhead = 16;

void append_decimal(std::string& text, uint64_t value) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text.push_back(digits[--count]);
}

// A side as the catalogue holds it, negative or not.
void append_side(std::string& text, int32_t side) {
  if (side < 0) text.push_back('-');
  append_decimal(text, side < 0 ? 0 - static_cast<uint64_t>(side) : static_cast<uint64_t>(side));
}

}  // namespace

SetBlockWriter::SetBlockWriter(const WadCatalogue& catalogue, const std::vector<bool>& is_kept,
                               Console& console, FindingSets* keep, bool hold)
    : catalogue_(catalogue),
      is_kept_(is_kept),
      console_(console),
      keep_(keep),
      ref_of_(catalogue),
      holding_(hold) {}

SetBlockWriter::~SetBlockWriter() {
  // A run that ends early leaves the lines being made unwritten.
  if (maker_.valid()) maker_.wait();
}

void SetBlockWriter::gather(Kind kind, bool same, uint64_t number,
                            const std::vector<uint32_t>& members) {
  gathered_.blocks.push_back({kind, same, static_cast<uint32_t>(members.size()), number});
  gathered_.members.insert(gathered_.members.end(), members.begin(), members.end());
  if (!holding_ && gathered_.members.size() >= kRunMembers) hand_over();
}

void SetBlockWriter::write_held() {
  const std::vector<Block>& blocks = gathered_.blocks;
  // Each part: the blocks it ends before, and the members before it.
  struct PartEnd {
    std::size_t block;
    std::size_t members;
  };
  std::vector<PartEnd> part_end;
  std::size_t members = 0;
  std::size_t part_members = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    members += blocks[k].size;
    part_members += blocks[k].size;
    if (part_members >= kHeldPartMembers || k + 1 == blocks.size()) {
      part_end.push_back({k + 1, members});
      part_members = 0;
    }
  }
  WorkerPool pool(std::clamp(std::thread::hardware_concurrency(), 1u, kHeldThreads));
  make_in_order<std::string>(
      pool, part_end.size(),
      [&](std::size_t part, std::string& text) {
        text.clear();
        const PartEnd begin = part == 0 ? PartEnd{0, 0} : part_end[part - 1];
        make_lines(std::span<const Block>(blocks.data() + begin.block,
                                          part_end[part].block - begin.block),
                   std::span<const uint32_t>(gathered_.members.data() + begin.members,
                                             part_end[part].members - begin.members),
                   text);
      },
      [&](std::size_t, const std::string& text) { console_.write(text); });
  gathered_.blocks.clear();
  gathered_.members.clear();
}

void SetBlockWriter::identical_set(const TextureSet& set) {
  gather(Kind::kIdentical, false, ++identical_sets_, set.members);
  identical_members_ += set.members.size();
  if (keep_ != nullptr) keep_->identical.push_back(set);
}

void SetBlockWriter::same_pixels_set(const TextureSet& set) {
  gather(Kind::kSamePixels, false, ++same_pixels_sets_, set.members);
  if (keep_ != nullptr) keep_->same_pixels.push_back(set);
}

void SetBlockWriter::name_clash(const NameClash& clash) {
  gather(Kind::kNameClash, clash.same, 0, clash.members);
  if (keep_ != nullptr) keep_->name_clashes.push_back(clash);
}

void SetBlockWriter::write_made() {
  if (maker_.valid()) maker_.get();
  if (made_.empty()) return;
  console_.write(made_);
  made_.clear();
}

void SetBlockWriter::step_through() {
  if (!holding_) return;
  holding_ = false;
  write_held();
}

void SetBlockWriter::hand_over() {
  write_made();
  std::swap(making_, gathered_);
  gathered_.blocks.clear();
  gathered_.members.clear();
  try {
    maker_ = std::async(std::launch::async, [this] { make_lines(making_, made_); });
  } catch (const std::system_error&) {
    // No thread to be had: the lines are made here.
    make_lines(making_, made_);
  }
}

void SetBlockWriter::finish() {
  write_made();
  step_through();
  make_lines(gathered_, made_);
  gathered_.blocks.clear();
  gathered_.members.clear();
  write_made();
}

void SetBlockWriter::make_lines(const Run& run, std::string& text) const {
  make_lines(run.blocks, run.members, text);
}

void SetBlockWriter::make_lines(std::span<const Block> blocks, std::span<const uint32_t> run_members,
                                std::string& text) const {
  // The members lie all over the catalogue. What the lines need of each is
  // copied out first, in a loop that does nothing else, so that the
  // processor has many of the records on their way at once (the records a
  // few members ahead are asked for too); the lines are then made from
  // the copies.
  struct Facts {
    uint32_t wad;
    uint32_t entry;
    TextureLocation location;
    TextureName name;
  };
  std::vector<TextureRef> refs;
  refs.reserve(run_members.size());
  for (const uint32_t global : run_members) refs.push_back(ref_of_(global));
  std::vector<Facts> facts(refs.size());
  const auto fetch = [&](std::size_t k) {
    const TextureRef ref = refs[k];
    const ArchiveRecord& record = catalogue_.archive(ref.wad);
    __builtin_prefetch(&record.texture_name[ref.index]);
    __builtin_prefetch(&record.location[ref.index]);
    if (record.entry_number) __builtin_prefetch(&record.entry_number[ref.index]);
  };
  for (std::size_t k = 0; k < std::min(kFetchAhead, refs.size()); ++k) fetch(k);
  for (std::size_t k = 0; k < refs.size(); ++k) {
    if (k + kFetchAhead < refs.size()) fetch(k + kFetchAhead);
    const TextureRef ref = refs[k];
    const ArchiveRecord& record = catalogue_.archive(ref.wad);
    facts[k] = {ref.wad, record.entry_number ? record.entry_number[ref.index] : ref.index + 1,
                record.location[ref.index], record.texture_name[ref.index]};
  }
  const uint32_t* members = run_members.data();
  const Facts* block_facts = facts.data();
  for (const Block& block : blocks) {
    const std::span<const Facts> set(block_facts, block.size);
    // "K textures of WxH", the sides of the first member.
    const auto textures_of_size = [&] {
      const TextureLocation& first = set.front().location;
      append_decimal(text, set.size());
      text.append(" textures of ");
      append_side(text, first.width);
      text.push_back('x');
      append_side(text, first.height);
    };
    switch (block.kind) {
      case Kind::kIdentical: {
        // The bytes of every member but the first, as the JSON report
        // counts.
        uint64_t wasted = 0;
        for (std::size_t m = 1; m < set.size(); ++m) {
          wasted += static_cast<uint32_t>(set[m].location.disk_size);
        }
        text.append("Identical set ");
        append_decimal(text, block.number);
        text.append(": ");
        textures_of_size();
        text.append(", ");
        append_decimal(text, wasted);
        text.append(" bytes wasted\r\n");
        break;
      }
      case Kind::kSamePixels:
        text.append("Same-pixels set ");
        append_decimal(text, block.number);
        text.append(": ");
        textures_of_size();
        text.append("\r\n");
        break;
      case Kind::kNameClash:
        text.append("Name clash ");
        console_.append_name(text, set.front().name.view());
        text.append(": ");
        append_decimal(text, set.size());
        text.append(block.same ? " textures, same data\r\n" : " textures, different data\r\n");
        break;
    }
    for (uint32_t k = 0; k < block.size; ++k) {
      const Facts& member = set[k];
      text.append("  ");
      console_.append_name(text, catalogue_.archive(member.wad).file_name);
      text.append(" #");
      append_decimal(text, member.entry);
      text.push_back(' ');
      console_.append_name(text, member.name.view());
      const uint32_t global = members[k];
      text.append(global < is_kept_.size() && is_kept_[global] ? "  (kept by a merge)\r\n" : "\r\n");
    }
    text.append("\r\n");
    members += block.size;
    block_facts += block.size;
  }
}

uint64_t identical_set_members(const FindingSets& findings) {
  uint64_t members = 0;
  for (const TextureSet& set : findings.identical) members += set.members.size();
  return members;
}

void write_set_blocks(const WadCatalogue& catalogue, const FindingSets& findings,
                      const std::vector<bool>& is_kept, Console& console) {
  SetBlockWriter writer(catalogue, is_kept, console);
  for (const TextureSet& set : findings.identical) writer.identical_set(set);
  for (const TextureSet& set : findings.same_pixels) writer.same_pixels_set(set);
  for (const NameClash& clash : findings.name_clashes) writer.name_clash(clash);
  writer.finish();
}

}  // namespace twinex
