// twinex-samples: writes deterministic WAD2 archives to try the duplicate
// finder on.
//
//   --demo DIR     a few small hand-arranged archives covering the cases the
//                  finder has to tell apart (exact copies, look-alikes,
//                  repeated and case-folded names, '+' and '*' names)
//   --corpus DIR   many large archives of pseudo-random textures with a
//                  chosen share of exact copies, for benchmarks
//
// The same arguments always produce the same bytes.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/wad_writer.h"

namespace {

namespace fs = std::filesystem;
using twinex::testing::ArchiveSpec;
using twinex::testing::make_archive;
using twinex::testing::make_texture;
using twinex::testing::TextureSpec;

constexpr std::string_view kUsage =
    "usage: twinex-samples --demo DIR [--seed N]\n"
    "       twinex-samples --corpus DIR --archives A --textures T\n"
    "                      [--sizes 16|mixed] [--dup-rate R] [--seed N]\n"
    "                      [--prefix NAME]\n"
    "       twinex-samples --help\n"
    "\n"
    "  --demo DIR      write a handful of small, well-formed demo archives\n"
    "                  (base.wad, extra.wad, Metal.wad, misc.wad, lone.wad)\n"
    "  --corpus DIR    write A archives PREFIX0001.wad ... of T textures each\n"
    "  --archives A    number of archives, 1 to 999999\n"
    "  --textures T    textures per archive, 0 to 5212338 (a WAD2 archive\n"
    "                  must stay below 2 GiB)\n"
    "  --sizes S       16: every texture 16x16 (default); mixed: width and\n"
    "                  height each 16..256 in steps of 16, mostly small\n"
    "  --dup-rate R    share of textures, 0.0 to 1.0, that are exact pixel\n"
    "                  copies of an earlier texture under another name\n"
    "                  (default 0.01)\n"
    "  --seed N        any unsigned 64-bit number (default 0)\n"
    "  --prefix NAME   archive file name prefix (default c)\n"
    "\n"
    "DIR is created if missing; existing files of the same names are\n"
    "replaced. The same arguments always give the same bytes.\n";

// Most 16x16 textures (380 bytes + 32-byte entry) whose archive still has
// 32-bit offsets.
constexpr std::uint64_t kMaxTextures =
    (INT32_MAX - twinex::testing::kHeaderSize) /
    (380 + twinex::testing::kEntrySize);
static_assert(kMaxTextures == 5212338);

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// splitmix64; small, fast and good enough for choosing sizes and copies.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(mix64(seed)) {}

  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix64(state_);
  }
  // Uniform in [0, n), n > 0. The modulo bias is below 2^-40 for any n
  // this tool uses.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // True with probability p (p <= 0 never, p >= 1 always).
  bool chance(double p) {
    const double u = static_cast<double>(next() >> 11) * 0x1p-53;
    return u < p;
  }

 private:
  std::uint64_t state_;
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
  for (std::size_t k = 0; k < 4; ++k) {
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

std::vector<NamedArchive> demo_archives(std::uint64_t seed) {
  // One pixel pattern per character (case matters); a shared character
  // means identical pixels.
  const std::uint64_t base = mix64(seed) & ~std::uint64_t{0xff};
  auto pat = [base](char id) {
    return base + static_cast<std::uint64_t>(static_cast<unsigned char>(id));
  };

  const TextureSpec sky = make_texture("sky4", 64, 32, pat('S'));

  // Comments name what a texture shares with an earlier one.
  std::vector<NamedArchive> out;
  // clang-format off
  out.push_back({"base.wad", make_archive({
      make_texture("wall1", 16, 16, pat('A')),
      make_texture("brick2", 16, 16, pat('A')),  // pixels of wall1
      make_texture("floor3", 32, 32, pat('B')),
      make_texture("+0lava", 32, 32, pat('L')),
      make_texture("+1lava", 32, 32, pat('L')),  // pixels of +0lava
      make_texture("*water", 64, 64, pat('W')),
      sky,
      make_texture("wall1", 16, 16, pat('C')),  // name of wall1, own pixels
  })});
  out.push_back({"extra.wad", make_archive({
      make_texture("water", 64, 64, pat('W')),   // pixels of *water
      make_texture("WALL1", 16, 16, pat('c')),   // upper-case wall1, own pixels
      make_texture("crate", 16, 16, pat('A')),   // pixels of wall1
      make_texture("floor3", 32, 32, pat('B')),  // name and pixels of floor3
      rows_reversed(sky, "sky4flip"),            // sky4 upside down
      make_texture("door", 64, 64, pat('D')),
  })});
  out.push_back({"Metal.wad", make_archive({
      make_texture("metal1", 32, 32, pat('M')),
      make_texture("metal2", 32, 32, pat('N')),
      make_texture("floor3", 32, 32, pat('F')),  // name of floor3, own pixels
      make_texture("+0lava", 32, 32, pat('L')),  // name and pixels of +0lava
      make_texture("CRATE", 16, 16, pat('A')),   // upper-case crate and pixels
      make_texture("vent", 64, 32, pat('V')),
  })});
  out.push_back({"misc.wad", make_archive({
      make_texture("panel", 64, 32, pat('P')),
      make_texture("panel", 64, 32, pat('P')),  // exact repeat of panel
      make_texture("Wall1", 16, 16, pat('C')),  // second wall1 of base.wad
      make_texture("grate", 32, 32, pat('G')),
      make_texture("flat5", 64, 64, pat('Q')),
  })});
  out.push_back({"lone.wad", make_archive({
      make_texture("unique1", 16, 16, pat('U')),
  })});
  // clang-format on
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
};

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

std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

struct Written {
  std::uint64_t files = 0;
  std::uint64_t textures = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t bytes = 0;
};

Written write_corpus(const fs::path& dir, const CorpusOptions& o) {
  // What each texture written so far looks like, so a later one can copy it.
  struct Content {
    std::uint64_t seed;
    std::int32_t width;
    std::int32_t height;
  };
  std::vector<Content> contents;
  if (o.archives * o.textures <= (std::uint64_t{1} << 26)) {
    contents.reserve(static_cast<std::size_t>(o.archives * o.textures));
  }

  Rng rng(o.seed);
  // Fresh textures get consecutive pattern seeds: distinct by construction.
  const std::uint64_t seed_base = mix64(o.seed ^ 0x243f6a8885a308d3ULL);
  const std::size_t digits =
      std::max<std::size_t>(4, std::to_string(o.archives).size());

  Written done;
  for (std::uint64_t a = 1; a <= o.archives; ++a) {
    ArchiveSpec fixture;
    fixture.textures.reserve(static_cast<std::size_t>(o.textures));
    for (std::uint64_t i = 1; i <= o.textures; ++i) {
      const std::uint64_t g = contents.size();
      Content c{};
      if (g > 0 && rng.chance(o.dup_rate)) {
        c = contents[static_cast<std::size_t>(rng.below(g))];
        ++done.duplicates;
      } else {
        c.seed = seed_base + g;
        c.width = o.mixed_sizes ? mixed_side(rng) : 16;
        c.height = o.mixed_sizes ? mixed_side(rng) : 16;
      }
      contents.push_back(c);
      std::string name = "t";
      name += std::to_string(a);
      name += '_';
      name += std::to_string(i);
      fixture.textures.push_back(
          make_texture(std::move(name), c.width, c.height, c.seed));
    }
    std::vector<std::uint8_t> bytes;
    try {
      bytes = twinex::testing::build_wad2(fixture);
    } catch (const std::invalid_argument&) {
      throw std::runtime_error(
          "archive " + std::to_string(a) +
          " would exceed the 2 GiB a WAD2 archive can address; use fewer or "
          "smaller textures");
    }
    const fs::path path = dir / (o.prefix + padded(a, digits) + ".wad");
    twinex::testing::write_file(path.string(), bytes);
    ++done.files;
    done.textures += o.textures;
    done.bytes += bytes.size();
  }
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
  enum class Mode { kNone, kHelp, kDemo, kCorpus } mode = Mode::kNone;
  std::string dir;
  CorpusOptions corpus;
  // Which options were given, to reject ones that do not apply.
  bool archives = false, textures = false, sizes = false, dup_rate = false,
       prefix = false;
};

Options parse_args(int argc, char** argv) {
  Options o;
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
        throw UsageError("give only one of --demo and --corpus");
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
    } else if (arg == "--archives") {
      o.corpus.archives = parse_uint(arg, value(), 1, 999999);
      o.archives = true;
    } else if (arg == "--textures") {
      o.corpus.textures = parse_uint(arg, value(), 0, kMaxTextures);
      o.textures = true;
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

  switch (o.mode) {
    case Options::Mode::kNone:
      throw UsageError("give --demo DIR or --corpus DIR");
    case Options::Mode::kDemo:
      if (o.archives || o.textures || o.sizes || o.dup_rate || o.prefix) {
        throw UsageError("--demo takes only --seed");
      }
      break;
    case Options::Mode::kCorpus:
      if (!o.archives || !o.textures) {
        throw UsageError("--corpus needs --archives and --textures");
      }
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

  if (o.mode == Options::Mode::kDemo) {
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
    return 0;
  }

  const Written w = write_corpus(dir, o.corpus);
  std::cout << "wrote " << w.files << " archives to " << dir.string() << ": "
            << w.textures << " textures (" << w.duplicates << " exact copies), "
            << w.bytes << " bytes\n";
  return 0;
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
