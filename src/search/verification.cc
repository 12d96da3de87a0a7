#include "search/verification.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/wad2_format.h"
#include "run/run_context.h"

namespace twinex {
namespace {

using ColourHistogram = std::array<uint32_t, 256>;

File open_again(RunContext& run, const ArchiveRecord& record) {
  File file;
  if (reopen_read_only(record.open_path, file) != 0) {
    fail(run, Message("Error opening file \"").name(record.file_name).text("\"!\r\n"));
  }
  return file;
}

// Reads one chunk; false when the position cannot be reached or fewer
// bytes than asked came.
bool read_chunk(File& file, int32_t position, uint8_t* buffer, int32_t chunk) {
  if (position < 0) return false;
  const auto length = static_cast<std::size_t>(chunk);
  return file.read_at(position, buffer, length) == length;
}

// The exact pass: whole 32-bit words of each chunk, then the chunk's last
// (chunk mod 4) bytes, so that every byte of mip level 0 is compared.
bool data_differ(File& file_a, File& file_b, int32_t start_a, int32_t start_b, int32_t pixels,
                 uint8_t* buffer_a, uint8_t* buffer_b) {
  int32_t remaining = pixels;
  int32_t done = 0;
  while (remaining > 0) {
    const int32_t chunk = std::min<int32_t>(remaining, static_cast<int32_t>(kTransferBufferSize));
    if (!read_chunk(file_a, wrap_add(start_a, done), buffer_a, chunk) ||
        !read_chunk(file_b, wrap_add(start_b, done), buffer_b, chunk)) {
      return true;
    }
    if (std::memcmp(buffer_a, buffer_b, static_cast<std::size_t>(chunk)) != 0) return true;
    remaining -= chunk;
    done = wrap_add(done, chunk);
  }
  return false;
}

// The histogram pass: false when a read falls short, else whether both
// textures use every pixel value equally often.
bool histograms_equal(File& file_a, File& file_b, int32_t start_a, int32_t start_b,
                      int32_t pixels, uint8_t* buffer_a, uint8_t* buffer_b) {
  ColourHistogram histogram_a{};
  ColourHistogram histogram_b{};
  int32_t remaining = pixels;
  int32_t done = 0;
  while (remaining > 0) {
    const int32_t chunk = std::min<int32_t>(remaining, static_cast<int32_t>(kTransferBufferSize));
    if (!read_chunk(file_a, wrap_add(start_a, done), buffer_a, chunk) ||
        !read_chunk(file_b, wrap_add(start_b, done), buffer_b, chunk)) {
      return false;
    }
    for (int32_t p = 0; p < chunk; ++p) {
      ++histogram_a[buffer_a[p]];
      ++histogram_b[buffer_b[p]];
    }
    remaining -= chunk;
    done = wrap_add(done, chunk);
  }
  return histogram_a == histogram_b;
}

void write_outcome_line(RunContext& run, const CandidatePair& pair, uint8_t outcome) {
  const ArchiveRecord& a = run.catalogue.archive(pair.wad_a);
  const ArchiveRecord& b = run.catalogue.archive(pair.wad_b);
  Console& console = run.console;
  const bool identical = outcome == kOutcomeIdentical;
  if (run.options.alternate_listing && pair.wad_a == pair.wad_b) {
    console.write(identical ? "Identical in " : "Same pixels in ");
    console.write_name(a.file_name);
    console.write(" : ");
    console.write_name(a.texture_name[pair.tex_a].view());
    console.write(" = ");
    console.write_name(b.texture_name[pair.tex_b].view());
    console.write("\r\n");
  } else {
    console.write(identical ? "Identical: " : "Same pixels: ");
    console.write_name(a.texture_name[pair.tex_a].view());
    console.write(" / ");
    console.write_name(a.file_name);
    console.write(" = ");
    console.write_name(b.texture_name[pair.tex_b].view());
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

uint8_t classify_texture_data(RunContext& run, uint32_t a, uint32_t ta, uint32_t b, uint32_t tb,
                              const ComparisonRules& rules) {
  const ArchiveRecord& record_a = run.catalogue.archive(a);
  const ArchiveRecord& record_b = run.catalogue.archive(b);
  File file_a = open_again(run, record_a);
  File file_b = open_again(run, record_b);
  const TextureLocation& location_a = record_a.location[ta];
  const TextureLocation& location_b = record_b.location[tb];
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

  const int32_t start_a = wrap_add(location_a.file_offset, 40);
  const int32_t start_b = wrap_add(location_b.file_offset, 40);
  uint8_t* buffer_a = run.buffer_a.data();
  uint8_t* buffer_b = run.buffer_b.data();
  const std::string_view name_a = record_a.texture_name[ta].view();
  const std::string_view name_b = record_b.texture_name[tb].view();

  bool differ = data_differ(file_a, file_b, start_a, start_b, pixels, buffer_a, buffer_b);
  if (rules.intelligent && !differ && intelligent_rules(name_a, name_b)) differ = true;
  if (!differ) return kOutcomeIdentical;
  if (!rules.histograms) return kOutcomeNeither;
  if (!histograms_equal(file_a, file_b, start_a, start_b, pixels, buffer_a, buffer_b)) {
    return kOutcomeNeither;
  }
  if (rules.intelligent && intelligent_rules(name_a, name_b)) return kOutcomeNeither;
  return kOutcomePixelSimilar;
}

ComparisonRules run_comparison_rules(const RunContext& run) {
  return {run.options.intelligent_compare, run.options.pixel_compare, false};
}

uint8_t compare_texture_data(RunContext& run, uint32_t a, uint32_t ta, uint32_t b, uint32_t tb) {
  const uint8_t outcome = classify_texture_data(run, a, ta, b, tb, run_comparison_rules(run));
  if (outcome == kOutcomeIdentical) {
    const TextureLocation& location = run.catalogue.archive(a).location[ta];
    ++run.totals.identical_count;
    run.totals.duplicate_bytes += static_cast<uint64_t>(wrap_mul(location.width, location.height));
  } else if (outcome == kOutcomePixelSimilar) {
    ++run.totals.pixel_similar_count;
  }
  return outcome;
}

void verify_candidates(RunContext& run) {
  Console& console = run.console;
  console.write("Checking for duplicate textures (2nd step):\r\n");
  console.write("Number of similar textures to be checked:");
  console.write_number(static_cast<int64_t>(run.candidates.pairs.size()));
  console.write("\r\n");
  for (const CandidatePair& pair : run.candidates.pairs) {
    const uint8_t outcome = compare_texture_data(run, pair.wad_a, pair.tex_a, pair.wad_b, pair.tex_b);
    if (outcome != kOutcomeNeither) write_outcome_line(run, pair, outcome);
  }
}

}  // namespace twinex
