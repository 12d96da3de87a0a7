/*
 * Builds the JSON document in a text buffer and hands it to the output block by block. Identical
 * and same-pixels sets first wait as member numbers in two vectors, are formatted in parts on the
 * worker pool and leave in order; the rest is appended on the calling thread. The current part of
 * the document only moves forward, and each step writes the waiting sets and closes the open list.
 * So findings must come in the order identical, same pixels, name clashes, and `finish` comes
 * last.
 */
#include "report/json_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "search/ordered_parts.h"

namespace twinex {

// Two passes: the first looks for a byte that needs an escape, and only if there is one does the
// second write byte by byte. `append_member` repeats the same test for names, so the two must
// change together.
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
    // Unsigned, since a negative char would pass for a control byte and its shifted value would
    // index before kHex.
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

// Sets are written once this many are waiting, in parts of about
// kMembersPerPart members made on up to kWriteThreads threads.
constexpr std::size_t kSetsPerWrite = 16384;
constexpr std::size_t kMembersPerPart = 2048;
constexpr unsigned kWriteThreads = 8;
// Members ahead whose records are fetched while a set is written.
constexpr std::size_t kFetchAhead = 16;

// A count that was asked for is taken as it is; the limit of kWriteThreads holds for the default
// alone. hardware_concurrency may return 0 when it can't tell, hence the lower bound of 1.
unsigned write_threads(unsigned asked) {
  if (asked != 0) return asked;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kWriteThreads);
}

// The text of a part of the waiting sets, and the bytes its sets waste.
struct SetsText {
  std::string text;
  uint64_t wasted = 0;
};

