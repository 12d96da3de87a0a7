// twinex-samples: writes deterministic WAD2 archives to try the duplicate
// finder on.
//
//   --demo DIR       a few small hand-arranged archives covering the cases the
//                    finder has to tell apart (exact copies, look-alikes,
//                    repeated and case-folded names, '+' and '*' names)
//   --corpus DIR     many large archives of picture-like textures with a
//                    chosen share of exact copies, for benchmarks
//   --history DIR    the versions of one collection: a base set of textures,
//                    each kept in a run of versions, a few retouched on the way
//   --distinct DIR   many picture-like textures that are all different, for
//                    measuring the look-alike search
//   --game DIR       a large game folder: a PAK file of maps that embed
//                    textures of the loose WAD2 archives beside it
//
// --demo also writes a small game folder, DIR/game: a PAK file holding two
// maps whose textures are also in a loose WAD2 archive, and a WAD3 archive
// holding one picture under two palettes.
//
// Every texture is drawn (bricks, planks, tiles, gradients, flat colours,
// noise) in the standard palette, its smaller mip levels box-filtered from
// level 0. The same arguments always produce the same bytes.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <unordered_set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/texture_art.h"
#include "tools/wad_writer.h"

namespace {

namespace fs = std::filesystem;
using twinex::testing::ArchiveSpec;
using twinex::testing::make_archive;
using twinex::testing::make_texture;
using twinex::testing::TextureSpec;
using twinex::samples::Art;
using twinex::samples::Kind;
using twinex::samples::mix64;
using twinex::samples::Rng;
using twinex::samples::textured;

constexpr std::string_view kUsage =
    "usage: twinex-samples --demo DIR [--seed N]\n"
    "       twinex-samples --corpus DIR --archives A --textures T\n"
    "                      [--sizes 16|mixed] [--dup-rate R] [--seed N]\n"
    "                      [--prefix NAME]\n"
    "       twinex-samples --history DIR [--archives A] [--base B]\n"
    "                      [--seed N] [--prefix NAME]\n"
    "       twinex-samples --distinct DIR --textures N [--per-archive K]\n"
    "                      [--seed N] [--prefix NAME]\n"
    "       twinex-samples --game DIR [--maps M] [--seed N]\n"
    "       twinex-samples --help\n"
    "\n"
    "  --demo DIR      write a handful of small, well-formed demo archives\n"
    "                  (base.wad, extra.wad, Metal.wad, misc.wad, lone.wad)\n"
    "                  and a small game folder DIR/game (textures.wad,\n"
    "                  pak0.pak with two maps, halflife.wad)\n"
    "  --corpus DIR    write A archives PREFIX0001.wad ... of T textures each\n"
    "  --archives A    number of archives, 1 to 999999 (--history: default\n"
    "                  120, at most 9999)\n"
    "  --textures T    --corpus: textures per archive, 0 to 5212338 (a WAD2\n"
    "                  archive must stay below 2 GiB); --distinct: textures\n"
    "                  in all, 1 to 99999999\n"
    "  --sizes S       16: every texture 16x16 (default); mixed: width and\n"
    "                  height each 16..256 in steps of 16, mostly small\n"
    "  --dup-rate R    share of textures, 0.0 to 1.0, that are exact pixel\n"
    "                  copies of an earlier texture under another name\n"
    "                  (default 0.01)\n"
    "  --history DIR   write A versions of a collection (default prefix h):\n"
    "                  B base textures (default 400) of mixed sizes 16x16 to\n"
    "                  256x256, each present in a run of 10 to 50 versions,\n"
    "                  a few percent retouched from one version to the next\n"
    "                  under the same name\n"
    "  --base B        base textures of --history, 1 to 99999\n"
    "  --distinct DIR  write N textures that all differ, never flat, sides\n"
    "                  16..128, K to an archive (default prefix d)\n"
    "  --per-archive K textures per --distinct archive, 1 to 4095 (default\n"
    "                  4095)\n"
    "  --game DIR      write a game folder: pak0.pak holding M maps (BSP 29\n"
    "                  and BSP2, 4 MiB each with 64 textures) and loose\n"
    "                  archives tex1.wad ... holding the textures the maps\n"
    "                  embed, 500 to an archive\n"
    "  --maps M        maps of --game, 1 to 400 (default 48: about 240 MB)\n"
    "  --seed N        any unsigned 64-bit number (default 0)\n"
    "  --prefix NAME   archive file name prefix (default c; h for --history,\n"
    "                  d for --distinct)\n"
    "\n"
    "DIR is created if missing; existing files of the same names are\n"
    "replaced. The same arguments always give the same bytes.\n";

// Most 16x16 textures (stored texture and directory entry) whose archive
// still has 32-bit offsets.
constexpr std::uint64_t kMaxTextures = [] {
  std::uint64_t stored = twinex::testing::kMipHeaderSize + twinex::testing::kEntrySize;
  for (std::size_t k = 0; k < twinex::testing::kMipLevels; ++k) {
    stored += static_cast<std::uint64_t>(twinex::testing::mip_level_bytes(16 * 16, k));
  }
  return (INT32_MAX - twinex::testing::kHeaderSize) / stored;
}();

// Most textures an archive may hold for the program's default limits.
constexpr std::uint64_t kArchiveLimit = 4095;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Side of a "mixed" texture: 16*k for k in 1..16 with weight 1/k.
std::int32_t mixed_side(Rng& rng) {
  constexpr std::uint64_t kScale = 720720;  // lcm(1..16): integer weights
  constexpr std::uint64_t kTotal = [] {
    std::uint64_t sum = 0;
    for (std::uint64_t k = 1; k <= 16; ++k) sum += kScale / k;
    return sum;
  }();
  std::uint64_t r = rng.below(kTotal);
  for (std::int32_t k = 1; k < 16; ++k) {
    const std::uint64_t weight = kScale / static_cast<std::uint64_t>(k);
    if (r < weight) return 16 * k;
    r -= weight;
  }
  return 256;
}

constexpr unsigned kAllKinds = (1u << twinex::samples::kKinds) - 1;
constexpr unsigned kNotFlat = kAllKinds & ~(1u << static_cast<unsigned>(Kind::kFlat));

// Level-0 pixels that were never drawn before: a redraw with the next seed
// whenever a hash of the pixels was seen, so fresh textures of a corpus are
// distinct by construction and copies come only from where they are meant.
class FreshArt {
 public:
  FreshArt(std::uint64_t seed, unsigned kinds, int grain) : rng_(seed), kinds_(kinds), grain_(grain) {}

