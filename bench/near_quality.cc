// Measures the look-alike search on real and generated textures:
//   twinex-bench-near-quality [--wads DIR] [--palette FILE] [--originals N]
//                             [--distinct N] [--exhaustive N] [--seed S] [--threads T]
// Reads every mipmap texture of the archives in DIR (never writing there),
// makes one variant of each kind of N chosen textures, adds N distinct
// picture-like generated textures, and prints per kind the recall with the
// default options and at other distances, the pairs among the distinct
// textures, the share of the pairs that the index finds compared with
// comparing every pair of the first textures, and the time per signature.
//   twinex-bench-near-quality --groups FOLDER [--distance D] [--sheet-height H]
// instead lists the groups of the real textures themselves and draws those
// of structured textures into FOLDER, ten to a PNG sheet, to be looked at,
// each picture H pixels high (default 56).
//   twinex-bench-near-quality --stages 1 [--originals N]
// instead prints, per kind of variant, how many pairs of a variant with its
// original the search finds and at which stage it loses the others (the
// hashes, the grids, the pixels), or leaves them for being flat.
//   twinex-bench-near-quality --family N [--threads T]
// instead groups one generated texture in N versions, each retouched in
// its own place, at N, N/2 and N/4, and prints the pairs and the time.
//   twinex-bench-near-quality --scale N [--threads T]
// instead times the signatures and the search of N generated 16 x 16
// textures, one in ten a copy, as at the format's limit.
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "bench/near_kit.h"
#include "catalogue/palette.h"
#include "near/near_groups.h"
#include "near/near_index.h"
#include "near/near_signature.h"

