// Texture classes: which textures share a data class and a pixel class,
// checked against the plain definition (the same bytes, or the same colour
// counts, and the same colours), and the very same class numbers and
// reads whatever the threads, the descriptors, the size of a piece and
// whether a batch is classified in one pass or in pieces;
// and the colour rule as the second step and the status report show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "search/verification.h"
#include "support/reference_search.h"
#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

// Level 0 of `width` x `height` pixels drawn from `seed`.
std::vector<uint8_t> pixels_of(int32_t width, int32_t height, uint32_t seed) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width * height));
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& pixel : pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  return pixels;
}

TextureSpec texture_of(const std::string& name, int32_t width, int32_t height,
                       std::vector<uint8_t> pixels) {
  TextureSpec texture;
  texture.name = name;
  texture.width = width;
  texture.height = height;
  texture.mip0 = std::move(pixels);
  return texture;
}

// Runs in `dir` while it lives: archives are loaded, and shown, by their
// names there.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// What a test knows of each catalogued texture, by global number.
struct Expected {
  std::vector<uint8_t> pixels;
  uint32_t colours;
  bool readable;
};

bool same_counts(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::array<int, 256> x{};
  std::array<int, 256> y{};
  for (const uint8_t pixel : a) ++x[pixel];
  for (const uint8_t pixel : b) ++y[pixel];
  return a.size() == b.size() && x == y;
}

// Archives full of copies: a few patterns in three sizes, some with their
// rows reversed (other data, the same counts), empty textures, and copies
// inside one archive; some archives draw theirs in other colours; the last
// texture of the last archive is cut off after loading. Among the largest,
// whose colours are counted word by word, one differs from another in a
// single pixel at the last byte of a word.
class ClassesFixture {
 public:
  ClassesFixture() {
    RunOptions options;
    options.pixel_compare = true;
    run.configure(options);
    run.catalogue.take_palette(Palette{});
    std::vector<std::vector<uint32_t>> colours;
    for (int archive = 0; archive < 6; ++archive) {
      std::vector<TextureSpec> textures;
      std::vector<uint32_t> own;
      std::vector<uint8_t> large;
      for (int k = 0; k < 14; ++k) {
        const bool is_large = k == 3 || k == 6 || k == 9;
        const int32_t width = k == 13 ? 0 : is_large ? 80 : k % 3 == 0 ? 32 : 16;
        const int32_t height = k == 13 ? 0 : is_large ? 64 : 16;
        std::vector<uint8_t> pixels =
            pixels_of(width, height, static_cast<uint32_t>((archive + k) % 5));
        if (k == 3) large = pixels;
        if (k == 6) {
          pixels = large;
          ++pixels[7];
        }
        if (k % 4 == 1) pixels = rows_reversed(pixels, static_cast<std::size_t>(width));
        textures.push_back(texture_of("t" + std::to_string(k), width, height, pixels));
        // Archives 2 and 4 draw some of theirs in the second palette.
        own.push_back((archive == 2 || archive == 4) && k % 2 == 0 ? 1 : 0);
        expected.push_back({pixels, own.back(), true});
      }
      // A copy of the archive's first texture at its end.
      textures.push_back(textures.front());
      textures.back().name = "again";
      own.push_back(own.front());
      expected.push_back({textures.front().mip0, own.back(), true});
      const std::string name = "a" + std::to_string(archive) + ".wad";
      paths.push_back(dir.write_wad(name, make_archive(textures)));
      colours.push_back(own);
    }
    try {
      for (const std::string& path : paths) run.load(path);
    } catch (const RunEnd&) {
      ADD_FAILURE() << run.written();
    }
    for (uint32_t wad = 1; wad <= run.catalogue.wad_count(); ++wad) {
      ArchiveRecord& record = run.catalogue.archive(wad);
      EXPECT_EQ(record.texture_count, colours[wad - 1].size());
      record.colours = std::make_unique<uint32_t[]>(record.texture_count);
      std::copy(colours[wad - 1].begin(), colours[wad - 1].end(), record.colours.get());
    }
    // The last texture of the last archive lies before the directory:
    // cutting the file inside it leaves its level 0 unreadable.
    const ArchiveRecord& last = run.catalogue.archive(run.catalogue.wad_count());
    const TextureLocation& location = last.location[last.texture_count - 1];
    const int64_t cut = level0_position(location.file_offset) + 10;
    std::filesystem::resize_file(paths.back(), static_cast<uintmax_t>(cut));
    expected.back().readable = false;
  }