  // The new pixels, and in `drawn` what drew them (drawing it again gives
  // the same pixels).
  std::vector<std::uint8_t> draw(int width, int height, Art* drawn = nullptr) {
    for (;;) {
      const Art art = twinex::samples::random_art(rng_, kinds_, grain_);
      std::vector<std::uint8_t> pixels = twinex::samples::draw(art, width, height);
      std::uint64_t h = mix64(static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height));
      for (std::uint8_t p : pixels) h = mix64(h ^ p);
      if (seen_.insert(h).second) {
        if (drawn) *drawn = art;
        return pixels;
      }
    }
  }

 private:
  Rng rng_;
  unsigned kinds_;
  int grain_;
  std::unordered_set<std::uint64_t> seen_;
};

// ---------------------------------------------------------------- demo --

// A texture with the same pixel values as `source` but every mip level's
// rows in reverse order. With a width whose every level is a multiple of 4
// bytes wide, each row is a whole number of 32-bit words, so any sum of
// words over a level (or all levels) is unchanged while the bytes differ.
TextureSpec rows_reversed(const TextureSpec& source, std::string name) {
  const std::vector<std::uint8_t> stored =
      twinex::testing::mipmap_bytes(source);
  const auto w = static_cast<std::size_t>(source.width);
  const auto h = static_cast<std::size_t>(source.height);
  if (w % 32 != 0 || h % 8 != 0) {
    throw std::logic_error(
        "rows_reversed needs width % 32 == 0, height % 8 == 0");
  }
  TextureSpec t = source;
  t.name = std::move(name);
  std::size_t at = twinex::testing::kMipHeaderSize;
  for (std::size_t k = 0; k < twinex::testing::kMipLevels; ++k) {
    const std::size_t wk = w >> k;
    const std::size_t hk = h >> k;
    std::vector<std::uint8_t> level(wk * hk);
    for (std::size_t y = 0; y < hk; ++y) {
      const std::size_t from = at + (hk - 1 - y) * wk;
      std::copy(stored.begin() + static_cast<std::ptrdiff_t>(from),
                stored.begin() + static_cast<std::ptrdiff_t>(from + wk),
                level.begin() + static_cast<std::ptrdiff_t>(y * wk));
    }
    at += level.size();
    if (k == 0) {
      t.mip0 = std::move(level);
    } else {
      t.smaller_mips[k - 1] = std::move(level);
    }
  }
  return t;
}

struct NamedArchive {
  std::string file_name;
  ArchiveSpec fixture;
};

// A picture of the demo: its kind and ramps, its details from `base` and
// its character (a shared character means identical pixels).
Art demo_picture(std::uint64_t base, char id, Kind kind, int ramp, int second_ramp, int grain) {
  Art art;
  art.kind = kind;
  art.ramp = ramp;
  art.second_ramp = second_ramp;
  art.grain = grain;
  art.seed = base + static_cast<std::uint64_t>(static_cast<unsigned char>(id));
  return art;
}

