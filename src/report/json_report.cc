#include "report/json_report.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <utility>

namespace twinex {

void append_json_string(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Most names need no escape: appended whole.
  const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  });
  if (plain) {
    out.append(bytes);
    out.push_back('"');
    return;
  }
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string json_string(std::string_view bytes) {
  std::string quoted;
  append_json_string(quoted, bytes);
  return quoted;
}

namespace {

// Text made beyond this size is handed to the output.
constexpr std::size_t kBlockSize = 1 << 16;

// Sets are written in parts of this many, each part by up to
// kWriteThreads threads, a run of at least kSetsPerThread sets each.
constexpr std::size_t kSetsPerWrite = 16384;
constexpr std::size_t kSetsPerThread = 1024;
constexpr std::size_t kWriteThreads = 8;

// Appends `value` in decimal.
void append_number(std::string& out, int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_member(std::string& out, const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                   uint32_t global) {
  const TextureRef texture = ref_of(global);
  const TextureLocation& location = catalogue.location(texture);
  // Written in place: a set's members are most of the document.
  out += "{\"archive\": ";
  append_number(out, texture.wad);
  out += ", \"entry\": ";
  append_number(out, catalogue.entry_number(texture));
  out += ", \"name\": ";
  append_json_string(out, catalogue.name(texture).view());
  out += ", \"width\": ";
  append_number(out, location.width);
  out += ", \"height\": ";
  append_number(out, location.height);
  out += "}";
}

void append_members(std::string& out, const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                    const std::vector<uint32_t>& globals) {
  out += "[";
  for (std::size_t k = 0; k < globals.size(); ++k) {
    out += k == 0 ? "\n        " : ",\n        ";
    append_member(out, catalogue, ref_of, globals[k]);
  }
  out += "\n      ]";
}

std::string_view status_words(uint8_t status) {
  std::string_view line = status_text(status);
  // ": (n) " before the words, the line break after them.
  line.remove_prefix(6);
  line.remove_suffix(2);
  return line;
}

}  // namespace

JsonReportStream::JsonReportStream(const WadCatalogue& catalogue, const ReportSections& sections,
                                   JsonOutput output, FindingSets* keep)
    : catalogue_(catalogue),
      sections_(sections),
      output_(std::move(output)),
      keep_(keep),
      ref_of_(catalogue) {}

void JsonReportStream::write_block_if_full() {
  if (text_.size() < kBlockSize) return;
  output_(text_);
  text_.clear();
}

void JsonReportStream::open_list(std::string_view key) {
  text_ += "  \"";
  text_ += key;
  text_ += "\": [";
  list_open_ = true;
  items_ = 0;
}

void JsonReportStream::close_list() {
  if (!list_open_) return;
  text_ += items_ == 0 ? "],\n" : "\n  ],\n";
  list_open_ = false;
}

void JsonReportStream::next_item() {
  text_ += items_ == 0 ? "\n    " : ",\n    ";
  ++items_;
}

void JsonReportStream::move_to(Part part) {
  if (part_ == Part::kNotStarted) {
    text_ += "{\n";
    open_list("archives");
    for (uint32_t wad = 1; wad <= catalogue_.wad_count(); ++wad) {
      const ArchiveRecord& record = catalogue_.archive(wad);
      next_item();
      text_ += "{\"number\": " + std::to_string(wad) + ", \"name\": " +
               json_string(record.open_path) + ", \"shown_name\": " +
               json_string(record.file_name) + ", \"textures\": " +
               std::to_string(record.texture_count) +
               ", \"file_size\": " + std::to_string(record.file_size);
      if (sections_.archive_kinds) {
        text_ += ", \"kind\": \"" + std::string(kind_name(record.kind)) +
                 "\", \"entries\": " + std::to_string(record.entry_count);
        if (!record.container.empty()) {
          text_ += ", \"container\": " + json_string(record.container) +
                   ", \"member\": " + json_string(record.member);
        }
      }
      text_ += "}";
      write_block_if_full();
    }
    close_list();
    open_list("identical");
    part_ = Part::kIdentical;
  }
  while (part_ < part) {
    write_waiting_sets();
    close_list();
    part_ = static_cast<Part>(static_cast<int>(part_) + 1);
    if (part_ == Part::kSamePixels && sections_.same_pixels) open_list("same_pixels");
    if (part_ == Part::kNameClashes && sections_.name_clashes) open_list("name_clashes");
  }
}

void JsonReportStream::member(uint32_t global) {
  append_member(text_, catalogue_, ref_of_, global);
}

void JsonReportStream::members(const std::vector<uint32_t>& globals) {
  append_members(text_, catalogue_, ref_of_, globals);
}

void JsonReportStream::write_waiting_sets() {
  const std::size_t count = waiting_.size();
  if (count == 0) return;
  // Each thread writes the text of a run of the sets; the runs are handed
  // to the output in order.
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      {kWriteThreads, std::max(1u, std::thread::hardware_concurrency()),
       (count + kSetsPerThread - 1) / kSetsPerThread}));
  std::vector<std::string> texts(threads);
  std::vector<uint64_t> wasted(threads, 0);
  std::vector<std::exception_ptr> failures(threads);
  auto work = [&](unsigned part) {
    try {
      std::string& out = texts[part];
      for (std::size_t k = count * part / threads; k < count * (part + 1) / threads; ++k) {
        const TextureSet& set = waiting_[k];
        const uint64_t set_wasted = set_wasted_bytes(catalogue_, ref_of_, set);
        wasted[part] += set_wasted;
        out += items_ + k == 0 ? "\n    " : ",\n    ";
        out += "{\n      \"members\": ";
        append_members(out, catalogue_, ref_of_, set.members);
        out += ",\n      \"wasted_bytes\": ";
        out += std::to_string(set_wasted);
        out += "\n    }";
      }
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned part = 1; part < threads; ++part) helpers.emplace_back(work, part);
  work(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (part_ == Part::kIdentical) {
    for (const uint64_t part_wasted : wasted) wasted_ += part_wasted;
  }
  items_ += count;
  waiting_.clear();
  output_(text_);
  text_.clear();
  for (const std::string& text : texts) output_(text);
}

void JsonReportStream::identical_set(const TextureSet& set) {
  if (keep_ != nullptr) keep_->identical.push_back(set);
  move_to(Part::kIdentical);
  waiting_.push_back(set);
  if (waiting_.size() >= kSetsPerWrite) write_waiting_sets();
}

void JsonReportStream::same_pixels_set(const TextureSet& set) {
  if (keep_ != nullptr) keep_->same_pixels.push_back(set);
  if (!sections_.same_pixels) return;
  move_to(Part::kSamePixels);
  waiting_.push_back(set);
  if (waiting_.size() >= kSetsPerWrite) write_waiting_sets();
}

void JsonReportStream::name_clash(const NameClash& clash) {
  if (keep_ != nullptr) keep_->name_clashes.push_back(clash);
  if (!sections_.name_clashes) return;
  move_to(Part::kNameClashes);
  const TextureRef first = catalogue_.ref_of(clash.members.front());
  next_item();
  text_ += "{\n      \"name\": " + json_string(catalogue_.name(first).view()) +
           ",\n      \"same\": " + (clash.same ? "true" : "false") + ",\n      \"winner\": ";
  member(clash.winner);
  text_ += ",\n      \"members\": ";
  members(clash.members);
  text_ += "\n    }";
  write_block_if_full();
}

void JsonReportStream::finish(const NearFindings* near, const StatusReport& status,
                              const ReportFigures& figures, const Diagnostics& diagnostics,
                              bool ended_early) {
  move_to(Part::kAfterSets);
  std::string& out = text_;
  if (near != nullptr) {
    open_list("looks_alike");
    for (const NearGroup& group : near->groups) {
      next_item();
      out += "{\n      \"leader\": ";
      member(catalogue_.global_of(group.members.front().texture));
      out += ",\n      \"members\": [";
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        const NearMember& near_member = group.members[m];
        out += m == 0 ? "\n        " : ",\n        ";
        member(catalogue_.global_of(near_member.texture));
        // The member's own figures join its record before the closing brace.
        out.pop_back();
        out += ", \"distance\": " + std::to_string(near_member.distance) +
               ", \"colours_differ\": " + (near_member.colours_differ ? "true" : "false") +
               ", \"kind\": \"" + std::string(look_alike_kind_name(near_member.kind)) + "\"}";
      }
      out += "\n      ]\n    }";
      write_block_if_full();
    }
    close_list();
  }
  if (sections_.status) {
    open_list("status");
    if (catalogue_.wad_count() > 0) {
      const ArchiveRecord& status_archive = catalogue_.archive(1);
      for (uint32_t j = 0; j < status.reported; ++j) {
        const uint8_t bits = status.status_bytes[j];
        next_item();
        out += "{\"entry\": " + std::to_string(catalogue_.entry_number({1, j})) +
               ", \"name\": " + json_string(status_archive.texture_name[j].view()) +
               ", \"status\": " + std::to_string(bits) +
               ", \"text\": " + json_string(status_words(bits)) + "}";
        write_block_if_full();
      }
    }
    close_list();
  }
  open_list("warnings");
  for (const std::string& warning : diagnostics.warnings) {
    next_item();
    out += json_string(message_as_one_line(warning));
    write_block_if_full();
  }
  close_list();

  auto counter = [&](std::string_view key, uint64_t value, bool last = false) {
    out += "    \"" + std::string(key) + "\": " + std::to_string(value) + (last ? "\n" : ",\n");
  };
  out += "  \"summary\": {\n";
  counter("files_processed", figures.files_processed);
  counter("total_file_size", figures.total_file_size);
  counter("total_entries", figures.total_entries);
  counter("errors_found", figures.errors_found);
  counter("identical_count", figures.identical_count);
  counter("duplicate_bytes", figures.duplicate_bytes);
  counter("wasted_bytes_estimate", figures.wasted_bytes_estimate);
  counter("wasted_bytes", wasted_);
  counter("pixel_similar_count", figures.pixel_similar_count);
  counter("identical_name_count", figures.identical_name_count);
  if (near != nullptr) {
    counter("look_alike_groups", near->groups.size());
    counter("look_alike_members", near->members);
  }
  counter("candidates", figures.candidates, true);
  out += "  }";
  if (ended_early) {
    out += ",\n  \"error\": " + json_string(message_as_one_line(diagnostics.error_message));
    if (!diagnostics.error_archive.empty()) {
      out += ",\n  \"error_archive\": " + json_string(diagnostics.error_archive);
    }
  }
  out += "\n}\n";
  output_(text_);
  text_.clear();
}

}  // namespace twinex