  TempDir dir;
  std::vector<std::string> paths;
  CapturedRun run;
  std::vector<Expected> expected;
};

struct ClassesSetup {
  unsigned threads;
  uint32_t descriptors;
  std::size_t piece_bytes;
};

std::string describe(const ClassesSetup& setup) {
  return std::to_string(setup.threads) + " threads, " + std::to_string(setup.descriptors) +
         " descriptors, pieces of " + std::to_string(setup.piece_bytes) + " bytes";
}

// Every texture classified in three batches: the even ones, then (with
// the buffers and threads let go, as between two steps) all from the last
// on, then the even ones again (nothing left to do).
struct Classified {
  std::vector<uint32_t> data;
  std::vector<uint32_t> pixels;
  uint64_t reads;
};

Classified classify_all(const WadCatalogue& catalogue, const ClassesSetup& setup,
                        bool pixel_classes) {
  TextureData data(catalogue, pixel_classes, setup.descriptors, setup.piece_bytes, setup.threads);
  std::vector<uint32_t> even;
  std::vector<uint32_t> backwards;
  for (uint32_t k = 0; k < catalogue.total_textures; ++k) {
    if (k % 2 == 0) even.push_back(k);
    backwards.push_back(catalogue.total_textures - 1 - k);
  }
  data.classes.classify(even);
  data.classes.release_buffers();
  data.classes.classify(backwards);
  data.classes.classify(even);
  data.classes.release_buffers();
  return {data.classes.data_classes(), data.classes.pixel_classes(), data.classes.reads()};
}

// Without colour counts, a batch whose different data fits in the budget
// is classified in one pass; one that passes it halfway, and the batches
// after it, in pieces. Both give the same numbers.
TEST(TextureClasses, ClassesAreTheSameBytesOrCountsInTheSameColours) {
  ClassesFixture fixture;
  const WadCatalogue& catalogue = fixture.run.catalogue;
  const std::vector<Expected>& expected = fixture.expected;
  ASSERT_EQ(catalogue.total_textures, expected.size());
  for (const bool counts : {true, false}) {
    SCOPED_TRACE(counts ? "with colour counts" : "without colour counts");
    const ClassesSetup one{1, 64, kClassBatchBudget};
    const Classified reference = classify_all(catalogue, one, counts);
    ASSERT_EQ(reference.pixels.empty(), !counts);
    for (uint32_t x = 0; x < expected.size(); ++x) {
      SCOPED_TRACE("texture " + std::to_string(x));
      if (!expected[x].readable) {
        EXPECT_EQ(reference.data[x], kNoData);
        if (counts) {
          EXPECT_EQ(reference.pixels[x], kNoData);
        }
        continue;
      }
      ASSERT_NE(reference.data[x], kNoData);
      for (uint32_t y = 0; y < expected.size(); ++y) {
        if (!expected[y].readable) continue;
        const bool colours = expected[x].colours == expected[y].colours;
        EXPECT_EQ(reference.data[x] == reference.data[y],
                  colours && expected[x].pixels == expected[y].pixels)
            << "and " << y;
        if (!counts) continue;
        EXPECT_EQ(reference.pixels[x] == reference.pixels[y],
                  colours && same_counts(expected[x].pixels, expected[y].pixels))
            << "and " << y;
      }
    }
    // The same numbers on many threads, one archive open at a time, and
    // pieces of a few textures (then classes span pieces and their first
    // members are read again).
    for (const ClassesSetup& setup : std::vector<ClassesSetup>{{2, 64, kClassBatchBudget},
                                                               {8, 64, kClassBatchBudget},
                                                               {3, 64, 1200},
                                                               {8, 64, 4096},
                                                               {8, 1, 1200},
                                                               {8, 2, 300},
                                                               {1, 1, 300}}) {
      SCOPED_TRACE(describe(setup));
      const Classified classified = classify_all(catalogue, setup, counts);
      EXPECT_EQ(classified.data, reference.data);
      EXPECT_EQ(classified.pixels, reference.pixels);
      if (setup.piece_bytes == kClassBatchBudget) {
        EXPECT_EQ(classified.reads, reference.reads);
      }
    }
  }
}