std::vector<NamedArchive> demo_archives(std::uint64_t seed) {
  // One picture per character (case matters); a shared character means
  // identical pixels. Each picture has its own kind and ramps, chosen to suit
  // its name; the seed only moves the details.
  const std::uint64_t base = mix64(seed) & ~std::uint64_t{0xff};
  auto pic = [base](char id, Kind kind, int ramp, int second_ramp, int grain = 1) {
    return demo_picture(base, id, kind, ramp, second_ramp, grain);
  };
  // Ramps of the standard palette used here.
  constexpr int kGrey = 0, kBrown = 1, kSlate = 2, kRed = 4, kOrange = 6, kTan = 7,
                kMauve = 8, kSand = 10, kGreen = 11, kYellow = 12, kBlue = 13;

  const Art wall = pic('A', Kind::kBricks, kRed, kGrey);
  const Art floor = pic('B', Kind::kTiles, kSand, kBrown);
  const Art lava = pic('L', Kind::kNoise, kRed, kYellow, 0);
  const Art water = pic('W', Kind::kNoise, kBlue, kSlate, 0);
  const Art panel = pic('P', Kind::kFlat, kSlate, kSlate, 0);
  const Art other_wall = pic('C', Kind::kBricks, kTan, kBrown);
  const TextureSpec sky = textured("sky4", 64, 32, pic('S', Kind::kGradient, kBlue, kBlue));

  // Comments name what a texture shares with an earlier one.
  std::vector<NamedArchive> out;
  // clang-format off
  out.push_back({"base.wad", make_archive({
      textured("wall1", 16, 16, wall),
      textured("brick2", 16, 16, wall),   // pixels of wall1
      textured("floor3", 32, 32, floor),
      textured("+0lava", 32, 32, lava),
      textured("+1lava", 32, 32, lava),   // pixels of +0lava
      textured("*water", 64, 64, water),
      sky,
      textured("wall1", 16, 16, other_wall),  // name of wall1, own pixels
  })});
  out.push_back({"extra.wad", make_archive({
      textured("water", 64, 64, water),   // pixels of *water
      textured("WALL1", 16, 16, pic('c', Kind::kBricks, kGrey, kGrey)),  // own pixels
      textured("crate", 16, 16, wall),    // pixels of wall1
      textured("floor3", 32, 32, floor),  // name and pixels of floor3
      rows_reversed(sky, "sky4flip"),     // sky4 upside down
      textured("door", 64, 64, pic('D', Kind::kPlanks, kBrown, kGrey)),
  })});
  out.push_back({"Metal.wad", make_archive({
      textured("metal1", 32, 32, pic('M', Kind::kTiles, kGrey, kSlate)),
      textured("metal2", 32, 32, pic('N', Kind::kGradient, kSlate, kSlate)),
      textured("floor3", 32, 32, pic('F', Kind::kTiles, kGreen, kGrey)),  // name of floor3
      textured("+0lava", 32, 32, lava),   // name and pixels of +0lava
      textured("CRATE", 16, 16, wall),    // upper-case crate and pixels
      textured("vent", 64, 32, pic('V', Kind::kPlanks, kGrey, kGrey)),
  })});
  out.push_back({"misc.wad", make_archive({
      textured("panel", 64, 32, panel),
      textured("panel", 64, 32, panel),   // exact repeat of panel
      textured("Wall1", 16, 16, other_wall),  // second wall1 of base.wad
      textured("grate", 32, 32, pic('G', Kind::kTiles, kMauve, kGrey)),
      textured("flat5", 64, 64, pic('Q', Kind::kFlat, kOrange, kOrange, 0)),
  })});
  out.push_back({"lone.wad", make_archive({
      textured("unique1", 16, 16, pic('U', Kind::kNoise, kGreen, kYellow)),
  })});
  // clang-format on
  return out;
}

// A small game folder: the loose textures.wad; pak0.pak holding two maps
// that embed textures of textures.wad (and one of their own), a program
// file and a gfx.wad of pictures, all passed over; halflife.wad, a WAD3
// archive holding one picture under the standard palette and under a
// darker one, and in the standard palette a texture of textures.wad.
struct GameFile {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
  std::size_t textures = 0;
};

std::vector<std::uint8_t> standard_palette_bytes() {
  std::vector<std::uint8_t> out;
  const twinex::samples::SamplePalette& palette = twinex::samples::SamplePalette::standard();
  for (int i = 0; i < 256; ++i) {
    const twinex::samples::Rgb c = palette.colour(static_cast<std::uint8_t>(i));
    out.insert(out.end(), {static_cast<std::uint8_t>(c.red), static_cast<std::uint8_t>(c.green),
                           static_cast<std::uint8_t>(c.blue)});
  }
  return out;
}

