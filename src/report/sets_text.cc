#include "report/sets_text.h"

namespace twinex {
namespace {

// Gathered lines beyond this size are written out.
constexpr std::size_t kWriteThreshold = 1 << 16;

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
                               Console& console, FindingSets* keep)
    : catalogue_(catalogue), is_kept_(is_kept), console_(console), keep_(keep), ref_of_(catalogue) {
  text_.reserve(kWriteThreshold + 4096);
}

void SetBlockWriter::look_up(const std::vector<uint32_t>& members) {
  refs_.clear();
  for (const uint32_t global : members) refs_.push_back(ref_of_(global));
  // The members lie all over the catalogue: their records are asked for
  // together, before the lines need them one by one.
  for (const TextureRef ref : refs_) {
    const ArchiveRecord& record = catalogue_.archive(ref.wad);
    __builtin_prefetch(&record.texture_name[ref.index]);
    __builtin_prefetch(&record.location[ref.index]);
    if (record.entry_number) __builtin_prefetch(&record.entry_number[ref.index]);
  }
}

void SetBlockWriter::textures_of_size() {
  const TextureLocation& first = catalogue_.location(refs_.front());
  append_decimal(text_, refs_.size());
  text_.append(" textures of ");
  append_side(text_, first.width);
  text_.push_back('x');
  append_side(text_, first.height);
}

void SetBlockWriter::member_lines(const std::vector<uint32_t>& members) {
  for (std::size_t k = 0; k < members.size(); ++k) {
    const TextureRef ref = refs_[k];
    text_.append("  ");
    console_.append_name(text_, catalogue_.archive(ref.wad).file_name);
    text_.append(" #");
    append_decimal(text_, catalogue_.entry_number(ref));
    text_.push_back(' ');
    console_.append_name(text_, catalogue_.name(ref).view());
    const uint32_t global = members[k];
    text_.append(global < is_kept_.size() && is_kept_[global] ? "  (kept by a merge)\r\n" : "\r\n");
  }
  text_.append("\r\n");
  write_if_full();
}

void SetBlockWriter::write_if_full() {
  if (text_.size() < kWriteThreshold) return;
  console_.write(text_);
  text_.clear();
}

void SetBlockWriter::finish() {
  if (text_.empty()) return;
  console_.write(text_);
  text_.clear();
}

void SetBlockWriter::identical_set(const TextureSet& set) {
  look_up(set.members);
  // The bytes of every member but the first, as the JSON report counts.
  uint64_t wasted = 0;
  for (std::size_t m = 1; m < refs_.size(); ++m) {
    wasted += static_cast<uint32_t>(catalogue_.location(refs_[m]).disk_size);
  }
  text_.append("Identical set ");
  append_decimal(text_, ++identical_sets_);
  text_.append(": ");
  textures_of_size();
  text_.append(", ");
  append_decimal(text_, wasted);
  text_.append(" bytes wasted\r\n");
  member_lines(set.members);
  identical_members_ += set.members.size();
  if (keep_ != nullptr) keep_->identical.push_back(set);
}

void SetBlockWriter::same_pixels_set(const TextureSet& set) {
  look_up(set.members);
  text_.append("Same-pixels set ");
  append_decimal(text_, ++same_pixels_sets_);
  text_.append(": ");
  textures_of_size();
  text_.append("\r\n");
  member_lines(set.members);
  if (keep_ != nullptr) keep_->same_pixels.push_back(set);
}

void SetBlockWriter::name_clash(const NameClash& clash) {
  look_up(clash.members);
  text_.append("Name clash ");
  console_.append_name(text_, catalogue_.name(refs_.front()).view());
  text_.append(": ");
  append_decimal(text_, refs_.size());
  text_.append(clash.same ? " textures, same data\r\n" : " textures, different data\r\n");
  member_lines(clash.members);
  if (keep_ != nullptr) keep_->name_clashes.push_back(clash);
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