namespace twinex {
namespace {

using bench::at;
using bench::blank;
using bench::generate;
using bench::kKindNames;
using bench::kKinds;
using bench::kMipCopy;
using bench::Picture;
using bench::view_of;

// Writes rows of pictures, each drawn `height` pixels high, into the PNG
// file `path`.
void write_sheet(const std::string& path, const std::vector<std::vector<const Picture*>>& rows, const Palette& palette,
                 int height) {
  constexpr int kGap = 6;
  int total_width = 0;
  for (const auto& pictures : rows) {
    int width = kGap;
    for (const Picture* p : pictures) width += std::max(1, p->width * height / p->height) + kGap;
    total_width = std::max(total_width, width);
  }
  const int total_height = static_cast<int>(rows.size()) * (height + kGap) + kGap;
  std::vector<uint8_t> image(static_cast<std::size_t>(total_width) * static_cast<std::size_t>(total_height) * 3, 255);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    int left = kGap;
    const int top = kGap + static_cast<int>(r) * (height + kGap);
    for (const Picture* pp : rows[r]) {
      const Picture& p = *pp;
      const int w = std::max(1, p.width * height / p.height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t c = at(p, std::min(p.width - 1, x * p.height / height), std::min(p.height - 1, y * p.height / height));
          uint8_t* out = &image[(static_cast<std::size_t>(y + top) * static_cast<std::size_t>(total_width) + static_cast<std::size_t>(left + x)) * 3];
          out[0] = palette.red(c);
          out[1] = palette.green(c);
          out[2] = palette.blue(c);
        }
      left += w + kGap;
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(total_width), static_cast<png_uint_32>(total_height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < total_height; ++y)
    png_write_row(png, &image[static_cast<std::size_t>(y) * static_cast<std::size_t>(total_width) * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

struct Arguments {
  std::string wads = "/work/shared/wads";
  std::string palette;
  int originals = 300;
  int distinct = 100000;
  int exhaustive = 20000;
  uint32_t seed = 20261224;
  unsigned threads = 6;
  int distance = kDefaultNearDistance;
  int scale = 0;       // with a count: only the cost at the format's limit
  int family = 0;      // with a count: only the cost of one texture's versions
  std::string groups;  // with a folder: only the groups of the real textures, drawn there
  int sheet_height = 56;  // the height each picture is drawn at on the sheets
  int stages = 0;  // only where the variants' pairs are lost; 2 lists each lost pair
};

// A cheap 16 x 16 picture for the scale test: coarse value noise on a
// 4 x 4 lattice with speckle, in one ramp.
Picture small_picture(uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::array<int, 25> lattice{};
  for (int& v : lattice) v = static_cast<int>(next() % 16);
  Picture p = blank(16, 16, "s");
  const int ramp = static_cast<int>(next() % 14);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int ix = x / 4, iy = y / 4, tx = x % 4, ty = y % 4;
      auto v = [&](int a, int b) { return lattice[static_cast<std::size_t>((b % 5) * 5 + (a % 5))]; };
      const int top = v(ix, iy) * (4 - tx) + v(ix + 1, iy) * tx;
      const int bottom = v(ix, iy + 1) * (4 - tx) + v(ix + 1, iy + 1) * tx;
      const int value = (top * (4 - ty) + bottom * ty) / 16 + static_cast<int>(next() % 3) - 1;
      at(p, x, y) = static_cast<uint8_t>(ramp * 16 + std::clamp(value, 0, 15));
    }
  return p;
}

// The cost at the format's limit: `count` textures of 16 x 16, one in ten
// a copy of another, their signatures and the search.
int run_scale(uint32_t count, unsigned threads, const Palette& palette) {
  std::vector<NearTexture> textures(count, NearTexture{1, 16, 16});
  auto fetch_picture = [](uint32_t i) { return small_picture(i % 10 == 9 ? i - 9 : i); };
  const auto made = std::chrono::steady_clock::now();
  uint64_t sink = 0;
  for (uint32_t i = 0; i < count; i += 97) sink += small_picture(i).level0[0];
  const double make_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count() * 97;
  std::vector<Picture> held(threads);
  const auto start = std::chrono::steady_clock::now();
  std::vector<NearSignature> signatures(count);
  {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (uint32_t i = t; i < count; i += threads) {
          const Picture p = fetch_picture(i);
          signatures[i] = compute_signature(view_of(p), palette);
        }
      });
    for (auto& th : pool) th.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("scale: %u textures of 16 x 16: signatures %.2f s on %u threads (%.2f us each per thread, of which making the picture ~%.2f us) [%llu]\n",
              count, seconds, threads, seconds * 1e6 * threads / count, make_seconds * 1e6 / count,
              static_cast<unsigned long long>(sink & 1));
  NearOptions options;
  options.threads = threads;
  const auto s2 = std::chrono::steady_clock::now();
  const auto pairs = find_look_alike_pairs(signatures, textures, options, {});
  std::printf("scale: search %.2f s on %u threads, %zu pairs\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - s2).count(), threads, pairs.size());
  return 0;
}

// One texture in `count` versions, each with its own small patch painted
// over (a clone of another part, 1% of the pixels), grouped through every
// stage; the time at count, count / 2 and count / 4 shows how grouping a
// family grows.
int run_family(int count, unsigned threads, const Palette& palette) {
  const Picture base = generate(7);
  for (int n = std::max(1, count / 4); n <= count; n *= 2) {
    std::vector<Picture> versions;
    std::mt19937 rng(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) versions.push_back(bench::make_variant(base, bench::kRetouch1, rng, palette));
    std::vector<NearSignature> signatures;
    std::vector<NearTexture> textures;
    for (const Picture& p : versions) {
      signatures.push_back(compute_signature(view_of(p), palette));
      textures.push_back({1, p.width, p.height});
    }
    NearOptions options;
    options.threads = threads;
    NearCallbacks callbacks;
    callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool colours_differ, bool shifted) {
      TextureView x = view_of(versions[a]);
      TextureView y = view_of(versions[b]);
      x.palette = &palette;
      y.palette = &palette;
      return drawings_agree(x, y, colours_differ, shifted);
    };
    uint64_t confirmed = 0;
    NearCallbacks counted = callbacks;
    counted.drawings_agree = [&](uint32_t a, uint32_t b, bool colours_differ, bool shifted) {
      ++confirmed;
      return callbacks.drawings_agree(a, b, colours_differ, shifted);
    };
    const auto start = std::chrono::steady_clock::now();
    const auto groups = find_look_alikes(signatures, textures, options, counted);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t members = 0;
    for (const auto& g : groups) members += g.members.size();
    std::printf("family of %d versions: %zu groups of %zu textures, %llu pairs confirmed on the pixels, %.3f s\n", n,
                groups.size(), members, static_cast<unsigned long long>(confirmed), seconds);
    if (n == count) break;
  }
  return 0;
}

// Where the pair of each variant with its original is lost: not
// proposed by the hashes, refused by the grids, or refused by the pixels
// (the pixel stage as the program asks it: one drawing only for pairs of
// unlike colours or proposed by one hash alone). Exact copies of a mip
// level, which the program finds by their bytes, are not looked for here.
int run_stages(const bench::VariantSet& chosen, const Palette& palette, bool verbose, bool verbose_all) {
  const NearOptions options;
  std::printf("%-18s %6s %7s %7s %7s %7s %7s\n", "stages", "pairs", "found", "hashes", "grids", "pixels", "flat");
  for (int kind = 0; kind < kKinds; ++kind) {
    int pairs = 0, found = 0, by_hashes = 0, by_grids = 0, by_pixels = 0, flat = 0;
    for (std::size_t k = 0; k < chosen.originals.size(); ++k) {
      const Picture& o = chosen.originals[k];
      const Picture& v = chosen.variants[static_cast<std::size_t>(kind)][k];
      if (!bench::format_allows(o.width, o.height) || !bench::format_allows(v.width, v.height)) continue;
      ++pairs;
      if (o.width == v.width && o.height == v.height && o.level0 == v.level0) {
        ++found;  // byte-identical: the duplicate search reports it
        continue;
      }
      const NearSignature so = compute_signature(view_of(o), palette);
      const NearSignature sv = compute_signature(view_of(v), palette);
      if (so.flat() || sv.flat()) {
        ++flat;
        continue;
      }
      const PairJudgement j = judge_pair(so, {1, o.width, o.height}, sv, {2, v.width, v.height}, options);
      int colours = 0;
      for (std::size_t c = 0; c < 3; ++c) colours = std::max(colours, std::abs(so.mean_rgb[c] - sv.mean_rgb[c]));
      const bool plain = j.proposed && j.grids_agree;
      const bool shift = j.shift_proposed && j.shifted_grids_agree;
      TextureView a = view_of(o);
      TextureView b = view_of(v);
      a.palette = &palette;
      b.palette = &palette;
      const bool agree = (plain && drawings_agree(a, b, colours > kColourDifference || j.wide, false)) ||
                         (shift && drawings_agree(a, b, colours > kColourDifference, true));
      if (verbose && (!agree || verbose_all)) {
        int plain_d = 64, detail_d = 64, best_corr = -1000, best_cells = 0;
        for (int t = 0; t < kDihedralTransforms; ++t) {
          plain_d = std::min(plain_d, std::popcount(dihedral_hash(so.plain_hash, t) ^ sv.plain_hash));
          detail_d = std::min(detail_d, std::popcount(dihedral_detail_hash(so.detail_hash, t) ^ sv.detail_hash));
          const GridMatch m = compare_grids(so.grid, sv.grid, t);
          if (m.correlation > best_corr) {
            best_corr = m.correlation;
            best_cells = m.matching_cells;
          }
        }
        const int signs_d = std::popcount(grid_signs(so.grid) ^ grid_signs(sv.grid));
        auto signs_at = [](const NearGrid& g, int level) {
          uint64_t bits = 0;
          for (int c = 0; c < kGridCells; ++c)
            if (g.at(c) >= level) bits |= uint64_t{1} << c;
          return bits;
        };
        int low_d = 64, high_d = 64, q_d = 999;
        for (int t = 0; t < kDihedralTransforms; ++t) {
          // the grid of the original under t, as compare_grids reads it
          NearGrid moved;
          for (int by = 0; by < kGridSide; ++by)
            for (int bx = 0; bx < kGridSide; ++bx) {
              int x = t >= 4 ? by : bx;
              int y = t >= 4 ? bx : by;
              if (t & 1) x = kGridSide - 1 - x;
              if (t & 2) y = kGridSide - 1 - y;
              moved.set(by * kGridSide + bx, so.grid.at(y * kGridSide + x));
            }
          low_d = std::min(low_d, std::popcount(signs_at(moved, 6) ^ signs_at(sv.grid, 6)));
          high_d = std::min(high_d, std::popcount(signs_at(moved, 10) ^ signs_at(sv.grid, 10)));
          int q = 0;
          for (int c = 0; c < kGridCells; ++c) q += std::abs(moved.at(c) / 4 - sv.grid.at(c) / 4);
          q_d = std::min(q_d, q);
        }
        const DrawingMatch dm = drawing_match(a, b);
        const ColourMatch cm = colour_match(a, b, 1);
        const ColourMatch bm = colour_match(a, b, 2, true);
        int shifted_corr = -1000;
        for (int dy = 0; dy < kGridSide; ++dy)
          for (int dx = 0; dx < kGridSide; ++dx)
            shifted_corr = std::max(shifted_corr, compare_grids(so.grid, sv.grid, 0, dx, dy).correlation);
        std::printf("  ramp %d edges %d/%d", std::popcount(so.ramp_hash ^ sv.ramp_hash), sign_edges(so.ramp_hash),
                    sign_edges(sv.ramp_hash));
        std::printf("  fourier %d shifted corr %d", std::popcount(so.fourier_bits() ^ sv.fourier_bits()), shifted_corr);
        std::printf("  %s %-16s %-16s %3dx%-3d d%u%s plain %d block %d signs %d low %d high %d q4 %d edges %d/%d corr %d cells %d colours %d share %d differing %d dense %d windowed %d ground %d error %d strong %d dense %d windowed %d blur %d bstrong %d bmoved %d bdense %d bcontrast %d\n", agree ? "ok  " : "lost",
                    kKindNames[kind], o.name.c_str(), o.width, o.height, j.distance, j.wide ? " wide" : "", plain_d,
                    detail_d, signs_d, low_d, high_d, q_d, sign_edges(so.detail_hash), sign_edges(grid_signs(so.grid)), best_corr,
                    best_cells, colours, static_cast<int>(dm.share), static_cast<int>(dm.differing), dm.spread.dense, dm.spread.windowed, static_cast<int>(dm.ground), cm.error, static_cast<int>(cm.strong), cm.spread.dense, cm.spread.windowed, bm.error, static_cast<int>(bm.strong), static_cast<int>(bm.moved), bm.spread.dense, bm.contrast);
      }
      if (agree) ++found;
      else if (!j.proposed && !j.shift_proposed) ++by_hashes;
      else if (!plain && !shift) ++by_grids;
      else ++by_pixels;
    }
    std::printf("%-18s %6d %6.1f%% %7d %7d %7d %7d\n", kKindNames[kind], pairs, 100.0 * found / std::max(1, pairs),
                by_hashes, by_grids, by_pixels, flat);
  }
  return 0;
}

int run(const Arguments& args) {
  Palette palette = standard_palette();
  std::string reason;
  if (!args.palette.empty() && !load_palette(args.palette, palette, reason)) {
    std::fprintf(stderr, "palette: %s\n", reason.c_str());
    return 1;
  }
  if (args.scale > 0) return run_scale(static_cast<uint32_t>(args.scale), args.threads, palette);
  if (args.family > 0) return run_family(args.family, args.threads, palette);
  // Originals: distinct level-0 contents with structure, from every archive.
  const std::vector<Picture> real = bench::distinct_real_textures(args.wads);
  std::printf("real textures: %zu distinct level-0 contents in %zu archives\n", real.size(),
              bench::archives_in(args.wads).size());
  if (!args.groups.empty()) {
    // The real textures in archive order (byte-identical copies left out,
    // as the duplicate search reports them): their groups listed, and the
    // groups of structured textures drawn on sheets of ten.
    std::vector<NearSignature> signatures;
    std::vector<NearTexture> textures;
    for (const Picture& p : real) {
      signatures.push_back(compute_signature(view_of(p), palette));
      textures.push_back({1, p.width, p.height});
    }
    NearCallbacks callbacks;
    callbacks.name = [&](uint32_t i) { return std::string_view(real[i].name); };
    callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool colours_differ, bool shifted) {
      TextureView x = view_of(real[a]);
      TextureView y = view_of(real[b]);
      x.palette = &palette;
      y.palette = &palette;
      return drawings_agree(x, y, colours_differ, shifted);
    };
    NearOptions options;
    options.max_distance = args.distance;
    options.flat_pairs = false;
    // As the program does: the hashes and the grids propose, a pair marked
    // as a copy of a smaller mip level stays one only when its bytes say
    // so, and the pixels confirm the others as the groups are formed.
    NearCallbacks candidates = callbacks;
    candidates.drawings_agree = nullptr;
    std::vector<LookAlikePair> pairs = find_look_alike_pairs(signatures, textures, options, candidates);
    for (LookAlikePair& pair : pairs) {
      if (pair.kind == LookAlikeKind::kAlike) continue;
      const auto level = static_cast<std::size_t>(pair.kind);
      const bool first_larger = real[pair.first].level0.size() > real[pair.second].level0.size();
      const Picture& big = real[first_larger ? pair.first : pair.second];
      const Picture& small = real[first_larger ? pair.second : pair.first];
      if (big.mips[level - 1].size() != small.level0.size() ||
          !is_mip_copy(small.level0.data(), big.mips[level - 1].data(), small.width, small.height))
        pair.kind = LookAlikeKind::kAlike;
    }
    const auto groups = form_look_alike_groups(pairs, textures, signatures, options, callbacks);
    std::printf("groups at D %d: %zu\n", options.max_distance, groups.size());
    std::filesystem::create_directories(args.groups);
    std::vector<std::vector<const Picture*>> sheet;
    int sheet_number = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::printf("group %zu:", g);
      std::vector<const Picture*> strip;
      bool flat = false;
      for (const LookAlikeMember& m : groups[g].members) {
        const Picture& p = real[m.texture];
        flat = flat || signatures[m.texture].flat();
        std::printf(" %s %dx%d d%u%s%s%s", p.name.c_str(), p.width, p.height, m.distance,
                    m.colours_differ ? " colours" : "", m.shifted ? " shifted" : "",
                    m.kind != LookAlikeKind::kAlike ? " mip" : "");
        if (strip.size() < 8) strip.push_back(&p);
      }
      if (!flat) {
        for (std::size_t k = 1; k < groups[g].members.size(); ++k) {
          TextureView x = view_of(real[groups[g].members[0].texture]);
          TextureView y = view_of(real[groups[g].members[k].texture]);
          x.palette = &palette;
          y.palette = &palette;
          const DrawingMatch dm = drawing_match(x, y);
          const ColourMatch cm = colour_match(x, y, 1);
          const ColourMatch bm = colour_match(x, y, 2, true);
          {
            int corr = -1000, cells = 0;
            for (int t = 0; t < kDihedralTransforms; ++t) {
              const GridMatch m = compare_grids(signatures[groups[g].members[0].texture].grid,
                                                signatures[groups[g].members[k].texture].grid, t);
              if (m.correlation > corr) {
                corr = m.correlation;
                cells = m.matching_cells;
              }
            }
            std::printf(" {corr %d cells %d}", corr, cells);
          }
          std::printf(" {od %d ca %d ba %d sh %d}", one_drawing(x, y), colours_accepted(cm, kDrawingError, kScatteredStrong),
                      colours_accepted(bm, kBlurredError, kBlurredStrong), shifted_drawing(x, y));
          std::printf(" {share %d differing %d dense %d windowed %d ground %d error %d strong %d dense %d windowed %d blur %d bstrong %d bmoved %d bdense %d}", static_cast<int>(dm.share),
                      static_cast<int>(dm.differing), dm.spread.dense, dm.spread.windowed, static_cast<int>(dm.ground), cm.error, static_cast<int>(cm.strong), cm.spread.dense, cm.spread.windowed, bm.error, static_cast<int>(bm.strong), static_cast<int>(bm.moved), bm.spread.dense);
        }
        std::printf("  [sheet %d row %zu]", sheet_number, sheet.size());
        sheet.push_back(strip);
      }
      std::printf("\n");
      if (sheet.size() == 10 || (g + 1 == groups.size() && !sheet.empty())) {
        char file[64];
        std::snprintf(file, sizeof file, "/sheet%02d.png", sheet_number++);
        write_sheet(args.groups + file, sheet, palette, args.sheet_height);
        sheet.clear();
      }
    }
    return 0;
  }

  std::mt19937 rng(args.seed);
  const bench::VariantSet chosen = bench::choose_with_variants(real, args.originals, rng, palette);
  if (args.stages > 0) return run_stages(chosen, palette, args.stages > 1, args.stages > 2);
  std::vector<Picture> items;   // originals, each followed by its variants
  std::vector<int> kind_of;     // -1 original, else the kind
  std::vector<uint32_t> origin; // the original's item of a variant
  for (std::size_t k = 0; k < chosen.originals.size(); ++k) {
    const auto original = static_cast<uint32_t>(items.size());
    items.push_back(chosen.originals[k]);
    kind_of.push_back(-1);
    origin.push_back(original);
    for (int kind = 0; kind < kKinds; ++kind) {
      items.push_back(chosen.variants[static_cast<std::size_t>(kind)][k]);
      kind_of.push_back(kind);
      origin.push_back(original);
    }
  }
  const auto variant_items = static_cast<uint32_t>(items.size());
  // Per kind: the distances of the plain and of the shifted hash alone.
  for (int kind = 0; kind < kKinds; ++kind) {
    std::array<int, 3> within{};
    std::vector<int> plains, blocks;
    int count = 0;
    for (uint32_t i = 0; i < variant_items; ++i) {
      if (kind_of[i] != kind) continue;
      ++count;
      const NearSignature a = compute_signature(view_of(items[origin[i]]), palette);
      const NearSignature b = compute_signature(view_of(items[i]), palette);
      int plain = 64;
      for (int t = 0; t < kDihedralTransforms; ++t)
        plain = std::min(plain, std::popcount(dihedral_hash(a.plain_hash, t) ^ b.plain_hash));
      const int shifted = std::popcount(a.shifted_hash ^ b.shifted_hash);
      int block = 64;
      for (int t = 0; t < kDihedralTransforms; ++t)
        block = std::min(block, std::popcount(dihedral_detail_hash(a.detail_hash, t) ^ b.detail_hash));
      plains.push_back(plain);
      blocks.push_back(block);
      within[0] += plain <= 10;
      within[1] += shifted <= 10;
      within[2] += b.flat();
    }
    std::sort(plains.begin(), plains.end());
    std::sort(blocks.begin(), blocks.end());
    auto q = [](const std::vector<int>& v, double f) { return v[static_cast<std::size_t>(f * double(v.size() - 1))]; };
    std::printf("%-18s plain<=10 %5.1f%%  shifted<=10 %5.1f%%  flat %d  plain q50/90/98 %d %d %d  block %d %d %d\n",
                kKindNames[kind], 100.0 * within[0] / count, 100.0 * within[1] / count, within[2], q(plains, .5),
                q(plains, .9), q(plains, .98), q(blocks, .5), q(blocks, .9), q(blocks, .98));
  }
  const uint32_t total = variant_items + static_cast<uint32_t>(args.distinct);
  std::printf("items: %u originals and variants, %d distinct generated\n", variant_items, args.distinct);

  std::vector<NearTexture> textures(total);
  std::vector<int32_t> gen_size(static_cast<std::size_t>(args.distinct) * 2);
  auto fetch_picture = [&](uint32_t i) {
    if (i < variant_items) return items[i];
    // Flat pictures are not picture-like: the next seed of the same texture.
    for (uint64_t round = 0;; ++round) {
      Picture p = generate((uint64_t{args.seed} * 1000003u + (i - variant_items)) * 64 + round);
      if (!compute_signature(view_of(p), palette).flat()) return p;
    }
  };
  // Signatures; generated textures are made inside the timed step but
  // their making is timed separately below.
  std::vector<char> style_of(total, 'o');
  std::vector<NearSignature> signatures(total);
  {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < args.threads; ++t)
      pool.emplace_back([&, t] {
        for (uint32_t i = t; i < total; i += args.threads) {
          const Picture p = fetch_picture(i);
          signatures[i] = compute_signature(view_of(p), palette);
          textures[i] = {i < variant_items ? 1u : 2u, p.width, p.height};
          if (i >= variant_items) style_of[i] = p.name[0];
        }
      });
    for (auto& th : pool) th.join();
  }
  {
    // The cost of one signature, on one thread, over real textures.
    const auto start = std::chrono::steady_clock::now();
    uint64_t pixels = 0, sink = 0;
    for (int round = 0; round < 5; ++round)
      for (uint32_t i = 0; i < variant_items; ++i) {
        sink += compute_signature(view_of(items[i]), palette).plain_hash;
        pixels += items[i].level0.size();
      }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("signature: %.2f us each (%.2f ns per pixel, mean %.0f pixels) [%llu]\n",
                seconds * 1e6 / (5.0 * variant_items), seconds * 1e9 / double(pixels),
                double(pixels) / (5.0 * variant_items), static_cast<unsigned long long>(sink & 1));
  }
  uint32_t flat_distinct = 0;
  for (uint32_t i = variant_items; i < total; ++i) flat_distinct += signatures[i].flat();
  std::printf("flat among distinct: %u\n", flat_distinct);