// The standard palette at `percent` of its brightness.
std::vector<std::uint8_t> dimmed(std::vector<std::uint8_t> palette, int percent) {
  for (std::uint8_t& c : palette) c = static_cast<std::uint8_t>(c * percent / 100);
  return palette;
}

std::vector<GameFile> demo_game(std::uint64_t seed) {
  using twinex::testing::MapVersion;
  const std::uint64_t base = mix64(seed ^ 0x6761'6d65) & ~std::uint64_t{0xff};
  auto pic = [base](char id, Kind kind, int ramp, int second_ramp, int grain = 1) {
    return demo_picture(base, id, kind, ramp, second_ramp, grain);
  };
  constexpr int kGrey = 0, kBrown = 1, kSlate = 2, kRed = 4, kTan = 7, kGreen = 11, kYellow = 12,
                kBlue = 13;
  const TextureSpec stone = textured("stone1", 32, 32, pic('s', Kind::kBricks, kGrey, kSlate));
  const TextureSpec plank = textured("plank2", 32, 16, pic('p', Kind::kPlanks, kBrown, kTan));
  const TextureSpec slime = textured("*slime", 32, 32, pic('l', Kind::kNoise, kGreen, kYellow, 0));
  const TextureSpec tiles = textured("tile3", 16, 16, pic('t', Kind::kTiles, kRed, kGrey));
  const TextureSpec sky = textured("sky1", 64, 32, pic('k', Kind::kGradient, kBlue, kBlue));
  const TextureSpec sign = textured("sign", 32, 16, pic('g', Kind::kTiles, kYellow, kBrown));
  const TextureSpec own = textured("lab_wall", 32, 32, pic('w', Kind::kTiles, kSlate, kGrey));

  auto renamed = [](TextureSpec t, std::string name) {
    t.name = std::move(name);
    return t;
  };
  std::vector<GameFile> out;
  const ArchiveSpec loose = make_archive({stone, plank, slime, tiles, sky});
  out.push_back({"textures.wad", twinex::testing::build_wad2(loose), loose.textures.size()});

  twinex::testing::MapSpec start = twinex::testing::make_map(MapVersion::kBsp29, {stone, plank});
  start.slots.push_back(twinex::testing::reference_slot("sky1", 64, 32));  // kept in a WAD
  start.slots.push_back(twinex::testing::map_texture(renamed(tiles, "TILE3")));
  start.geometry_seed = seed;
  twinex::testing::MapSpec deep = twinex::testing::make_map(MapVersion::kBsp2, {slime, stone});
  deep.slots.push_back(twinex::testing::missing_slot());
  deep.slots.push_back(twinex::testing::map_texture(own));  // in no loose archive
  deep.geometry_seed = seed + 1;
  TextureSpec picture = textured("num_0", 16, 16, pic('n', Kind::kFlat, kGrey, kGrey, 0));
  picture.entry_type = 'B';  // a picture
  TextureSpec conchars = make_texture("conchars", 0, 0, 0);
  conchars.mip_offset = {0, 0, 0, 0};

  twinex::testing::PakSpec pak;
  auto add_member = [&pak](std::string name, std::vector<std::uint8_t> bytes) {
    twinex::testing::PakMember member;
    member.name = std::move(name);
    member.bytes = std::move(bytes);
    pak.members.push_back(std::move(member));
  };
  add_member("maps/start.bsp", twinex::testing::build_map(start));
  add_member("maps/Deep.bsp", twinex::testing::build_map(deep));
  add_member("progs.dat", std::vector<std::uint8_t>(96, 0x11));
  add_member("gfx.wad", twinex::testing::build_wad2(make_archive({picture, conchars})));
  out.push_back({"pak0.pak", twinex::testing::build_pak(pak), 6});

  const std::vector<std::uint8_t> standard = standard_palette_bytes();
  TextureSpec day = renamed(sign, "sign_day");
  day.palette = standard;
  TextureSpec night = renamed(sign, "sign_night");
  night.palette = dimmed(standard, 40);
  TextureSpec wad3_tiles = tiles;
  wad3_tiles.palette = standard;
  const ArchiveSpec halflife = twinex::testing::make_wad3_archive({day, night, wad3_tiles});
  out.push_back({"halflife.wad", twinex::testing::build_wad2(halflife), 3});
  return out;
}

// -------------------------------------------------------------- corpus --

struct CorpusOptions {
  std::uint64_t archives = 0;
  std::uint64_t textures = 0;
  bool mixed_sizes = false;
  double dup_rate = 0.01;
  std::uint64_t seed = 0;
  std::string prefix = "c";
  std::uint64_t base = 400;         // --history
  std::uint64_t per_archive = kArchiveLimit;  // --distinct
};

struct Written {
  std::uint64_t files = 0;
  std::uint64_t textures = 0;
  std::uint64_t duplicates = 0;  // --corpus: exact copies
  std::uint64_t retouched = 0;   // --history: versions that differ from the one before
  std::uint64_t bytes = 0;
};

void write_archive(const fs::path& path, const ArchiveSpec& fixture, std::uint64_t number,
                   Written& done) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = twinex::testing::build_wad2(fixture);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(
        "archive " + std::to_string(number) +
        " would exceed the 2 GiB a WAD2 archive can address; use fewer or "
        "smaller textures");
  }
  twinex::testing::write_file(path.string(), bytes);
  ++done.files;
  done.textures += fixture.textures.size();
  done.bytes += bytes.size();
}