// Appends `value` in decimal.
void append_number(std::string& out, int64_t value) {
  // An int64_t takes at most 19 digits and a sign, so 24 bytes hold any value and `error` needs no
  // look.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Copies `text` to `at` and returns the place after it.
template <std::size_t N>
char* put(char* at, const char (&text)[N]) {
  // N counts the literal's closing NUL, which must not get into the document.
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

// The 24 is not checked against the buffer: the caller must have made the room.
char* put_number(char* at, int64_t value) {
  return std::to_chars(at, at + 24, value).ptr;
}

void append_member(std::string& out, const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                   uint32_t global) {
  const TextureRef texture = ref_of(global);
  const TextureLocation& location = catalogue.location(texture);
  const std::string_view name = catalogue.name(texture).view();
  // Written in place, into room made once: a set's members are most of
  // the document. A name that needs escapes is written by the general
  // writer between the two halves.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  });
  // The text around the name and five numbers of at most 20 digits and a
  // sign each, and the plain name.
  constexpr std::size_t kMostBytes = 64 + 5 * 21 + kTextureNameFieldSize;
  // The fixed text comes to 59 bytes, 56 in the five pieces and 3 for the quotes and the brace, so
  // 64 covers it. Longer keys need this sum done again, as `put` checks no bounds.
  const std::size_t start = out.size();
  out.resize(start + kMostBytes);
  char* at = out.data() + start;
  at = put(at, "{\"archive\": ");
  at = put_number(at, texture.wad);
  at = put(at, ", \"entry\": ");
  at = put_number(at, catalogue.entry_number(texture));
  at = put(at, ", \"name\": ");
  if (plain) {
    *at++ = '"';
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    *at++ = '"';
  } else {
    // Cut back to what is written, so that the escaped name lands right behind it. Appending may
    // move the buffer, so `at` is worked out afresh from the new size.
    out.resize(static_cast<std::size_t>(at - out.data()));
    append_json_string(out, name);
    const std::size_t middle = out.size();
    out.resize(middle + kMostBytes);
    at = out.data() + middle;
  }
  at = put(at, ", \"width\": ");
  at = put_number(at, location.width);
  at = put(at, ", \"height\": ");
  at = put_number(at, location.height);
  *at++ = '}';
  // Drops the room not used. The text now ends in the closing brace, which `finish` takes off
  // again to add figures to a look-alike member.
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void append_members(std::string& out, const WadCatalogue& catalogue, const TextureRefTable& ref_of,
                    std::span<const uint32_t> globals) {
  out += "[";
  for (std::size_t k = 0; k < globals.size(); ++k) {
    out += k == 0 ? "\n        " : ",\n        ";
    append_member(out, catalogue, ref_of, globals[k]);
  }
  out += "\n      ]";
}

// The six characters fit a number of one digit, as in ": (3) ". The line must have at least 8
// characters, since cutting more than a view holds is undefined.
std::string_view status_words(uint8_t status) {
  std::string_view line = status_text(status);
  // ": (n) " before the words, the line break after them.
  line.remove_prefix(6);
  line.remove_suffix(2);
  return line;
}

}  // namespace

// The catalogue is held by reference and `keep` as a bare pointer, so both must outlive the
// stream.
JsonReportStream::JsonReportStream(const WadCatalogue& catalogue, const ReportSections& sections,
                                   JsonOutput output, FindingSets* keep, bool hold,
                                   unsigned threads)
    : catalogue_(catalogue),
      sections_(sections),
      output_(std::move(output)),
      keep_(keep),
      ref_of_(catalogue),
      holding_(hold),
      pool_(write_threads(threads)) {}

// Called between items, so a block ends after a whole item and may be longer than kBlockSize.
void JsonReportStream::write_block_if_full() {
  if (text_.size() < kBlockSize) return;
  output_(text_);
  text_.clear();
}

// The key is written without escaping, so it must be plain. The item count starts again at 0,
// which leaves the comma off the list's first item.
void JsonReportStream::open_list(std::string_view key) {
  text_ += "  \"";
  text_ += key;
  text_ += "\": [";
  list_open_ = true;
  items_ = 0;
}

// Does nothing when no list is open, as after a part whose section is off. The comma after the
// bracket is valid because `finish` always writes the summary object behind the lists.
void JsonReportStream::close_list() {
  if (!list_open_) return;
  text_ += items_ == 0 ? "],\n" : "\n  ],\n";
  list_open_ = false;
}

void JsonReportStream::next_item() {
  text_ += items_ == 0 ? "\n    " : ",\n    ";
  ++items_;
}

// The first call writes the head and the archives, whatever part is asked for. Then the parts are
// passed one at a time, so a list without sets still appears: going from kIdentical straight to
// kNameClashes writes "same_pixels": [] if that section is on. Asking for the current or an
// earlier part changes nothing.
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
    // The waiting sets belong to the list still open, and their wasted bytes are counted by the
    // value of `part_`, so they are written before either changes.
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

// The ends are running totals: sets of 3 and then 2 members give ends 3 and 5. While sets are
// held, their number has no limit here.
void JsonReportStream::take(const std::vector<uint32_t>& members) {
  waiting_members_.insert(waiting_members_.end(), members.begin(), members.end());
  waiting_ends_.push_back(waiting_members_.size());
  if (!holding_ && waiting_ends_.size() >= kSetsPerWrite) write_waiting_sets();
}

void JsonReportStream::write_waiting_sets() {
  const std::size_t count = waiting_ends_.size();
  if (count == 0) return;
  // The parts go to the output directly, not through `text_`, so the head and the list's opening
  // bracket must go out before them.
  output_(text_);
  text_.clear();
  // The parts' text is made on the pool's threads and handed to the output
  // in order, each part as soon as it is made. A part is the sets of about
  // kMembersPerPart members, so that a few large sets spread too.
  std::vector<std::size_t> part_end;  // the set each part ends before
  // `part_begin` counts members, not sets. Sets of 1500, 1000 and 10 members have ends 1500, 2500
  // and 2510: the first part closes after the second set, at 2500 members, and the last set makes
  // a part of its own.
  for (std::size_t k = 0, part_begin = 0; k < count; ++k) {
    if (waiting_ends_[k] - part_begin >= kMembersPerPart || k + 1 == count) {
      part_end.push_back(k + 1);
      part_begin = waiting_ends_[k];
    }
  }
  const std::size_t items_before = items_;
  // The first function runs on several threads: it only reads the stream's state and writes to
  // `made` alone. The running sum and the output are left to the second.
  make_in_order<SetsText>(
      pool_, part_end.size(),
      [&](std::size_t part, SetsText& made) {
        made.text.clear();
        made.wasted = 0;
        const std::size_t first = part == 0 ? 0 : part_end[part - 1];
        const std::size_t last = part_end[part];
        // The members lie all over the catalogue: the records of a member
        // some places ahead are asked for while a set is written.
        const std::size_t members_begin = first == 0 ? 0 : waiting_ends_[first - 1];
        const std::size_t members_end = waiting_ends_[last - 1];
        std::size_t next_fetch = members_begin;
        // `next_fetch` carries on from set to set, so each member is asked for once, and the cap
        // keeps a part from fetching members of the next.
        const auto fetch_to = [&](std::size_t end) {
          for (end = std::min(end, members_end); next_fetch < end; ++next_fetch) {
            const TextureRef ref = ref_of_(waiting_members_[next_fetch]);
            const ArchiveRecord& record = catalogue_.archive(ref.wad);
            __builtin_prefetch(&record.texture_name[ref.index]);
            __builtin_prefetch(&record.location[ref.index]);
            if (record.entry_number) __builtin_prefetch(&record.entry_number[ref.index]);
          }
        };
        for (std::size_t k = first; k < last; ++k) {
          const std::size_t begin = k == 0 ? 0 : waiting_ends_[k - 1];
          fetch_to(waiting_ends_[k] + kFetchAhead);
          const std::span<const uint32_t> set(waiting_members_.data() + begin,
                                              waiting_ends_[k] - begin);
          const uint64_t set_wasted = set_wasted_bytes(catalogue_, ref_of_, set);
          made.wasted += set_wasted;
          std::string& out = made.text;
          // `items_` stands still while the parts are made, so each set can tell from its own
          // number whether it is the list's first.
          out += items_before + k == 0 ? "\n    " : ",\n    ";
          out += "{\n      \"members\": ";
          append_members(out, catalogue_, ref_of_, set);
          out += ",\n      \"wasted_bytes\": ";
          append_number(out, static_cast<int64_t>(set_wasted));
          out += "\n    }";
        }
      },
      [&](std::size_t, const SetsText& made) {
        // Only identical sets count towards the summary's "wasted_bytes"; the sums of same-pixels
        // sets are dropped.
        if (part_ == Part::kIdentical) wasted_ += made.wasted;
        output_(made.text);
      });
  items_ += count;
  // Emptied only now, because the parts read both vectors while they are made.
  waiting_members_.clear();
  waiting_ends_.clear();
}

void JsonReportStream::identical_set(const TextureSet& set) {
  if (keep_ != nullptr) keep_->identical.push_back(set);
  // Held sets wait for the step: the document's head is written with them.
  if (!holding_) move_to(Part::kIdentical);
  take(set.members);
}

// Kept before the section is tested, so `keep_` also receives sets that the document leaves out.
void JsonReportStream::same_pixels_set(const TextureSet& set) {
  if (keep_ != nullptr) keep_->same_pixels.push_back(set);
  if (!sections_.same_pixels) return;
  move_to(Part::kSamePixels);
  take(set.members);
}

// With nothing held the document is not begun, so `started` stays false. Otherwise `move_to`
// writes just the head, as kIdentical is the first part, and the sets need the write of their own.
void JsonReportStream::step_through() {
  if (!holding_) return;
  holding_ = false;
  if (waiting_ends_.empty()) return;
  move_to(Part::kIdentical);
  write_waiting_sets();
}

// Goes straight into `text_`, since `move_to` has already written the waiting sets. The clash must
// have at least one member: the first gives the name shown.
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
                              bool ended_early, const MergeSummary* merge) {
  // From here `holding` returns false, so a caller that needs its answer must ask before. If no
  // set ever came, `move_to` now writes the head and the empty lists.
  step_through();
  move_to(Part::kAfterSets);
  std::string& out = text_;
  if (near != nullptr) {
    open_list("looks_alike");
    for (const NearGroup& group : near->groups) {
      next_item();
      out += "{\n      \"leader\": ";
      // The group's first member is its leader and is listed again among the members; a group must
      // not be empty.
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
    // The statuses belong to the textures of archive 1, by index. Without archives the list is
    // still written, but empty.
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
  if (merge != nullptr) {
    out += "  \"merge\": {\"file\": " + json_string(merge->file) + ", \"kind\": \"" +
           (merge->wad3 ? "wad3" : "wad2") + "\", \"textures\": " +
           std::to_string(merge->textures) + ", \"left_out\": [";
    for (std::size_t k = 0; k < merge->left_out.size(); ++k) {
      if (k != 0) out += ", ";
      out += json_string(merge->left_out[k]);
    }
    out += "]},\n";
  }

  // `last` leaves out the comma, so a new counter goes before "candidates".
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
  // Summed from the sets written, all of which are out by now; the estimate above comes from the
  // figures passed in.
  counter("wasted_bytes", wasted_);
  counter("pixel_similar_count", figures.pixel_similar_count);
  counter("identical_name_count", figures.identical_name_count);
  if (near != nullptr) {
    counter("look_alike_groups", near->groups.size());
    counter("look_alike_members", near->members);
  }
  counter("candidates", figures.candidates, true);
  out += "  }";
  // The summary's brace was left without a comma, so each key added here brings its own in front.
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