  // Every pair within the largest distance, once.
  constexpr int kWideDistance = 40;
  NearOptions wide;
  wide.max_distance = kWideDistance;
  wide.shift_distance = kWideDistance / 2;
  wide.threads = args.threads;
  const auto start = std::chrono::steady_clock::now();
  // The pixel stage, on the pictures made again.
  NearCallbacks pixel_stage;
  pixel_stage.drawings_agree = [&](uint32_t a, uint32_t b, bool colours_differ, bool shifted) {
    const Picture x = fetch_picture(a);
    const Picture y = fetch_picture(b);
    TextureView vx = view_of(x);
    TextureView vy = view_of(y);
    vx.palette = &palette;
    vy.palette = &palette;
    return drawings_agree(vx, vy, colours_differ, shifted);
  };
  const std::vector<LookAlikePair> pairs = find_look_alike_pairs(signatures, textures, wide, pixel_stage);
  const double search_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("search at distance %d: %.2f s, %zu pairs\n", kWideDistance, search_seconds, pairs.size());
  {
    NearOptions def;
    def.threads = args.threads;
    // Note: the recall table above reads a wide search in which shifted
    // copies count at twice their shifted distance.
    const auto s2 = std::chrono::steady_clock::now();
    const auto p2 = find_look_alike_pairs(signatures, textures, def, pixel_stage);
    std::printf("search at distance %d: %.2f s, %zu pairs\n", def.max_distance,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - s2).count(), p2.size());
    // Recall and false pairs with the default options.
    std::set<std::pair<uint32_t, uint32_t>> found_pairs;
    uint64_t false_pairs = 0;
    for (const LookAlikePair& p : p2) {
      found_pairs.insert({p.first, p.second});
      false_pairs += p.first >= variant_items;
    }
    std::printf("\ndefault options (D %d, shift %d):\n", def.max_distance, def.shift_distance);
    for (int kind = 0; kind < kKinds; ++kind) {
      int count = 0, found = 0;
      for (uint32_t i = 0; i < variant_items; ++i)
        if (kind_of[i] == kind) {
          ++count;
          found += found_pairs.count({origin[i], i}) > 0;
        }
      std::printf("  %-18s %5.1f%%\n", kKindNames[kind], 100.0 * found / std::max(1, count));
    }
    const double all_pairs = double(args.distinct) * (args.distinct - 1) / 2;
    std::printf("  false pairs among %d distinct: %llu (%.2f per 10^8 pairs)\n", args.distinct,
                static_cast<unsigned long long>(false_pairs), double(false_pairs) / all_pairs * 1e8);
  }