std::size_t file_digits(std::uint64_t archives) {
  return std::max<std::size_t>(4, std::to_string(archives).size());
}

Written write_corpus(const fs::path& dir, const CorpusOptions& o) {
  // What drew each texture written so far, so a later one can copy it by
  // drawing it again: far less memory than the pixels of millions of
  // textures.
  struct Content {
    Art art;
    std::int32_t width;
    std::int32_t height;
  };
  std::vector<Content> contents;
  if (o.archives * o.textures <= (std::uint64_t{1} << 26)) {
    contents.reserve(static_cast<std::size_t>(o.archives * o.textures));
  }

  Rng rng(o.seed);
  // Grain of two shades: 16 x 16 textures of one kind and ramp then still
  // differ in the pixels the finder's quick test samples and sums.
  FreshArt fresh(mix64(o.seed ^ 0x243f6a8885a308d3ULL), kAllKinds, 2);
  const std::size_t digits = file_digits(o.archives);

  Written done;
  for (std::uint64_t a = 1; a <= o.archives; ++a) {
    ArchiveSpec fixture;
    fixture.textures.reserve(static_cast<std::size_t>(o.textures));
    for (std::uint64_t i = 1; i <= o.textures; ++i) {
      const std::uint64_t g = contents.size();
      Content c{};
      std::vector<std::uint8_t> pixels;
      if (g > 0 && rng.chance(o.dup_rate)) {
        c = contents[static_cast<std::size_t>(rng.below(g))];
        pixels = twinex::samples::draw(c.art, c.width, c.height);
        ++done.duplicates;
      } else {
        c.width = o.mixed_sizes ? mixed_side(rng) : 16;
        c.height = o.mixed_sizes ? mixed_side(rng) : 16;
        pixels = fresh.draw(c.width, c.height, &c.art);
      }
      contents.push_back(c);
      std::string name = "t";
      name += std::to_string(a);
      name += '_';
      name += std::to_string(i);
      fixture.textures.push_back(textured(std::move(name), c.width, c.height, pixels));
    }
    write_archive(dir / (o.prefix + padded(a, digits) + ".wad"), fixture, a, done);
  }
  return done;
}

// ------------------------------------------------------------- history --

// A collection's history: version v is archive v. Each base texture joins
// at some version and stays for a run of 10 to 50 versions (all of them
// when there are fewer); from one version to the next a few percent of the
// textures present are retouched, keeping their names. Textures sit in an
// archive in base order, so a version reads like the one before it.
Written write_history(const fs::path& dir, const CorpusOptions& o) {
  constexpr std::uint64_t kShortest = 10, kLongest = 50;
  constexpr double kRetouchRate = 0.03;
  struct Base {
    std::string name;
    std::int32_t width;
    std::int32_t height;
    std::uint64_t first;  // first version holding it, 1-based
    std::uint64_t last;
    std::vector<std::uint8_t> pixels;  // as of the version being written
  };

  Rng rng(o.seed ^ 0x452821e638d01377ULL);
  FreshArt fresh(mix64(o.seed ^ 0xbe5466cf34e90c6cULL), kAllKinds, 1);
  std::vector<Base> bases;
  bases.reserve(static_cast<std::size_t>(o.base));
  for (std::uint64_t b = 0; b < o.base; ++b) {
    Base t;
    t.width = mixed_side(rng);
    t.height = mixed_side(rng);
    Art art;
    t.pixels = fresh.draw(t.width, t.height, &art);
    t.name = std::string(twinex::samples::kind_name(art.kind)) + std::to_string(b + 1);
    const std::uint64_t shortest = std::min(kShortest, o.archives);
    const std::uint64_t longest = std::min(kLongest, o.archives);
    const std::uint64_t span = shortest + rng.below(longest - shortest + 1);
    t.first = 1 + rng.below(o.archives - span + 1);
    t.last = t.first + span - 1;
    bases.push_back(std::move(t));
  }

  const std::size_t digits = file_digits(o.archives);
  Written done;
  for (std::uint64_t v = 1; v <= o.archives; ++v) {
    ArchiveSpec fixture;
    for (Base& t : bases) {
      if (v < t.first || v > t.last) continue;
      if (v > t.first && rng.chance(kRetouchRate)) {
        twinex::samples::retouch(t.pixels, rng, rng.between(1, 6));
        ++done.retouched;
      }
      fixture.textures.push_back(textured(t.name, t.width, t.height, t.pixels));
    }
    if (fixture.textures.size() > kArchiveLimit) {
      throw std::runtime_error("version " + std::to_string(v) + " would hold more than " +
                               std::to_string(kArchiveLimit) +
                               " textures; use fewer base textures or more archives");
    }
    write_archive(dir / (o.prefix + padded(v, digits) + ".wad"), fixture, v, done);
  }
  return done;
}

