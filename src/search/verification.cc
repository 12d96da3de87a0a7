#include "search/verification.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/wad2_format.h"

namespace twinex {
namespace {

using ColourHistogram = std::array<uint32_t, 256>;

File open_again(const ArchiveRecord& record, Diagnostics& diagnostics) {
  File file;
  if (reopen_read_only(record.open_path, file) != 0) {
    diagnostics.archive = record.file_name;
    fail(diagnostics, Message("Error opening file \"").name(record.file_name).text("\"!\r\n"));
  }
  return file;
}

// Level 0 of both textures of a pair, read whole where it is small enough,
// else chunk by chunk through buffers A and B. Either way the comparison
// stops at the first differing chunk, and a read that delivers less than
// asked is a difference: nothing is reported on data that was not read.
class PairReader {
 public:
  PairReader(CompareBuffers& buffers, File& file_a, File& file_b, int32_t start_a,
             int32_t start_b, int32_t pixels)
      : buffers_(buffers), file_a_(file_a), file_b_(file_b), start_a_(start_a), start_b_(start_b),
        pixels_(pixels) {}

  // The exact pass: every byte of level 0 (the whole words of each chunk
  // and the chunk's last bytes alike).
  bool differ() {
    if (whole()) {
      if (!read_whole()) return true;
      return std::memcmp(whole_a(), whole_b(), length()) != 0;
    }
    bool differ = false;
    for_each_chunk([&](const uint8_t* a, const uint8_t* b, std::size_t chunk) {
      differ = std::memcmp(a, b, chunk) != 0;
      return !differ;
    }, differ);
    return differ;
  }

  // The histogram pass: false when a read falls short, else whether both
  // textures use every pixel value equally often.
  bool histograms_equal() {
    ColourHistogram histogram_a{};
    ColourHistogram histogram_b{};
    auto count = [&](const uint8_t* a, const uint8_t* b, std::size_t chunk) {
      for (std::size_t p = 0; p < chunk; ++p) {
        ++histogram_a[a[p]];
        ++histogram_b[b[p]];
      }
      return true;
    };
    if (whole()) {
      // The exact pass read both textures whole; nothing to read again.
      if (!whole_read_ok_) return false;
      count(whole_a(), whole_b(), length());
    } else {
      bool short_read = false;
      for_each_chunk(count, short_read);
      if (short_read) return false;
    }
    return histogram_a == histogram_b;
  }

 private:
  // Textures up to this size are read in one read each.
  static constexpr int32_t kWholeReadLimit = 1 << 20;

  bool whole() const { return pixels_ <= kWholeReadLimit; }
  std::size_t length() const { return static_cast<std::size_t>(pixels_); }
  bool in_transfer_buffers() const {
    return pixels_ <= static_cast<int32_t>(kTransferBufferSize);
  }
  uint8_t* whole_a() {
    return in_transfer_buffers() ? buffers_.transfer.a.data() : buffers_.whole_a.data();
  }
  uint8_t* whole_b() {
    return in_transfer_buffers() ? buffers_.transfer.b.data() : buffers_.whole_b.data();
  }

  bool read_whole() {
    if (!in_transfer_buffers()) {
      if (buffers_.whole_a.size() < length()) buffers_.whole_a.resize(length());
      if (buffers_.whole_b.size() < length()) buffers_.whole_b.resize(length());
    }
    whole_read_ok_ = read_exactly(file_a_, start_a_, whole_a(), length()) &&
                     read_exactly(file_b_, start_b_, whole_b(), length());
    return whole_read_ok_;
  }

  static bool read_exactly(File& file, int32_t position, uint8_t* buffer, std::size_t length) {
    if (length == 0) return true;
    if (position < 0) return false;
    return file.read_at(position, buffer, length) == length;
  }

  // Calls visit(a, b, chunk) for each chunk read into buffers A and B until
  // it returns false; sets `short_read` when a read falls short.
  template <typename Visit>
  void for_each_chunk(Visit visit, bool& short_read) {
    int32_t remaining = pixels_;
    int32_t done = 0;
    while (remaining > 0) {
      const int32_t chunk = std::min<int32_t>(remaining, static_cast<int32_t>(kTransferBufferSize));
      const auto size = static_cast<std::size_t>(chunk);
      uint8_t* a = buffers_.transfer.a.data();
      uint8_t* b = buffers_.transfer.b.data();
      if (!read_exactly(file_a_, wrap_add(start_a_, done), a, size) ||
          !read_exactly(file_b_, wrap_add(start_b_, done), b, size)) {
        short_read = true;
        return;
      }
      if (!visit(a, b, size)) return;
      remaining -= chunk;
      done = wrap_add(done, chunk);
    }
  }