  // Recall per kind and distance.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> distance_of;
  for (const LookAlikePair& p : pairs) distance_of[{p.first, p.second}] = p.distance;
  const int kShown[] = {12, 14, 16, 18, 20, 22, 24, 26, 30};
  std::printf("\n%-18s", "recall at D");
  for (int d : kShown) std::printf(" %6d", d);
  std::printf("\n");
  std::array<int, kKinds> mip_kind_right{};
  for (int kind = 0; kind < kKinds; ++kind) {
    std::vector<int> found(kWideDistance + 1, 0);
    int count = 0;
    for (uint32_t i = 0; i < variant_items; ++i) {
      if (kind_of[i] != kind) continue;
      ++count;
      const auto it = distance_of.find({origin[i], i});
      if (it == distance_of.end()) continue;
      for (int d = int(it->second); d <= kWideDistance; ++d) ++found[static_cast<std::size_t>(d)];
    }
    std::printf("%-18s", kKindNames[kind]);
    for (int d : kShown) std::printf(" %5.1f%%", 100.0 * found[static_cast<std::size_t>(d)] / std::max(1, count));
    std::printf("  (%d)\n", count);
  }
  for (const LookAlikePair& p : pairs)
    if (p.second < variant_items && kind_of[p.second] == kMipCopy && origin[p.second] == p.first &&
        p.kind == LookAlikeKind::kHalfSize)
      ++mip_kind_right[kMipCopy];
  std::printf("mip 1 copies reported as half size: %d\n", mip_kind_right[kMipCopy]);