// ------------------------------------------------------------ distinct --

// Textures that all differ: each drawn from its own seed, kind and ramps
// (never a flat colour), sides 16 to 128 in steps of 16, `per_archive` to
// an archive.
Written write_distinct(const fs::path& dir, const CorpusOptions& o) {
  Rng rng(o.seed ^ 0x13198a2e03707344ULL);
  FreshArt fresh(mix64(o.seed ^ 0xa4093822299f31d0ULL), kNotFlat, 1);
  const std::uint64_t archives = (o.textures + o.per_archive - 1) / o.per_archive;
  const std::size_t digits = file_digits(archives);
  Written done;
  std::uint64_t made = 0;
  for (std::uint64_t a = 1; a <= archives; ++a) {
    ArchiveSpec fixture;
    for (std::uint64_t i = 0; i < o.per_archive && made < o.textures; ++i, ++made) {
      const std::int32_t width = 16 * rng.between(1, 8);
      const std::int32_t height = 16 * rng.between(1, 8);
      Art art;
      std::vector<std::uint8_t> pixels = fresh.draw(width, height, &art);
      fixture.textures.push_back(textured(
          std::string(twinex::samples::kind_name(art.kind)) + std::to_string(made + 1), width,
          height, pixels));
    }
    write_archive(dir / (o.prefix + padded(a, digits) + ".wad"), fixture, a, done);
  }
  return done;
}

// ---------------------------------------------------------------- game --

// A game folder for benchmarks: loose archives tex1.wad ... of 500 textures
// each (mixed sizes), and pak0.pak holding `maps` maps, every other one
// BSP2, each embedding 64 textures of the loose archives (a few renamed)
// and 4 MiB of other lumps. The PAK is written member by member.
Written write_game(const fs::path& dir, const CorpusOptions& o) {
  constexpr std::uint64_t kPool = 2000, kPerArchive = 500, kPerMap = 64;
  constexpr std::size_t kGeometry = std::size_t{4} << 20;
  Rng rng(o.seed ^ 0x3f84d5b5b5470917ULL);
  FreshArt fresh(mix64(o.seed ^ 0x9216d5d98979fb1bULL), kAllKinds, 1);
  std::vector<TextureSpec> pool;
  pool.reserve(kPool);
  Written done;
  for (std::uint64_t i = 0; i < kPool; ++i) {
    const std::int32_t width = mixed_side(rng);
    const std::int32_t height = mixed_side(rng);
    Art art;
    std::vector<std::uint8_t> pixels = fresh.draw(width, height, &art);
    pool.push_back(textured(std::string(twinex::samples::kind_name(art.kind)) + std::to_string(i + 1),
                            width, height, pixels));
  }
  for (std::uint64_t a = 0; a < kPool / kPerArchive; ++a) {
    ArchiveSpec fixture;
    fixture.textures.assign(pool.begin() + static_cast<std::ptrdiff_t>(a * kPerArchive),
                            pool.begin() + static_cast<std::ptrdiff_t>((a + 1) * kPerArchive));
    write_archive(dir / ("tex" + std::to_string(a + 1) + ".wad"), fixture, a + 1, done);
  }
  twinex::testing::PakFileWriter pak((dir / "pak0.pak").string());
  for (std::uint64_t m = 1; m <= o.archives; ++m) {
    twinex::testing::MapSpec map;
    map.version = m % 2 == 0 ? twinex::testing::MapVersion::kBsp2 : twinex::testing::MapVersion::kBsp29;
    map.geometry_size = kGeometry;
    map.geometry_seed = o.seed + m;
    for (std::uint64_t t = 0; t < kPerMap; ++t) {
      TextureSpec texture = pool[static_cast<std::size_t>(rng.below(kPool))];
      if (rng.chance(0.05)) {
        texture.name = std::to_string(m);
        texture.name.insert(texture.name.begin(), 'm');
        texture.name += '_';
        texture.name += std::to_string(t);
      }
      map.slots.push_back(twinex::testing::map_texture(std::move(texture)));
    }
    std::string member = "maps/m";
    member += padded(m, 3);
    member += ".bsp";
    pak.add(member, twinex::testing::build_map(map));
    done.textures += kPerMap;
  }
  done.bytes += pak.finish();
  ++done.files;
  return done;
}

