#include "report/json_report.h"

namespace twinex {
namespace {

class JsonWriter {
 public:
  std::string text;

  void member(const WadCatalogue& catalogue, uint32_t global) {
    const TextureRef texture = catalogue.ref_of(global);
    const TextureLocation& location = catalogue.location(texture);
    text += "{\"archive\": " + std::to_string(texture.wad) +
            ", \"entry\": " + std::to_string(texture.index + 1) +
            ", \"name\": " + json_string(catalogue.name(texture).view()) +
            ", \"width\": " + std::to_string(location.width) +
            ", \"height\": " + std::to_string(location.height) + "}";
  }

  void members(const WadCatalogue& catalogue, const std::vector<uint32_t>& globals) {
    text += "[";
    for (std::size_t k = 0; k < globals.size(); ++k) {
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
      const uint64_t wasted = set_wasted_bytes(catalogue, set);
      text += k == 0 ? "\n    " : ",\n    ";
      text += "{\n      \"members\": ";
      members(catalogue, set.members);
      text += ",\n      \"wasted_bytes\": " + std::to_string(wasted) + "\n    }";
    }
    text += sets.empty() ? "],\n" : "\n  ],\n";
  }
};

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

std::string json_report(const WadCatalogue& catalogue, const ReportSections& sections,
                        const FindingSets& findings, const NearFindings* near,
                        const StatusReport& status,
                        const ReportFigures& figures, const Diagnostics& diagnostics,
                        bool ended_early, const MergeSummary* merge) {
  JsonWriter json;
  std::string& out = json.text;
  out += "{\n  \"archives\": [";
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    out += wad == 1 ? "\n    " : ",\n    ";
    out += "{\"number\": " + std::to_string(wad) + ", \"name\": " + json_string(record.open_path) +
           ", \"shown_name\": " + json_string(record.file_name) +
           ", \"textures\": " + std::to_string(record.texture_count) +
           ", \"file_size\": " + std::to_string(record.file_size) + "}";
  }
  out += catalogue.wad_count() == 0 ? "],\n" : "\n  ],\n";

  json.texture_sets(catalogue, "identical", findings.identical);
  if (sections.same_pixels) json.texture_sets(catalogue, "same_pixels", findings.same_pixels);
  if (sections.name_clashes) {
    out += "  \"name_clashes\": [";
    for (std::size_t k = 0; k < findings.name_clashes.size(); ++k) {
      const NameClash& clash = findings.name_clashes[k];
      const TextureRef first = catalogue.ref_of(clash.members.front());
      out += k == 0 ? "\n    " : ",\n    ";
      out += "{\n      \"name\": " + json_string(catalogue.name(first).view()) +
             ",\n      \"same\": " + (clash.same ? "true" : "false") + ",\n      \"winner\": ";
      json.member(catalogue, clash.winner);
      out += ",\n      \"members\": ";
      json.members(catalogue, clash.members);
      out += "\n    }";
    }
    out += findings.name_clashes.empty() ? "],\n" : "\n  ],\n";
  }
  if (near != nullptr) {
    out += "  \"looks_alike\": [";
    for (std::size_t k = 0; k < near->groups.size(); ++k) {
      const NearGroup& group = near->groups[k];
      out += k == 0 ? "\n    " : ",\n    ";
      out += "{\n      \"leader\": ";
      json.member(catalogue, catalogue.global_of(group.members.front().texture));
      out += ",\n      \"members\": [";
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        const NearMember& member = group.members[m];
        out += m == 0 ? "\n        " : ",\n        ";
        json.member(catalogue, catalogue.global_of(member.texture));
        // The member's own figures join its record before the closing brace.
        out.pop_back();
        out += ", \"distance\": " + std::to_string(member.distance) +
               ", \"colours_differ\": " + (member.colours_differ ? "true" : "false") +
               ", \"kind\": \"" + std::string(look_alike_kind_name(member.kind)) + "\"}";
      }
      out += "\n      ]\n    }";
    }
    out += near->groups.empty() ? "],\n" : "\n  ],\n";
  }
  if (sections.status) {
    out += "  \"status\": [";
    const ArchiveRecord* status_archive = catalogue.wad_count() > 0 ? &catalogue.archive(1) : nullptr;
    for (uint32_t j = 0; j < status.reported && status_archive != nullptr; ++j) {
      const uint8_t bits = status.status_bytes[j];
      out += j == 0 ? "\n    " : ",\n    ";
      out += "{\"entry\": " + std::to_string(j + 1) +
             ", \"name\": " + json_string(status_archive->texture_name[j].view()) +
             ", \"status\": " + std::to_string(bits) +
             ", \"text\": " + json_string(status_words(bits)) + "}";
    }
    out += status.reported == 0 ? "],\n" : "\n  ],\n";
  }
  out += "  \"warnings\": [";
  const std::vector<std::string>& warnings = diagnostics.warnings;
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    out += k == 0 ? "\n    " : ",\n    ";
    out += json_string(message_as_one_line(warnings[k]));
  }
  out += warnings.empty() ? "],\n" : "\n  ],\n";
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
  uint64_t wasted = 0;
  for (const TextureSet& set : findings.identical) wasted += set_wasted_bytes(catalogue, set);
  counter("wasted_bytes", wasted);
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
  return out;
}

}  // namespace twinex