  // False alarms among the distinct textures.
  std::vector<uint64_t> alarms(kWideDistance + 1, 0);
  for (const LookAlikePair& p : pairs)
    if (p.first >= variant_items)
      for (int d = int(p.distance); d <= kWideDistance; ++d) ++alarms[static_cast<std::size_t>(d)];
  const double distinct_pairs = double(args.distinct) * (args.distinct - 1) / 2;
  {
    // False pairs found as shifted copies, by their shifted distance, and
    // as plain ones by their distance.
    std::vector<uint64_t> by_shift(kWideDistance + 1, 0), by_plain(kWideDistance + 1, 0);
    for (const LookAlikePair& p : pairs)
      if (p.first >= variant_items) ++(p.shifted ? by_shift : by_plain)[p.shifted ? p.distance / 2 : p.distance];
    std::printf("false shifted pairs by shift distance:");
    for (int d = 0; d <= 12; ++d) std::printf(" %d:%llu", d, static_cast<unsigned long long>(by_shift[static_cast<std::size_t>(d)]));
    std::printf("\nfalse plain pairs by distance:");
    for (int d = 0; d <= kWideDistance; ++d) std::printf(" %d:%llu", d, static_cast<unsigned long long>(by_plain[static_cast<std::size_t>(d)]));
    std::printf("\n");
  }
  std::printf("\n%-18s", "false pairs at D");
  for (int d : kShown) std::printf(" %6llu", static_cast<unsigned long long>(alarms[static_cast<std::size_t>(d)]));
  std::printf("\n%-18s", "per 10^8 pairs");
  for (int d : kShown) std::printf(" %6.2f", double(alarms[static_cast<std::size_t>(d)]) / distinct_pairs * 1e8);
  std::printf("\n");
  {
    std::map<std::string, int> by_style;
    for (const LookAlikePair& p : pairs)
      if (p.first >= variant_items && int(p.distance) <= kDefaultNearDistance)
        ++by_style[std::string{std::min(style_of[p.first], style_of[p.second]), std::max(style_of[p.first], style_of[p.second])}];
    std::printf("false pairs by style (0 bricks 1 planks 2 tiles 3 gradient 4 noise):");
    for (const auto& [k, v] : by_style) std::printf(" %s:%d", k.c_str(), v);
    std::printf("\n");
  }
  // A few of the false pairs at the default distance, to look at.
  int shown = 0;
  for (const LookAlikePair& p : pairs)
    if (p.first >= variant_items && int(p.distance) <= kDefaultNearDistance && shown++ < 5)
      std::printf("  false pair: seeds %u %u distance %u flat %d\n", p.first - variant_items,
                  p.second - variant_items, p.distance, signatures[p.first].flat());