// ------------------------------------------------------------- options --

std::uint64_t parse_uint(std::string_view option, std::string_view text,
                         std::uint64_t min, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min ||
      value > max) {
    throw UsageError(std::string(option) + " wants a whole number from " +
                     std::to_string(min) + " to " + std::to_string(max) +
                     ", not '" + std::string(text) + "'");
  }
  return value;
}

double parse_rate(std::string_view option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The negated comparison also rejects NaN.
  if (text.empty() || errno != 0 || end != text.c_str() + text.size() ||
      !(value >= 0.0 && value <= 1.0)) {
    throw UsageError(std::string(option) +
                     " wants a number from 0.0 to 1.0, not '" + text + "'");
  }
  return value;
}

struct Options {
  enum class Mode { kNone, kHelp, kDemo, kCorpus, kHistory, kDistinct, kGame } mode = Mode::kNone;
  std::string dir;
  CorpusOptions corpus;
  // Which options were given, to reject ones that do not apply.
  bool archives = false, textures = false, sizes = false, dup_rate = false,
       prefix = false, base = false, per_archive = false, maps = false;
};

Options parse_args(int argc, char** argv) {
  Options o;
  std::string textures_text;  // checked once the mode is known
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inline_value;
    if (const auto eq = arg.find('=');
        arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    auto set_mode = [&](Options::Mode m) {
      if (o.mode != Options::Mode::kNone) {
        throw UsageError("give only one of --demo, --corpus, --history, --distinct and --game");
      }
      o.mode = m;
      o.dir = value();
      if (o.dir.empty()) throw UsageError(arg + " needs a directory");
    };

    if (arg == "--help" || arg == "-h") {
      if (inline_value) throw UsageError("--help takes no value");
      o.mode = Options::Mode::kHelp;
      return o;
    } else if (arg == "--demo") {
      set_mode(Options::Mode::kDemo);
    } else if (arg == "--corpus") {
      set_mode(Options::Mode::kCorpus);
    } else if (arg == "--history") {
      set_mode(Options::Mode::kHistory);
    } else if (arg == "--distinct") {
      set_mode(Options::Mode::kDistinct);
    } else if (arg == "--game") {
      set_mode(Options::Mode::kGame);
    } else if (arg == "--maps") {
      o.corpus.archives = parse_uint(arg, value(), 1, 400);
      o.maps = true;
    } else if (arg == "--archives") {
      o.corpus.archives = parse_uint(arg, value(), 1, 999999);
      o.archives = true;
    } else if (arg == "--textures") {
      textures_text = value();
      o.textures = true;
    } else if (arg == "--base") {
      o.corpus.base = parse_uint(arg, value(), 1, 99999);
      o.base = true;
    } else if (arg == "--per-archive") {
      o.corpus.per_archive = parse_uint(arg, value(), 1, kArchiveLimit);
      o.per_archive = true;
    } else if (arg == "--sizes") {
      const std::string v = value();
      if (v == "16") {
        o.corpus.mixed_sizes = false;
      } else if (v == "mixed") {
        o.corpus.mixed_sizes = true;
      } else {
        throw UsageError("--sizes wants 16 or mixed, not '" + v + "'");
      }
      o.sizes = true;
    } else if (arg == "--dup-rate") {
      o.corpus.dup_rate = parse_rate(arg, value());
      o.dup_rate = true;
    } else if (arg == "--seed") {
      o.corpus.seed = parse_uint(arg, value(), 0, UINT64_MAX);
    } else if (arg == "--prefix") {
      o.corpus.prefix = value();
      if (o.corpus.prefix.empty() ||
          o.corpus.prefix.find('/') != std::string::npos) {
        throw UsageError("--prefix wants a non-empty name without '/'");
      }
      o.prefix = true;
    } else {
      throw UsageError("unknown argument '" + arg + "'");
    }
  }

  const bool corpus_only = o.sizes || o.dup_rate;
  if (o.maps && o.mode != Options::Mode::kGame && o.mode != Options::Mode::kHelp) {
    throw UsageError("--maps applies to --game only");
  }
  switch (o.mode) {
    case Options::Mode::kNone:
      throw UsageError("give --demo DIR, --corpus DIR, --history DIR, --distinct DIR or --game DIR");
    case Options::Mode::kDemo:
      if (o.archives || o.textures || o.sizes || o.dup_rate || o.prefix || o.base ||
          o.per_archive || o.maps) {
        throw UsageError("--demo takes only --seed");
      }
      break;
    case Options::Mode::kGame:
      if (o.archives || o.textures || o.sizes || o.dup_rate || o.prefix || o.base ||
          o.per_archive) {
        throw UsageError("--game takes only --maps and --seed");
      }
      if (!o.maps) o.corpus.archives = 48;
      break;
    case Options::Mode::kCorpus:
      if (!o.archives || !o.textures) {
        throw UsageError("--corpus needs --archives and --textures");
      }
      if (o.base || o.per_archive) {
        throw UsageError("--base and --per-archive do not apply to --corpus");
      }
      o.corpus.textures = parse_uint("--textures", textures_text, 0, kMaxTextures);
      break;
    case Options::Mode::kHistory:
      if (o.textures || corpus_only || o.per_archive) {
        throw UsageError("--history takes only --archives, --base, --seed and --prefix");
      }
      if (!o.archives) o.corpus.archives = 120;
      if (o.corpus.archives > 9999) throw UsageError("--history takes at most 9999 archives");
      if (!o.prefix) o.corpus.prefix = "h";
      break;
    case Options::Mode::kDistinct:
      if (!o.textures) throw UsageError("--distinct needs --textures");
      if (o.archives || corpus_only || o.base) {
        throw UsageError("--distinct takes only --textures, --per-archive, --seed and --prefix");
      }
      o.corpus.textures = parse_uint("--textures", textures_text, 1, 99999999);
      if (!o.prefix) o.corpus.prefix = "d";
      break;
    case Options::Mode::kHelp:
      break;
  }
  return o;
}