// The findings of the second step and the status report when a copy, or a
// texture of the same colour counts, has other colours.
struct ColourCase {
  const char* what;
  uint32_t copy_colours;      // b.wad's copy of a.wad's "brick"
  uint32_t reversed_colours;  // b.wad's "brick" with its rows reversed
  bool pixel_compare;
  std::vector<std::string> lines;  // "Identical" and "Same pixels" lines
  const char* status;              // a.wad's brick in the status report
};

TEST(TextureClasses, OtherColoursAreAnotherPicture) {
  TempDir dir;
  const std::vector<uint8_t> brick = pixels_of(16, 16, 7);
  dir.write_wad("a.wad", make_archive({texture_of("brick", 16, 16, brick)}));
  dir.write_wad("b.wad", make_archive({texture_of("copy", 16, 16, brick),
                                       texture_of("flipped", 16, 16, rows_reversed(brick, 16))}));
  const InDirectory inside_dir(dir.path());
  const std::string a_wad = "a.wad";
  const std::string b_wad = "b.wad";
  const std::string copy = identical("brick", a_wad, "copy", b_wad);
  const std::string flipped = same_pixels("brick", a_wad, "flipped", b_wad);
  const std::string inside = same_pixels("copy", b_wad, "flipped", b_wad);
  const std::vector<ColourCase> cases = {
      {"all in the run's colours", 0, 0, false, {copy}, "(1)"},
      // A duplicate and a texture of the same counts: status 5.
      {"all in the run's colours, -p", 0, 0, true, {copy, flipped, inside}, "(5)"},
      {"the copy in other colours", 1, 0, false, {}, "(0)"},
      {"the copy in other colours, -p", 1, 0, true, {flipped}, "(4)"},
      {"both in other colours, -p", 1, 1, true, {inside}, "(0)"},
      {"both in their own other colours, -p", 1, 2, true, {}, "(0)"},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool status_report : {false, true}) {
      SCOPED_TRACE(status_report ? "status report" : "second step");
      CapturedRun run;
      RunOptions options;
      options.pixel_compare = c.pixel_compare;
      if (status_report) options.status_wad = a_wad;
      run.configure(options);
      run.load(a_wad);
      run.load(b_wad);
      run.catalogue.take_palette(Palette{});
      Palette other{};
      other.rgb.fill(3);
      run.catalogue.take_palette(other);
      ArchiveRecord& b = run.catalogue.archive(2);
      b.colours = std::make_unique<uint32_t[]>(2);
      b.colours[0] = c.copy_colours;
      b.colours[1] = c.reversed_colours;
      if (status_report) {
        run.run_status_report();
        const std::string& written = run.written();
        const std::size_t at = written.find("brick");
        ASSERT_NE(at, std::string::npos) << written;
        EXPECT_EQ(written.substr(written.find(": (", at) + 2, 3), c.status) << written;
        continue;
      }
      run.find_candidates();
      run.verify_candidates();
      std::vector<std::string> lines;
      std::string written = run.written();
      for (std::size_t at = 0, end; (end = written.find("\r\n", at)) != std::string::npos;
           at = end + 2) {
        const std::string line = written.substr(at, end + 2 - at);
        if (line.rfind("Identical: ", 0) == 0 || line.rfind("Same pixels: ", 0) == 0) {
          lines.push_back(line);
        }
      }
      std::sort(lines.begin(), lines.end());
      std::vector<std::string> expected = c.lines;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected) << written;
    }
  }
}

