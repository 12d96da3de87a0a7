/*
 * Builds the whole JSON document as one string and hands it to the console in a single write at
 * the end. The writer owns that string; the report function appends to it through a reference, so
 * pieces made by either come out in call order. Layout, commas and line ends are written by hand,
 * while text taken from archives, paths and messages goes through the escaping function first.
 * Sections that depend on an option are left out when it was not given, so an absent key means
 * "not asked for" and an empty array means "nothing found".
 */
#include "run/json_report.h"

#include "run/run_context.h"
#include "run/summary.h"
#include "search/status_report.h"

namespace twinex {
namespace {

// The message as one line: each line break becomes a space.
std::string without_line_ends(std::string_view message) {
  std::string line;
  // Only the pair CR LF counts as a line break, and one at the very end is dropped: "a\r\nb\r\n"
  // becomes "a b". A lone CR or LF is kept here and escaped later by json_string.
  for (std::size_t k = 0; k < message.size(); ++k) {
    if (message[k] == '\r' && k + 1 < message.size() && message[k + 1] == '\n') {
      ++k;
      if (k + 1 < message.size()) line.push_back(' ');
    } else {
      line.push_back(message[k]);
    }
  }
  return line;
}

// Every method only appends to `text`, so a caller may add pieces of its own between two calls.
class JsonWriter {
 public:
  std::string text;

  void member(const WadCatalogue& catalogue, uint32_t global) {
    const uint32_t wad = catalogue.wad_of(global);
    const ArchiveRecord& record = catalogue.archive(wad);
    // Global numbers run on through the archives, so the archive's first one is taken off: with
    // first_texture 100, global 103 gives index 3 and is shown as entry 4.
    const uint32_t index = global - record.first_texture;
    text += "{\"archive\": " + std::to_string(wad) + ", \"entry\": " + std::to_string(index + 1) +
            ", \"name\": " + json_string(record.texture_name[index].view()) +
            ", \"width\": " + std::to_string(record.location[index].width) +
            ", \"height\": " + std::to_string(record.location[index].height) + "}";
  }

  void members(const WadCatalogue& catalogue, const std::vector<uint32_t>& globals) {
    text += "[";
    for (std::size_t k = 0; k < globals.size(); ++k) {
      // The comma goes before each item but the first, which leaves none after the last; JSON does
      // not allow a trailing one.
      text += k == 0 ? "\n        " : ",\n        ";
      member(catalogue, globals[k]);
    }
    text += "\n      ]";
  }

