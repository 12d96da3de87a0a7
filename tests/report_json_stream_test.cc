// The JSON document written block by block: a catalogue made in memory and
// sets handed to the stream as the search hands them over, enough of them
// that they are written in several parts on several threads. The blocks
// joined must be one document with every set in the order received, each
// member's numbers and names, and the archives' kinds where asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/console.h"
#include "console/diagnostics.h"
#include "console/standard_error.h"
#include "report/json_report.h"

namespace twinex {
namespace {

using nlohmann::json;

// Archives of `textures` textures each, named "t<global>"; texture k of an
// archive has width 16 + k % 3 and disk size 100 + k, and the second
// archive numbers its entries from 10 on, every other one (passed-over
// entries between them).
WadCatalogue make_catalogue(uint32_t archives, uint32_t textures) {
  WadCatalogue catalogue;
  for (uint32_t a = 0; a < archives; ++a) {
    ArchiveRecord& record = catalogue.add_archive(textures);
    record.file_name = "archive" + std::to_string(a + 1) + ".wad";
    record.open_path = record.file_name;
    record.kind = a == 2 ? ArchiveKind::kBsp30 : ArchiveKind::kWad2;
    record.entry_count = a == 1 ? 10 + 2 * textures : textures;
    if (a == 3) {
      record.container = "game.pak";
      record.member = "maps/e1m1.bsp";
    }
    record.texture_name = std::make_unique<TextureName[]>(textures);
    record.location = std::make_unique<TextureLocation[]>(textures);
    if (a == 1) record.entry_number = std::make_unique<uint32_t[]>(textures);
    for (uint32_t k = 0; k < textures; ++k) {
      record.texture_name[k].assign("t" + std::to_string(record.first_texture + k));
      record.location[k].width = static_cast<int32_t>(16 + k % 3);
      record.location[k].height = 16;
      record.location[k].disk_size = static_cast<int32_t>(100 + k);
      if (a == 1) record.entry_number[k] = 10 + 2 * k;
    }
  }
  return catalogue;
}

struct Written {
  std::string document;
  std::size_t blocks = 0;
};

struct StreamRun {
  WadCatalogue catalogue;
  ReportSections sections;
  std::vector<TextureSet> identical;
  std::vector<TextureSet> same_pixels;
  std::vector<NameClash> clashes;
  FindingSets* keep = nullptr;

