// The limits of a run, through the built program: the 4095 textures of an
// archive and the 512 archives of a run, what --no-limits lifts and what it
// checks more strictly in their place, the memory total it reports, and a
// heap that runs out.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/report_lines.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

// What a run with --no-limits holds besides the catalogue's tables, as the
// summary counts it: the two transfer buffers of 16 KiB, the loader's
// window of 128 KiB, the status bytes, the candidate list as it grew and
// the two blocks level 0 of a large pair is read into.
constexpr int64_t kTransferBuffers = 2 * 16384;
constexpr int64_t kLoaderWindow = 128 * 1024;
constexpr int64_t kStatusBytes = 10920;

// The bytes the candidate list holds after `candidates` pairs were added to
// it one by one: four 32-bit numbers a pair.
int64_t candidate_list_bytes(int candidates) {
  std::vector<std::array<uint32_t, 4>> list;
  for (int k = 0; k < candidates; ++k) list.push_back({});
  return static_cast<int64_t>(list.capacity() * sizeof(list[0]));
}

// The second step's tables of classes of equal data: a record of 24 bytes
// per class (the list grown one class at a time) and 64 slots of 4 bytes
// for up to 31 classes.
int64_t class_table_bytes(int classes) {
  if (classes == 0) return 0;
  std::vector<std::array<uint64_t, 3>> list;
  for (int k = 0; k < classes; ++k) list.push_back({});
  return static_cast<int64_t>(list.capacity() * sizeof(list[0])) + 64 * 4;
}

// The blocks a run without the limits holds besides the catalogue's tables:
// the transfer buffers, the loader's window, the status bytes and the
// candidate list; and once the second step has read a texture, the class
// of each texture (4 bytes, 8 with -p) with the tables of the `classes`
// classes of data (and as many of colour counts with -p).
int64_t memory_without_limits(int64_t textures, bool pixel_compare, int candidates, int classes) {
  const int64_t class_bytes = classes == 0 ? 0
                                           : (pixel_compare ? 8 : 4) * textures +
                                                 (pixel_compare ? 2 : 1) * class_table_bytes(classes);
  return kTransferBuffers + (pixel_compare ? 48 : 64) * textures + kLoaderWindow + kStatusBytes +
         candidate_list_bytes(candidates) + class_bytes;
}

// The figure of the summary's "Total Memory allocated:" line, or -1.
int64_t memory_figure(const std::string& output) {
  static const std::string kLabel = "Total Memory allocated:";
  const std::size_t at = output.find(kLabel);
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + kLabel.size()));
}

std::string numbered(const char* format, int k) {
  char name[32];
  std::snprintf(name, sizeof name, format, k);
  return name;
}

// `count` textures of 16 x 16, each with pixels of its own: no pair of them
// is a candidate.
ArchiveSpec distinct_textures(int count) {
  std::vector<TextureSpec> textures;
  for (int k = 0; k < count; ++k) {
    textures.push_back(make_texture(numbered("t%04d", k), 16, 16, 1000 + static_cast<uint64_t>(k)));
  }
  return make_archive(textures);
}

// --- Textures per archive ---

// 4096 textures are one more than an archive may hold; --no-limits lifts
// that, and the archive is catalogued and searched like any other.
TEST(Limits, NoLimitsLiftsTheTextureLimitOfAnArchive) {
  constexpr int kTextures = 4096;
  TempDir dir;
  const ArchiveSpec archive = distinct_textures(kTextures);
  const std::vector<uint8_t> bytes = build_wad2(archive);
  dir.write_bytes("many.wad", bytes);
  const std::string listing = report::listing_line("many.wad", bytes.size(), kTextures, 32 * kTextures);

  const RunResult limited = run_program({"many.wad"}, dir.path());
  EXPECT_EQ(limited.output,
            banner() + listing + "Error: This program support max. 4095 entries per WAD2 file.\r\n");
  EXPECT_EQ(limited.status, 1);

  const RunResult lifted = run_program({"--no-limits", "many.wad"}, dir.path());
  EXPECT_EQ(mask_elapsed(lifted.output),
            banner() + listing + report::compare_header(kTextures) + report::second_step(0) +
                report::search_summary({1, bytes.size(), kTextures, 0,
                                        memory_without_limits(kTextures, false, 0, 0)}));
  EXPECT_EQ(lifted.errors, "");
  EXPECT_EQ(lifted.status, 0);
}