// An archive that is no longer a file when the second step opens it gives
// no bytes: its textures without pixels still share the class of every
// other empty texture, and the others have no data, whether the batch is
// classified in one pass or in pieces.
TEST(TextureClasses, AnArchiveReplacedByADirectoryKeepsItsEmptyTexturesClassified) {
  TempDir dir;
  CapturedRun run;
  run.configure(RunOptions{});
  run.catalogue.take_palette(Palette{});
  std::vector<std::string> paths;
  for (const char* name : {"a.wad", "b.wad"}) {
    paths.push_back(dir.write_wad(name, make_archive({texture_of("empty", 0, 0, {}),
                                                      texture_of("wall", 16, 16, pixels_of(16, 16, 3))})));
  }
  try {
    for (const std::string& path : paths) run.load(path);
  } catch (const RunEnd&) {
    FAIL() << run.written();
  }
  const WadCatalogue& catalogue = run.catalogue;
  ASSERT_EQ(catalogue.total_textures, 4u);
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    ArchiveRecord& record = run.catalogue.archive(wad);
    record.colours = std::make_unique<uint32_t[]>(record.texture_count);
    std::fill(record.colours.get(), record.colours.get() + record.texture_count, 0u);
  }
  std::filesystem::remove(paths.back());
  std::filesystem::create_directory(paths.back());
  for (const ClassesSetup& setup : std::vector<ClassesSetup>{{1, 64, kClassBatchBudget},
                                                             {8, 64, kClassBatchBudget},
                                                             {1, 64, 100},
                                                             {8, 1, 100}}) {
    SCOPED_TRACE(describe(setup));
    const Classified classified = classify_all(catalogue, setup, false);
    ASSERT_EQ(classified.data.size(), 4u);
    EXPECT_NE(classified.data[0], kNoData);
    EXPECT_EQ(classified.data[2], classified.data[0]);
    EXPECT_NE(classified.data[1], kNoData);
    EXPECT_EQ(classified.data[3], kNoData);
  }
}

// A batch known to hold more different data than the budget is read in
// pieces from the start, each texture once; tried in one pass, it passes
// the budget halfway and what was read is read again. The textures lie
// far enough apart in their files to be read one by one, and differ from
// one another, so that no piece reads an earlier piece's texture again.
TEST(TextureClasses, ABatchKnownToPassTheBudgetIsReadOnce) {
  TempDir dir;
  CapturedRun run;
  run.configure(RunOptions{});
  run.catalogue.take_palette(Palette{});
  constexpr int32_t kSide = 128;
  constexpr uint32_t kPerArchive = 5;
  for (const char* name : {"a.wad", "b.wad"}) {
    std::vector<TextureSpec> textures;
    for (uint32_t k = 0; k < kPerArchive; ++k) {
      const auto seed = static_cast<uint32_t>(textures.size() + (name[0] == 'a' ? 0 : 100));
      textures.push_back(
          texture_of("t" + std::to_string(k), kSide, kSide, pixels_of(kSide, kSide, seed)));
    }
    try {
      run.load(dir.write_wad(name, make_archive(textures)));
    } catch (const RunEnd&) {
      FAIL() << run.written();
    }
  }
  const WadCatalogue& catalogue = run.catalogue;
  ASSERT_EQ(catalogue.total_textures, 2 * kPerArchive);
  std::vector<TextureRef> batch;
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    ArchiveRecord& record = run.catalogue.archive(wad);
    record.colours = std::make_unique<uint32_t[]>(record.texture_count);
    std::fill(record.colours.get(), record.colours.get() + record.texture_count, 0u);
    for (uint32_t index = 0; index < record.texture_count; ++index) batch.push_back({wad, index});
  }
  const uint64_t all_bytes = uint64_t{catalogue.total_textures} * kSide * kSide;
  const std::size_t budget = 5 * kSide * kSide / 2;
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TextureData known(catalogue, false, 64, budget, threads);
    known.classes.classify(batch, all_bytes);
    EXPECT_EQ(known.classes.reads(), catalogue.total_textures);
    TextureData tried(catalogue, false, 64, budget, threads);
    tried.classes.classify(batch);
    EXPECT_GT(tried.classes.reads(), catalogue.total_textures);
    EXPECT_EQ(known.classes.data_classes(), tried.classes.data_classes());
  }
}

}  // namespace
}  // namespace twinex::testing