  CompareBuffers& buffers_;
  File& file_a_;
  File& file_b_;
  int32_t start_a_;
  int32_t start_b_;
  int32_t pixels_;
  bool whole_read_ok_ = false;
};

void write_outcome_line(const WadCatalogue& catalogue, bool alternate_listing,
                        const CandidatePair& pair, uint8_t outcome, Console& console) {
  const ArchiveRecord& a = catalogue.archive(pair.first.wad);
  const ArchiveRecord& b = catalogue.archive(pair.second.wad);
  const std::string_view name_a = catalogue.name(pair.first).view();
  const std::string_view name_b = catalogue.name(pair.second).view();
  const bool identical = outcome == kOutcomeIdentical;
  if (alternate_listing && pair.first.wad == pair.second.wad) {
    console.write(identical ? "Identical in " : "Same pixels in ");
    console.write_name(a.file_name);
    console.write(" : ");
    console.write_name(name_a);
    console.write(" = ");
    console.write_name(name_b);
    console.write("\r\n");
  } else {
    console.write(identical ? "Identical: " : "Same pixels: ");
    console.write_name(name_a);
    console.write(" / ");
    console.write_name(a.file_name);
    console.write(" = ");
    console.write_name(name_b);
    console.write(" / ");
    console.write_name(b.file_name);
    console.write("\r\n");
  }
}

}  // namespace

bool intelligent_rules(std::string_view first, std::string_view second) {
  // A missing character reads as the zero byte of the name field, which no
  // stored name holds.
  auto at = [](std::string_view name, std::size_t k) -> int {
    return k < name.size() ? static_cast<unsigned char>(name[k]) : 0;
  };
  const int c1 = at(first, 0), c2 = at(first, 1);
  const int d1 = at(second, 0), d2 = at(second, 1);
  if ((c1 == '+') != (d1 == '+')) return true;
  if ((c1 == '*') != (d1 == '*')) return true;
  if (c1 == '+' && d1 == '+') {
    const std::string_view rest_first = first.size() > 2 ? first.substr(2) : std::string_view();
    const std::string_view rest_second = second.size() > 2 ? second.substr(2) : std::string_view();
    if (rest_first == rest_second && c2 != d2) return true;
  }
  return false;
}

uint8_t classify_texture_data(const WadCatalogue& catalogue, const ComparisonRules& rules,
                              TextureRef first, TextureRef second, CompareBuffers& buffers,
                              Diagnostics& diagnostics) {
  const ArchiveRecord& record_a = catalogue.archive(first.wad);
  const ArchiveRecord& record_b = catalogue.archive(second.wad);
  File file_a = open_again(record_a, diagnostics);
  File file_b = open_again(record_b, diagnostics);
  const TextureLocation& location_a = catalogue.location(first);
  const TextureLocation& location_b = catalogue.location(second);
  const int32_t pixels = wrap_mul(location_a.width, location_a.height);

  // No finding without data: a negative pixel count, a texture whose header
  // could not be read in full, or (with -p) textures of different pixel
  // counts, whose bytes outside either texture would otherwise be compared.
  if (pixels < 0 || !mipmap_header_was_complete(location_a.file_offset, record_a.file_size) ||
      !mipmap_header_was_complete(location_b.file_offset, record_b.file_size)) {
    return kOutcomeNeither;
  }
  if (rules.histograms && pixels != wrap_mul(location_b.width, location_b.height)) {
    return kOutcomeNeither;
  }
  if (rules.same_shape &&
      (location_a.width != location_b.width || location_a.height != location_b.height)) {
    return kOutcomeNeither;
  }

  const std::string_view name_a = catalogue.name(first).view();
  const std::string_view name_b = catalogue.name(second).view();
  PairReader reader(buffers, file_a, file_b, level0_position(location_a.file_offset),
                    level0_position(location_b.file_offset), pixels);

  bool differ = reader.differ();
  if (rules.intelligent && !differ && intelligent_rules(name_a, name_b)) differ = true;
  if (!differ) return kOutcomeIdentical;
  if (!rules.histograms) return kOutcomeNeither;
  if (!reader.histograms_equal()) return kOutcomeNeither;
  if (rules.intelligent && intelligent_rules(name_a, name_b)) return kOutcomeNeither;
  return kOutcomePixelSimilar;
}

ComparisonRules comparison_rules(const SearchOptions& options) {
  return {options.intelligent_compare, options.pixel_compare, false};
}

uint8_t compare_texture_data(const WadCatalogue& catalogue, const ComparisonRules& rules,
                             TextureRef first, TextureRef second, CompareBuffers& buffers,
                             SearchTotals& totals, Diagnostics& diagnostics) {
  const uint8_t outcome = classify_texture_data(catalogue, rules, first, second, buffers, diagnostics);
  if (outcome == kOutcomeIdentical) {
    const TextureLocation& location = catalogue.location(first);
    ++totals.identical_count;
    totals.duplicate_bytes += static_cast<uint64_t>(wrap_mul(location.width, location.height));
  } else if (outcome == kOutcomePixelSimilar) {
    ++totals.pixel_similar_count;
  }
  return outcome;
}

void verify_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                       const CandidateList& candidates, CompareBuffers& buffers,
                       SearchTotals& totals, Diagnostics& diagnostics) {
  Console& console = diagnostics.console;
  console.write("Checking for duplicate textures (2nd step):\r\n");
  console.write("Number of similar textures to be checked:");
  console.write_number(static_cast<int64_t>(candidates.pairs.size()));
  console.write("\r\n");
  const ComparisonRules rules = comparison_rules(options);
  for (const CandidatePair& pair : candidates.pairs) {
    const uint8_t outcome =
        compare_texture_data(catalogue, rules, pair.first, pair.second, buffers, totals, diagnostics);
    if (outcome != kOutcomeNeither) {
      write_outcome_line(catalogue, options.alternate_listing, pair, outcome, console);
    }
  }
}

}  // namespace twinex