// --- Archives per run ---

// The 512th archive catalogued is the last: the 513th is listed and ends
// the run, also when the first of them is the status archive of -u. A
// listing-only run catalogues nothing and lists them all; --no-limits
// catalogues them all.
TEST(Limits, ArchiveCountThroughTheProgram) {
  struct Case {
    const char* what;
    int archives;
    std::vector<std::string> options;
    bool fails;
  };
  const Case cases[] = {
      {"512 archives", 512, {}, false},
      {"513 archives", 513, {}, true},
      {"513 archives, the first one the status archive", 513, {"-uw000.wad"}, true},
      {"513 archives listed only", 513, {"-l"}, false},
      {"513 archives without the limits", 513, {"--no-limits"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string listing;
    for (int k = 0; k < c.archives; ++k) {
      const std::string name = numbered("w%03d.wad", k);
      dir.write_wad(name, one_texture("wall", static_cast<uint64_t>(k) + 1));
      listing += report::listing_line(name, 424, 1, 32);
    }
    std::vector<std::string> arguments = c.options;
    arguments.push_back("w*.wad");
    const RunResult result = run_program(arguments, dir.path());
    const auto count = static_cast<uint64_t>(c.archives);
    std::string expected = banner();
    if (c.options == std::vector<std::string>{"-uw000.wad"}) {
      // The status archive comes first; among the matches it is the same
      // file again and passed over.
      expected += "Getting status for wad:w000.wad\r\n";
    }
    if (c.fails) {
      expected += listing + "Too many wadfiles. 512 is maximum\r\n";
    } else if (c.options == std::vector<std::string>{"-l"}) {
      expected += listing + report::listing_summary({count, 424 * count, count, 0, kTransferBuffers});
    } else {
      const int64_t memory = c.options.empty() ? report::search_memory(c.archives, false)
                                               : memory_without_limits(c.archives, false, 0, 0);
      expected += listing + report::compare_header(count) + report::second_step(0) +
                  report::search_summary({count, 424 * count, count, 0, memory});
    }
    EXPECT_EQ(mask_elapsed(result.output), expected);
    EXPECT_EQ(result.status, c.fails ? 1 : 0);
  }
}

// --- The directory's end ---

// Without the 16-bit limits an entry count of 2^27 and more can be stated,
// and 32 bytes for each then wrap past 2^32: the directory would seem to
// end at the end of the file. --no-limits refuses such an archive as
// corrupted before it takes a single entry; without it the entry limit
// refuses it.
TEST(Limits, DirectoryWrappingPastFourGibibytes) {
  struct Case {
    const char* what;
    int32_t entries;
    int32_t directory;
    std::size_t size;
  };
  const Case cases[] = {
      {"2^27 entries from offset 12 in 12 bytes", 1 << 27, 12, 12},
      {"2^27 + 1 entries from offset 12 in 44 bytes", (1 << 27) + 1, 12, 44},
      {"3 x 2^25 entries from 2^30 + 12 in 12 bytes", 3 << 25, (1 << 30) + 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sizes as the header states them: the directory ends 2^32 bytes past
    // the end of the file.
    ASSERT_EQ(int64_t{c.directory} + 32 * int64_t{c.entries}, static_cast<int64_t>(c.size) + (int64_t{1} << 32));
    std::vector<uint8_t> bytes(c.size, 0);
    const std::vector<uint8_t> header = build_wad2(make_archive({}));
    std::copy(header.begin(), header.begin() + 4, bytes.begin());
    put_le32(bytes, 4, c.entries);
    put_le32(bytes, 8, c.directory);
    TempDir dir;
    dir.write_bytes("x.wad", bytes);
    const std::string listing =
        report::listing_line("x.wad", c.size, static_cast<uint32_t>(c.entries),
                             static_cast<uint32_t>(static_cast<int64_t>(c.size) - c.directory));
    // Believed, the entry count would have the program take gigabytes.
    ChildOptions bounded;
    if (!kAddressSanitizer) bounded.address_space = 1u << 30;
    for (const bool lifted : {false, true}) {
      SCOPED_TRACE(lifted ? "--no-limits" : "with the limits");
      const RunResult result =
          run_child(lifted ? std::vector<std::string>{"--no-limits", "x.wad"} : std::vector<std::string>{"x.wad"},
                    dir.path(), bounded);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.output,
                banner() + listing +
                    (lifted ? std::string(report::kCorrupted)
                            : std::string("Error: This program support max. 4095 entries per WAD2 file.\r\n")));
      EXPECT_EQ(result.errors,
                lifted ? "" : "twinex: --no-limits lifts the limit of 4095 entries per archive\n");
      EXPECT_EQ(result.status, 1);
    }
  }
}

// --- The memory total without the limits ---

// With --no-limits the memory total counts the blocks the run holds: the
// candidate list as it grew to the candidates found and the classes of the
// textures read in the second step. The level 0 data read is not kept.
TEST(Limits, MemoryTotalWithoutLimitsCountsTheBlocksHeld) {
  struct Case {
    const char* what;
    std::vector<TextureSpec> textures;
    bool pixel_compare;
    int candidates;
    int classes;  // classes of equal data among the candidates' textures
  };
  const Case cases[] = {
      {"no candidate",
       {make_texture("a", 16, 16, 1), make_texture("b", 16, 16, 2)}, false, 0, 0},
      {"three copies: three candidates",
       {make_texture("a", 16, 16, 1), make_texture("b", 16, 16, 1), make_texture("c", 16, 16, 1),
        make_texture("d", 16, 16, 2)},
       false, 3, 1},
      {"three copies under -p",
       {make_texture("a", 16, 16, 1), make_texture("b", 16, 16, 1), make_texture("c", 16, 16, 1),
        make_texture("d", 16, 16, 2)},
       true, 3, 1},
      {"five copies: ten candidates",
       {make_texture("a", 16, 16, 1), make_texture("b", 16, 16, 1), make_texture("c", 16, 16, 1),
        make_texture("d", 16, 16, 1), make_texture("e", 16, 16, 1)},
       false, 10, 1},
      {"a pair of 256 x 128",
       {make_texture("big1", 256, 128, 3), make_texture("big2", 256, 128, 3), make_texture("a", 16, 16, 1)},
       false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_wad("m.wad", make_archive(c.textures));
    std::vector<std::string> arguments = {"--no-limits", "m.wad"};
    if (c.pixel_compare) arguments.insert(arguments.begin(), "-p");
    const RunResult result = run_program(arguments, dir.path());
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(report::second_step(static_cast<uint64_t>(c.candidates))), std::string::npos)
        << result.output;
    EXPECT_EQ(memory_figure(result.output),
              memory_without_limits(static_cast<int64_t>(c.textures.size()), c.pixel_compare, c.candidates,
                                    c.classes));
  }
}

// --- The heap running out ---

// The program runs with a heap of a fixed room that, once a request finds
// it full, grants only what the program gives back: the memory the run
// holds in reserve for that moment is given back, and the message and the
// report up to there are written. Here 4095 copies of one texture, whose
// candidate list --no-limits lets grow: with little room the catalogue's
// tables do not fit, with more the candidate list outgrows it.
TEST(Limits, HeapRunningOutWritesTheMessageAndTheReportSoFar) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer must be the first library loaded";
  constexpr int kEntries = 4095;
  const std::vector<uint8_t> bytes = entries_of_one_texture(kEntries);
  TempDir dir;
  dir.write_bytes("copies.wad", bytes);
  const std::string listing = report::listing_line("copies.wad", bytes.size(), kEntries, 32 * kEntries);
  struct Case {
    const char* what;
    const char* heap_limit;
    std::string report_so_far;
  };
  const Case cases[] = {
      {"while cataloguing", "1400000", listing},
      {"while searching", "16000000", listing + report::compare_header(kEntries)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildOptions exhausted;
    exhausted.environment = {std::string("LD_PRELOAD=") + TWINEX_EXHAUSTED_HEAP,
                             std::string("TWINEX_HEAP_LIMIT=") + c.heap_limit};
    const RunResult result = run_child({"--no-limits", "copies.wad"}, dir.path(), exhausted);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, banner() + c.report_so_far + "Not enough memory.\r\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
}  // namespace twinex::testing