  void texture_sets(const WadCatalogue& catalogue, std::string_view key,
                    const std::vector<TextureSet>& sets) {
    text += "  \"" + std::string(key) + "\": [";
    for (std::size_t k = 0; k < sets.size(); ++k) {
      const TextureSet& set = sets[k];
      uint64_t wasted = 0;
      // The first member is not counted as waste: three members of 100 bytes each give 200. The
      // cast keeps each size an unsigned 32-bit amount before it is added to the 64-bit sum.
      for (std::size_t m = 1; m < set.members.size(); ++m) {
        const uint32_t wad = catalogue.wad_of(set.members[m]);
        const ArchiveRecord& record = catalogue.archive(wad);
        wasted += static_cast<uint32_t>(
            record.location[set.members[m] - record.first_texture].disk_size);
      }
      text += k == 0 ? "\n    " : ",\n    ";
      text += "{\n      \"members\": ";
      members(catalogue, set.members);
      text += ",\n      \"wasted_bytes\": " + std::to_string(wasted) + "\n    }";
    }
    // An empty list closes on the line it was opened on. The comma can always follow, because the
    // warnings and the summary come after in every document.
    text += sets.empty() ? "],\n" : "\n  ],\n";
  }
};

// Relies on the exact shape of the text from status_text: six characters ahead of the words, so a
// single-digit n, and two after them. A text shorter than eight characters would break the calls
// below.
std::string_view status_words(uint8_t status) {
  std::string_view line = status_text(status);
  // ": (n) " before the words, the line break after them.
  line.remove_prefix(6);
  line.remove_suffix(2);
  return line;
}

}  // namespace

std::string json_string(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : bytes) {
    // Plain char may be signed, so without this cast bytes from 128 up could compare as negative
    // and give wrong indexes into kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      quoted += "\\u00";
      quoted.push_back(kHex[byte >> 4]);
      quoted.push_back(kHex[byte & 15]);
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

void write_json_report(RunContext& run, bool ended_early) {
  const WadCatalogue& catalogue = run.catalogue;
  const RunOptions& options = run.options;
  const RunTotals& totals = run.totals;
  JsonWriter json;
  std::string& out = json.text;
  out += "{\n  \"archives\": [";
  // Archives are numbered from 1, and the "archive" field of each set member refers to the
  // "number" written here.
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    out += wad == 1 ? "\n    " : ",\n    ";
    out += "{\"number\": " + std::to_string(wad) + ", \"name\": " + json_string(record.open_path) +
           ", \"shown_name\": " + json_string(record.file_name) +
           ", \"textures\": " + std::to_string(record.texture_count) +
           ", \"file_size\": " + std::to_string(record.file_size) + "}";
  }
  out += catalogue.wad_count() == 0 ? "],\n" : "\n  ],\n";

  const FindingSets& findings = run.findings;
  json.texture_sets(catalogue, "identical", findings.identical);
  if (options.pixel_compare) json.texture_sets(catalogue, "same_pixels", findings.same_pixels);
  if (options.name_check) {
    out += "  \"name_clashes\": [";
    for (std::size_t k = 0; k < findings.name_clashes.size(); ++k) {
      const NameClash& clash = findings.name_clashes[k];
      // The clash is shown under its first member's spelling, which may differ in case from the
      // others when names are compared folded. `members` must not be empty.
      const uint32_t first = clash.members.front();
      const ArchiveRecord& record = catalogue.archive(catalogue.wad_of(first));
      out += k == 0 ? "\n    " : ",\n    ";
      out += "{\n      \"name\": " +
             json_string(record.texture_name[first - record.first_texture].view()) +
             ",\n      \"same\": " + (clash.same ? "true" : "false") + ",\n      \"winner\": ";
      json.member(catalogue, clash.winner);
      out += ",\n      \"members\": ";
      json.members(catalogue, clash.members);
      out += "\n    }";
    }
    out += findings.name_clashes.empty() ? "],\n" : "\n  ],\n";
  }
  if (!options.status_wad.empty()) {
    out += "  \"status\": [";
    // The statuses belong to the textures of archive 1, in order. Without any archive the pointer
    // stays null and the loop writes nothing.
    const ArchiveRecord* status_archive = catalogue.wad_count() > 0 ? &catalogue.archive(1) : nullptr;
    for (uint32_t j = 0; j < run.status_reported && status_archive != nullptr; ++j) {
      const uint8_t status = run.status_bytes[j];
      out += j == 0 ? "\n    " : ",\n    ";
      out += "{\"entry\": " + std::to_string(j + 1) +
             ", \"name\": " + json_string(status_archive->texture_name[j].view()) +
             ", \"status\": " + std::to_string(status) +
             ", \"text\": " + json_string(status_words(status)) + "}";
    }
    out += run.status_reported == 0 ? "],\n" : "\n  ],\n";
  }
  out += "  \"warnings\": [";
  for (std::size_t k = 0; k < run.warnings.size(); ++k) {
    out += k == 0 ? "\n    " : ",\n    ";
    out += json_string(without_line_ends(run.warnings[k]));
  }
  out += run.warnings.empty() ? "],\n" : "\n  ],\n";

  // `last` leaves out the comma and must be set on the final counter only; a counter added after
  // "candidates" has to take it over.
  auto counter = [&](std::string_view key, uint64_t value, bool last = false) {
    out += "    \"" + std::string(key) + "\": " + std::to_string(value) + (last ? "\n" : ",\n");
  };
  out += "  \"summary\": {\n";
  counter("files_processed", totals.files_processed);
  counter("total_file_size", totals.total_file_size);
  counter("total_entries", totals.total_entries);
  counter("errors_found", totals.errors_found);
  counter("identical_count", totals.identical_count);
  counter("duplicate_bytes", totals.duplicate_bytes);
  counter("wasted_bytes_estimate", wasted_bytes_estimate(totals.duplicate_bytes));
  counter("pixel_similar_count", totals.pixel_similar_count);
  counter("identical_name_count", totals.identical_name_count);
  counter("candidates", run.candidates.pairs.size(), true);
  // No line end yet: the comma before "error" must be able to follow the brace directly.
  out += "  }";
  if (ended_early) out += ",\n  \"error\": " + json_string(without_line_ends(run.error_message));
  out += "\n}\n";

  // Silence is lifted just before the write, so that a console silenced during the run still puts
  // the document out.
  run.console.set_silent(false);
  run.console.write(out);
}

}  // namespace twinex
