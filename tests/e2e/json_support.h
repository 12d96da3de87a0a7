// Shared by the tests of the JSON report: reading the document back with a
// real JSON parser, names back to their bytes, members as (archive, entry)
// references, and the counters of the text report's summary.
#ifndef TWINEX_TESTS_E2E_JSON_SUPPORT_H_
#define TWINEX_TESTS_E2E_JSON_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/reference_search.h"
#include "support/test_helpers.h"

namespace twinex::testing::json_report {

using nlohmann::json;

// The bytes of a name as the report wrote them: each code point (all below
// 256) back to one byte.
inline std::string latin1(const std::string& utf8) {
  std::string bytes;
  for (std::size_t k = 0; k < utf8.size(); ++k) {
    const auto lead = static_cast<unsigned char>(utf8[k]);
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
    } else if ((lead & 0xE0) == 0xC0 && k + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++k]);
      const unsigned code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
      bytes.push_back(static_cast<char>(code));
    } else {
      ADD_FAILURE() << "code point above 255 in a name";
      bytes.push_back('?');
    }
  }
  return bytes;
}

// The whole standard output parsed as one document. The output must be that
// document alone, with LF line ends, ending in a line end.
inline json parse_document(const std::string& output) {
  EXPECT_EQ(output.find('\r'), std::string::npos) << "CR in the JSON report";
  EXPECT_FALSE(output.empty());
  if (!output.empty()) {
    EXPECT_EQ(output.back(), '\n');
  }
  // parse() refuses anything but one value with white space around it.
  json document = json::parse(output, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << "not one JSON document:\n" << output;
  EXPECT_TRUE(document.is_object());
  return document;
}

// A texture as (archive number, entry number), both from 1.
using Ref = std::pair<int, int>;

inline Ref ref_of(const json& member) {
  return {member.at("archive").get<int>(), member.at("entry").get<int>()};
}

inline std::vector<Ref> refs_of(const json& members) {
  std::vector<Ref> refs;
  for (const json& member : members) refs.push_back(ref_of(member));
  return refs;
}

// The member lists of a list of sets (or name clashes), in report order.
inline std::vector<std::vector<Ref>> set_refs(const json& sets) {
  std::vector<std::vector<Ref>> all;
  for (const json& set : sets) all.push_back(refs_of(set.at("members")));
  return all;
}

// The figures of the text report that the JSON summary repeats.
struct TextCounters {
  std::map<std::string, uint64_t> values;
};

inline uint64_t number_after(const std::string& line, std::size_t start) {
  return std::stoull(line.substr(start));
}

// Reads the summary's figures, the candidate count and the identical-names
// count of a text report.
inline TextCounters text_counters(const std::string& output) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {" Number of pixel-similar textures:", "pixel_similar_count"},
      {" Number of identical textures:    ", "identical_count"},
      {" Wasted bytes (estimately)       :", "wasted_bytes_estimate"},
      {"  Files processed : ", "files_processed"},
      {"  Total File size : ", "total_file_size"},
      {"  Total Entries   : ", "total_entries"},
      {"  Errors found    : ", "errors_found"},
      {"Number of similar textures to be checked:", "candidates"},
      {"Number of identical texture names: ", "identical_name_count"},
  };
  TextCounters counters;
  // Lines shown only when above 0.
  counters.values["pixel_similar_count"] = 0;
  counters.values["errors_found"] = 0;
  counters.values["identical_name_count"] = 0;
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find("\r\n", begin);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(begin, end - begin);
    for (const auto& [label, key] : kLabels) {
      const std::string prefix(label);
      if (line.compare(0, prefix.size(), prefix) == 0) {
        counters.values[key] = number_after(line, prefix.size());
      }
    }
    begin = end + 2;
  }
  return counters;
}

// Every figure of the text report equals the one of the JSON summary.
inline void expect_same_counters(const std::string& text_output, const json& document) {
  const json& summary = document.at("summary");
  for (const auto& [key, value] : text_counters(text_output).values) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(summary.contains(key));
    EXPECT_EQ(summary.at(key).get<uint64_t>(), value);
  }
}

}  // namespace twinex::testing::json_report

#endif  // TWINEX_TESTS_E2E_JSON_SUPPORT_H_