  Written write() {
    Written written;
    std::string capture;
    StandardError errors(ErrorTarget{-1, &capture});
    Console console(OutputTarget{-1, &capture});
    Diagnostics diagnostics(console, errors);
    JsonReportStream stream(catalogue, sections,
                            [&](std::string_view bytes) {
                              written.document.append(bytes);
                              ++written.blocks;
                            },
                            keep);
    for (const TextureSet& set : identical) stream.identical_set(set);
    for (const TextureSet& set : same_pixels) stream.same_pixels_set(set);
    for (const NameClash& clash : clashes) stream.name_clash(clash);
    StatusReport status;
    stream.finish(nullptr, status, ReportFigures{}, diagnostics, false);
    return written;
  }
};

// Sets of two or three textures, every one from `from` on, by first member.
std::vector<TextureSet> pairs_and_triples(uint32_t from, uint32_t count) {
  std::vector<TextureSet> sets;
  uint32_t next = from;
  for (uint32_t k = 0; k < count; ++k) {
    TextureSet& set = sets.emplace_back();
    const uint32_t size = k % 5 == 0 ? 3 : 2;
    for (uint32_t m = 0; m < size; ++m) set.members.push_back(next++);
  }
  return sets;
}

std::vector<std::vector<uint32_t>> members_of(const std::vector<TextureSet>& sets) {
  std::vector<std::vector<uint32_t>> all;
  for (const TextureSet& set : sets) all.push_back(set.members);
  return all;
}

// The members of the document's list `key` as global numbers, from their
// archive and name (names are "t<global>").
std::vector<std::vector<uint32_t>> members_of(const json& doc, const std::string& key) {
  std::vector<std::vector<uint32_t>> all;
  for (const json& set : doc.at(key)) {
    std::vector<uint32_t>& members = all.emplace_back();
    for (const json& member : set.at("members")) {
      members.push_back(static_cast<uint32_t>(std::stoul(member.at("name").get<std::string>().substr(1))));
    }
  }
  return all;
}

TEST(JsonReportStream, ManySetsAreOneDocumentInTheirOrder) {
  StreamRun run;
  run.catalogue = make_catalogue(6, 20000);
  run.sections.same_pixels = true;
  // More sets than one part holds, across archive boundaries.
  run.identical = pairs_and_triples(5, 40000);
  run.same_pixels = pairs_and_triples(100003, 3);
  const Written written = run.write();
  ASSERT_EQ(written.document.back(), '\n');
  EXPECT_GT(written.blocks, 10u);
  const json doc = json::parse(written.document);

  EXPECT_EQ(members_of(doc, "identical"), members_of(run.identical));
  EXPECT_EQ(members_of(doc, "same_pixels"), members_of(run.same_pixels));
  EXPECT_FALSE(doc.contains("name_clashes"));

  // Wasted bytes: every member's disk size but the first's, summed in the
  // summary over the identical sets alone.
  uint64_t total = 0;
  for (std::size_t s = 0; s < run.identical.size(); ++s) {
    uint64_t wasted = 0;
    for (std::size_t m = 1; m < run.identical[s].members.size(); ++m) {
      wasted += 100 + run.identical[s].members[m] % 20000;
    }
    ASSERT_EQ(doc.at("identical")[s].at("wasted_bytes").get<uint64_t>(), wasted) << s;
    total += wasted;
  }
  EXPECT_EQ(doc.at("summary").at("wasted_bytes").get<uint64_t>(), total);

  // Members name their archive and their number in it.
  for (const json& set : doc.at("identical")) {
    for (const json& member : set.at("members")) {
      const uint32_t global =
          static_cast<uint32_t>(std::stoul(member.at("name").get<std::string>().substr(1)));
      const uint32_t index = global % 20000;
      ASSERT_EQ(member.at("archive").get<uint32_t>(), global / 20000 + 1);
      ASSERT_EQ(member.at("entry").get<uint32_t>(), global / 20000 == 1 ? 10 + 2 * index : index + 1);
      ASSERT_EQ(member.at("width").get<uint32_t>(), 16 + index % 3);
    }
  }
  // Without --all-formats the archives carry no kinds.
  for (const json& archive : doc.at("archives")) {
    EXPECT_FALSE(archive.contains("kind"));
    EXPECT_FALSE(archive.contains("entries"));
    EXPECT_FALSE(archive.contains("container"));
  }
}

TEST(JsonReportStream, ListsNotReachedAreWrittenEmpty) {
  struct Case {
    std::string label;
    bool identical;
    bool same_pixels;
    bool clashes;
  };
  const Case cases[] = {
      {"no set at all", false, false, false},
      {"only identical sets", true, false, false},
      {"only same-pixels sets", false, true, false},
      {"only a name clash", false, false, true},
      {"every kind", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StreamRun run;
    run.catalogue = make_catalogue(2, 10);
    run.sections.same_pixels = true;
    run.sections.name_clashes = true;
    if (c.identical) run.identical = pairs_and_triples(0, 2);
    if (c.same_pixels) run.same_pixels = pairs_and_triples(10, 1);
    if (c.clashes) run.clashes.push_back({{3, 13}, false, 13});
    FindingSets kept;
    run.keep = &kept;
    const Written written = run.write();
    const json doc = json::parse(written.document);
    EXPECT_EQ(doc.at("identical").size(), run.identical.size());
    EXPECT_EQ(doc.at("same_pixels").size(), run.same_pixels.size());
    ASSERT_EQ(doc.at("name_clashes").size(), run.clashes.size());
    if (c.clashes) {
      const json& clash = doc.at("name_clashes")[0];
      EXPECT_EQ(clash.at("name"), "t3");
      EXPECT_EQ(clash.at("winner").at("name"), "t13");
      // Archive 2 numbers its entries from 10 on, every other: its fourth is 16.
      EXPECT_EQ(clash.at("winner").at("entry"), 16);
      EXPECT_EQ(clash.at("same"), false);
    }
    // An empty list is written "[]" on the key's line.
    for (const char* key : {"identical", "same_pixels", "name_clashes"}) {
      if (doc.at(key).empty()) {
        EXPECT_NE(written.document.find(std::string("  \"") + key + "\": [],\n"), std::string::npos);
      }
    }
    // What was kept is what was written.
    EXPECT_EQ(members_of(kept.identical), members_of(run.identical));
    EXPECT_EQ(members_of(kept.same_pixels), members_of(run.same_pixels));
    EXPECT_EQ(kept.name_clashes.size(), run.clashes.size());
  }
}

TEST(JsonReportStream, KindsAndContainersOfArchives) {
  StreamRun run;
  run.catalogue = make_catalogue(4, 3);
  run.sections.archive_kinds = true;
  const json doc = json::parse(run.write().document);
  const json& archives = doc.at("archives");
  ASSERT_EQ(archives.size(), 4u);
  EXPECT_EQ(archives[0].at("kind"), "wad2");
  EXPECT_EQ(archives[0].at("entries"), 3);
  EXPECT_EQ(archives[1].at("entries"), 16);
  EXPECT_EQ(archives[2].at("kind"), "bsp30");
  EXPECT_FALSE(archives[2].contains("container"));
  EXPECT_EQ(archives[3].at("container"), "game.pak");
  EXPECT_EQ(archives[3].at("member"), "maps/e1m1.bsp");
  EXPECT_EQ(archives[3].at("textures"), 3);
}

}  // namespace
}  // namespace twinex