  // The index against every pair, on the first textures.
  {
    const uint32_t n = std::min<uint32_t>(total, static_cast<uint32_t>(args.exhaustive));
    std::vector<NearSignature> some(signatures.begin(), signatures.begin() + n);
    std::vector<NearTexture> some_textures(textures.begin(), textures.begin() + n);
    for (int d : {kDefaultNearDistance, kWideDistance}) {
      NearOptions o;
      o.max_distance = d;
      o.shift_distance = d == kWideDistance ? kWideDistance / 2 : kDefaultShiftDistance;
      o.threads = args.threads;
      const auto indexed = find_look_alike_pairs(some, some_textures, o, {});
      const auto every = find_look_alike_pairs_exhaustive(some, some_textures, o, {});
      std::size_t common = 0;
      for (std::size_t a = 0, b = 0; a < indexed.size() && b < every.size();) {
        const auto ka = std::make_pair(indexed[a].first, indexed[a].second);
        const auto kb = std::make_pair(every[b].first, every[b].second);
        if (ka == kb) {
          ++common;
          ++a;
          ++b;
        } else if (ka < kb) {
          ++a;
        } else {
          ++b;
        }
      }
      std::printf("index vs exhaustive at D %d on %u textures: %zu of %zu pairs (%.2f%%), %zu extra\n", d, n, common,
                  every.size(), every.empty() ? 100.0 : 100.0 * double(common) / double(every.size()),
                  indexed.size() - common);
    }
  }
  return 0;
}

}  // namespace
}  // namespace twinex

int main(int argc, char** argv) {
  twinex::Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--wads") args.wads = value;
    else if (key == "--palette") args.palette = value;
    else if (key == "--originals") args.originals = std::atoi(value);
    else if (key == "--distinct") args.distinct = std::atoi(value);
    else if (key == "--exhaustive") args.exhaustive = std::atoi(value);
    else if (key == "--seed") args.seed = static_cast<uint32_t>(std::atol(value));
    else if (key == "--groups") args.groups = value;
    else if (key == "--scale") args.scale = std::atoi(value);
    else if (key == "--family") args.family = std::atoi(value);
    else if (key == "--stages") args.stages = std::atoi(value);
    else if (key == "--distance") args.distance = std::atoi(value);
    else if (key == "--sheet-height") args.sheet_height = std::max(8, std::atoi(value));
    else if (key == "--threads") args.threads = static_cast<unsigned>(std::atoi(value));
  }
  return twinex::run(args);
}