void make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create '" + dir.string() +
                             "': " + ec.message());
  }
  if (!fs::is_directory(dir, ec)) {
    throw std::runtime_error("'" + dir.string() + "' is not a directory");
  }
}

int run(int argc, char** argv) {
  const Options o = parse_args(argc, argv);
  if (o.mode == Options::Mode::kHelp) {
    std::cout << kUsage;
    return 0;
  }
  const fs::path dir(o.dir);
  make_dir(dir);

  switch (o.mode) {
    case Options::Mode::kDemo:
      for (const NamedArchive& a : demo_archives(o.corpus.seed)) {
        const std::vector<std::uint8_t> bytes =
            twinex::testing::build_wad2(a.fixture);
        const fs::path path = dir / a.file_name;
        twinex::testing::write_file(path.string(), bytes);
        const std::size_t n = a.fixture.textures.size();
        std::cout << "wrote " << path.string() << ": " << n
                  << (n == 1 ? " texture, " : " textures, ") << bytes.size()
                  << " bytes\n";
      }
      make_dir(dir / "game");
      for (const GameFile& f : demo_game(o.corpus.seed)) {
        const fs::path path = dir / "game" / f.file_name;
        twinex::testing::write_file(path.string(), f.bytes);
        std::cout << "wrote " << path.string() << ": " << f.textures
                  << (f.textures == 1 ? " texture, " : " textures, ") << f.bytes.size()
                  << " bytes\n";
      }
      return 0;
    case Options::Mode::kGame: {
      const Written w = write_game(dir, o.corpus);
      std::cout << "wrote a game folder to " << dir.string() << ": " << w.files
                << " files, " << w.textures << " textures, " << w.bytes << " bytes\n";
      return 0;
    }
    case Options::Mode::kCorpus: {
      const Written w = write_corpus(dir, o.corpus);
      std::cout << "wrote " << w.files << " archives to " << dir.string() << ": "
                << w.textures << " textures (" << w.duplicates << " exact copies), "
                << w.bytes << " bytes\n";
      return 0;
    }
    case Options::Mode::kHistory: {
      const Written w = write_history(dir, o.corpus);
      std::cout << "wrote " << w.files << " versions to " << dir.string() << ": "
                << w.textures << " textures of " << o.corpus.base << " base textures ("
                << w.retouched << " retouched), " << w.bytes << " bytes\n";
      return 0;
    }
    case Options::Mode::kDistinct: {
      const Written w = write_distinct(dir, o.corpus);
      std::cout << "wrote " << w.files << " archives to " << dir.string() << ": "
                << w.textures << " distinct textures, " << w.bytes << " bytes\n";
      return 0;
    }
    case Options::Mode::kNone:
    case Options::Mode::kHelp:
      break;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "twinex-samples: " << e.what()
              << "\n(twinex-samples --help shows usage)\n";
  } catch (const std::exception& e) {
    std::cerr << "twinex-samples: " << e.what() << "\n";
  }
  return 2;
}
