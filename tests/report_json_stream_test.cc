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
#include "support/report_catalogue.h"

namespace twinex {
namespace {

using nlohmann::json;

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
  // Held as beside the second step, which gets through after the
  // identical sets; the blocks written before it.
  bool hold = false;
  std::size_t blocks_before_step = 0;
  unsigned threads = 0;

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
                            keep, hold, threads);
    for (const TextureSet& set : identical) stream.identical_set(set);
    if (hold) {
      blocks_before_step = written.blocks;
      EXPECT_TRUE(stream.holding());
      stream.step_through();
    }
    for (const TextureSet& set : same_pixels) stream.same_pixels_set(set);
    for (const NameClash& clash : clashes) stream.name_clash(clash);
    StatusReport status;
    stream.finish(nullptr, status, ReportFigures{}, diagnostics, false);
    return written;
  }
};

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
  run.catalogue = make_report_catalogue(6, 20000);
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

// Sets held until the step is through: nothing is written before, and the
// document is the one written as the sets came, on any number of threads,
// with sets of every size (parts are cut by members, not by sets).
TEST(JsonReportStream, HeldSetsAreTheSameDocument) {
  const auto make_run = [] {
    StreamRun run;
    run.catalogue = make_report_catalogue(6, 20000);
    run.sections.same_pixels = true;
    run.sections.name_clashes = true;
    run.identical = pairs_and_triples(5, 30000);
    // A few large sets among the small ones.
    for (uint32_t k = 0; k < 4; ++k) {
      TextureSet& large = run.identical.emplace_back();
      for (uint32_t m = 0; m < 3000; ++m) large.members.push_back(80000 + 6000 * k + m);
    }
    run.identical.push_back({{110000, 119999}});
    run.same_pixels = pairs_and_triples(100003, 3);
    run.clashes.push_back({{3, 13}, true, 3});
    return run;
  };
  StreamRun streamed_run = make_run();
  const std::string streamed = streamed_run.write().document;
  const json doc = json::parse(streamed);
  EXPECT_EQ(members_of(doc, "identical"), members_of(streamed_run.identical));
  EXPECT_EQ(doc.at("same_pixels").size(), 3u);
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    StreamRun held = make_run();
    held.hold = true;
    held.threads = threads;
    const Written written = held.write();
    EXPECT_EQ(held.blocks_before_step, 0u);
    EXPECT_EQ(written.document, streamed);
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
    run.catalogue = make_report_catalogue(2, 10);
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
  run.catalogue = make_report_catalogue(4, 3);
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
