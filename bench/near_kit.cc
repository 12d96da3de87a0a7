/*
 * Supplies the look-alike benchmarks with pictures from two sources, archives on disk and a seeded
 * generator, and derives altered copies of them. Archive pictures are read whole into memory,
 * reduced to distinct contents, then thinned to originals that do not look alike before the
 * variants are made. Random choices come from generators seeded by the caller or by the seed
 * argument, so the order of the draws is part of the result. A picture with empty smaller levels
 * means that they are unknown, and the step that prepares a texture for writing fills them in or
 * leaves them to the writer.
 */
#include "bench/near_kit.h"

#include "near/near_groups.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "catalogue/wad2_format.h"
#include "tools/texture_art.h"

namespace twinex::bench {

// The view borrows the picture's buffers, so the picture must outlive it and its vectors must not
// change meanwhile. An unknown smaller level becomes a null pointer. The palette is not set here;
// callers that compare drawings set it themselves.
TextureView view_of(const Picture& p) {
  TextureView v;
  v.width = p.width;
  v.height = p.height;
  v.mip[0] = p.level0.data();
  for (std::size_t k = 0; k < 3; ++k) v.mip[k + 1] = p.mips[k].empty() ? nullptr : p.mips[k].data();
  return v;
}

// A file that cannot be opened yields no bytes and therefore an empty list, the same as a file too
// short for a header or with another magic.
std::vector<Picture> read_archive(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Picture> pictures;
  if (bytes.size() < kWad2HeaderSize) return pictures;
  const Wad2Header header = decode_wad2_header(bytes.data());
  if (std::string_view(header.magic.data(), 4) != kWad2Magic) return pictures;
  for (int32_t e = 0; e < header.entry_count; ++e) {
    const std::size_t at = static_cast<std::size_t>(header.directory_offset) + kWad2EntrySize * static_cast<std::size_t>(e);
    // Entries lie one after another, so once one passes the end of the file the later ones do too.
    if (at + kWad2EntrySize > bytes.size()) break;
    const Wad2Entry entry = decode_wad2_entry(bytes.data() + at);
    if (entry.entry_type != kMipmapEntryType || entry.compression != 0) continue;
    const auto start = static_cast<std::size_t>(entry.file_offset);
    if (start + kMipmapHeaderSize > bytes.size()) continue;
    // The mipmap header is decoded from behind its name field, as the picture's name is taken from
    // the directory entry instead.
    const MipmapHeader mip = decode_mipmap_header(bytes.data() + start + kTextureNameFieldSize);
    if (mip.width <= 0 || mip.height <= 0 || mip.width > 4096 || mip.height > 4096) continue;
    Picture p;
    p.width = mip.width;
    p.height = mip.height;
    bool terminated = false;
    p.name = std::string(name_field_text(entry.name, terminated));
    p.archive = path.filename().string();
    p.entry = e + 1;
    bool complete = true;
    for (int level = 0; level < 4; ++level) {
      const std::size_t size = static_cast<std::size_t>(mip.width >> level) * static_cast<std::size_t>(mip.height >> level);
      // Level offsets count from the start of the texture, not from the start of the file.
      const std::size_t from = start + static_cast<std::size_t>(mip.mip_offset[static_cast<std::size_t>(level)]);
      if (size == 0 || from + size > bytes.size()) {
        // Without level 0 the picture is dropped; a missing smaller level only ends the reading
        // and keeps the levels so far. A 64 x 4 texture has levels of 64 x 4, 32 x 2 and 16 x 1,
        // then a height of 0, so its last mip stays empty.
        complete = level > 0;
        break;
      }
      std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
      if (level == 0) p.level0 = std::move(data);
      else p.mips[static_cast<std::size_t>(level - 1)] = std::move(data);
    }
    if (complete) pictures.push_back(std::move(p));
  }
  return pictures;
}

uint8_t nearest(const Palette& palette, int r, int g, int b) {
  int best = 0;
  long best_d = -1;
  // The fullbright colours (224..255) are left out, as painting tools did.
  for (int c = 0; c < 224; ++c) {
    const auto i = static_cast<uint8_t>(c);
    const long dr = r - palette.red(i), dg = g - palette.green(i), db = b - palette.blue(i);
    const long d = dr * dr + dg * dg + db * db;
    // The value -1 marks that no colour has been measured yet. The strict comparison keeps the
    // earlier index when two colours are equally far.
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return static_cast<uint8_t>(best);
}

// The smaller levels stay empty, so a variant started from here never carries levels of the
// picture it was made from.
Picture blank(int32_t w, int32_t h, const std::string& name) {
  Picture p;
  p.width = w;
  p.height = h;
  p.level0.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  p.name = name;
  return p;
}

// Pixels are stored row by row. Callers keep x and y inside the picture, as the index is not
// checked.
uint8_t& at(Picture& p, int x, int y) { return p.level0[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)]; }
uint8_t at(const Picture& p, int x, int y) { return p.level0[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)]; }

// The order must follow the Kind enumeration, whose values index this table.
const char* const kKindNames[kKinds] = {"shade 1-2 steps", "scaled x2", "scaled x1/2", "re-dithered", "retouched 1%", "retouched 5%",
                                  "retouched 10%", "mirrored", "rotated 90", "cyclic shift", "mip 1 copy"};

// All kinds draw from the one generator passed in, so changing the number of draws in one case
// also changes every random variant made after it.
Picture make_variant(const Picture& o, Kind kind, std::mt19937& rng, const Palette& palette) {
  const int w = o.width, h = o.height;
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  switch (kind) {
    case kShade: {
      // The picture saved again lighter or darker: every pixel the same one
      // or two steps along its ramp of 16 colours, whichever way the ramp
      // runs. The fullbright colours (224..255) are no ramp and stay, as
      // the engine's own lighting leaves them.
      Picture p = o;
      const bool lighter = uniform(0, 1) == 0;
      const int steps = uniform(1, 2);
      auto lum = [&](int c) {
        const auto i = static_cast<uint8_t>(c);
        // The weights add up to 256 and the sum is not scaled back, since it is only compared with
        // another such sum.
        return 77 * palette.red(i) + 150 * palette.green(i) + 29 * palette.blue(i);
      };
      for (uint8_t& px : p.level0) {
        const int row = px / 16;
        if (row >= 14) continue;
        const int rising = lum(row * 16 + 15) >= lum(row * 16) ? 1 : -1;
        const int step = (lighter ? rising : -rising) * steps;
        // The clamp keeps a pixel in its own ramp: colour 46 moved by 2 would be 48, the first of
        // the next ramp, and becomes 47.
        px = static_cast<uint8_t>(std::clamp(px + step, row * 16, row * 16 + 15));
      }
      // The copied smaller levels still show the unshaded picture; left in place, they would pass
      // as known levels when the texture is written.
      for (auto& m : p.mips) m.clear();
      return p;
    }
    case kScaleUp: {
      Picture p = blank(2 * w, 2 * h, o.name);
      for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) at(p, x, y) = at(o, x / 2, y / 2);
      return p;
    }
    case kScaleDown: {
      // With an odd side the last column or row is dropped: width 5 gives 2, made from columns 0
      // to 3. A side of 1 stays 1, and the limits below then read its single line twice.
      Picture p = blank(std::max(1, w / 2), std::max(1, h / 2), o.name);
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          int r = 0, g = 0, b = 0;
          for (int k = 0; k < 4; ++k) {
            const uint8_t c = at(o, std::min(w - 1, 2 * x + (k & 1)), std::min(h - 1, 2 * y + (k >> 1)));
            r += palette.red(c);
            g += palette.green(c);
            b += palette.blue(c);
          }
          at(p, x, y) = nearest(palette, r / 4, g / 4, b / 4);
        }
      return p;
    }
    case kRedither: {
      // Slight colour noise, then error diffusion back into the palette.
      Picture p = blank(w, h, o.name);
      // Errors are kept in sixteenths and divided when read. The extra row takes what the last row
      // of pixels passes downwards.
      std::vector<std::array<int, 3>> error(static_cast<std::size_t>(w) * static_cast<std::size_t>(h + 1) + 2, {0, 0, 0});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t c = at(o, x, y);
          const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
          std::array<int, 3> want = {palette.red(c) + uniform(-10, 10) + error[i][0] / 16,
                                     palette.green(c) + uniform(-10, 10) + error[i][1] / 16,
                                     palette.blue(c) + uniform(-10, 10) + error[i][2] / 16};
          for (int& v : want) v = std::clamp(v, 0, 255);
          const uint8_t got = nearest(palette, want[0], want[1], want[2]);
          at(p, x, y) = got;
          // The error is taken from the clamped colour, so an excess outside 0..255 is not passed
          // on.
          const std::array<int, 3> e = {want[0] - palette.red(got), want[1] - palette.green(got), want[2] - palette.blue(got)};
          auto spread = [&](std::size_t j, int weight) {
            if (j < error.size())
              for (std::size_t k = 0; k < 3; ++k) error[j][k] += e[k] * weight;
          };
          // The weights 7, 3, 5 and 1 add up to 16. An error of 10 stores 70 for the pixel on the
          // right, which reads it as 4. The side tests stop a share from landing on the opposite
          // edge, where the flat index would otherwise put it.
          if (x + 1 < w) spread(i + 1, 7);
          if (x > 0) spread(i + static_cast<std::size_t>(w) - 1, 3);
          spread(i + static_cast<std::size_t>(w), 5);
          if (x + 1 < w) spread(i + static_cast<std::size_t>(w) + 1, 1);
        }
      return p;
    }
    case kRetouch1:
    case kRetouch5:
    case kRetouch10: {
      // A rectangle of the share's area in a random place painted over
      // with another part of the same texture, as a clone brush does.
      Picture p = o;
      for (auto& m : p.mips) m.clear();
      const double share = kind == kRetouch1 ? 0.01 : kind == kRetouch5 ? 0.05 : 0.10;
      const double side = std::sqrt(share * w * h);
      // The width varies from 0.6 to 1.4 times the side of a square of the wanted area, and the
      // height makes up the area. For 5% of 64 x 64, about 205 pixels, a middle draw gives 14 wide
      // and 15 high.
      const int rw = std::clamp(static_cast<int>(side * (0.6 + 0.8 * uniform(0, 100) / 100.0)), 1, w);
      const int rh = std::clamp(static_cast<int>(std::lround(share * w * h / rw)), 1, h);
      const int x0 = uniform(0, w - rw), y0 = uniform(0, h - rh);
      const int sx = uniform(0, w - 1), sy = uniform(0, h - 1);
      for (int y = y0; y < y0 + rh; ++y)
        for (int x = x0; x < x0 + rw; ++x) at(p, x, y) = at(o, (x - x0 + sx) % w, (y - y0 + sy) % h);
      return p;
    }
    case kMirror: {
      Picture p = blank(w, h, o.name);
      const bool left_right = uniform(0, 1) == 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(p, x, y) = left_right ? at(o, w - 1 - x, y) : at(o, x, h - 1 - y);
      return p;
    }
    case kRotate: {
      // The sides change places, so the loops run to w in height and h in width. Clockwise, the
      // original's top left pixel lands at the top right.
      Picture p = blank(h, w, o.name);
      const bool clockwise = uniform(0, 1) == 0;
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) at(p, x, y) = clockwise ? at(o, y, h - 1 - x) : at(o, w - 1 - y, x);
      return p;
    }
    case kShift: {
      Picture p = blank(w, h, o.name);
      // A shift of at least 1 and less than the side moves the picture along both axes; a side of
      // 1 wraps back onto itself.
      const int dx = uniform(1, std::max(1, w - 1)), dy = uniform(1, std::max(1, h - 1));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) at(p, x, y) = at(o, (x + dx) % w, (y + dy) % h);
      return p;
    }
    default: {
      Picture p = blank(w / 2, h / 2, o.name);
      // The mip copy takes the stored bytes instead of filtering level 0, so it matches what the
      // archive holds exactly.
      p.level0 = o.mips[0];
      return p;
    }
  }
}

// One seed fixes the size, style and all pixels through a single sequence of draws. The standard
// distributions are not specified bit for bit, so another standard library may give other pictures
// for the same seed.
Picture generate(uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  static const int kSizes[][2] = {{64, 64}, {64, 64}, {128, 128}, {32, 32}, {64, 128}, {128, 64}, {256, 256}, {32, 64}};
  const auto& size = kSizes[uniform(0, 7)];
  const int w = size[0], h = size[1];
  const int style = uniform(0, 4);
  Picture p = blank(w, h, std::to_string(style));
  // Brightness is built up here as real numbers, roughly from -1 to 1, and turned into palette
  // steps only at the end.
  std::vector<double> level(static_cast<std::size_t>(w * h), 0.0);
  auto L = [&](int x, int y) -> double& { return level[static_cast<std::size_t>(y * w + x)]; };
  // Value noise on a lattice of `cells` per side, tiling.
  auto make_noise = [&](int cells) {
    std::vector<double> lattice(static_cast<std::size_t>(cells * cells));
    for (double& v : lattice) v = real(-1, 1);
    // The lattice is captured by value, as the returned function outlives this call.
    return [lattice, cells, w, h](int x, int y) {
      const double fx = double(x) * cells / w, fy = double(y) * cells / h;
      const int ix = int(fx), iy = int(fy);
      const double tx = fx - ix, ty = fy - iy;
      // The remainders join the last cell to the first, which makes the noise tile: with 4 cells
      // over 64 pixels, x = 56 lies halfway between lattice columns 3 and 0.
      auto v = [&](int a, int b) { return lattice[static_cast<std::size_t>(((b % cells) * cells) + (a % cells))]; };
      const double top = v(ix, iy) * (1 - tx) + v(ix + 1, iy) * tx;
      const double bottom = v(ix, iy + 1) * (1 - tx) + v(ix + 1, iy + 1) * tx;
      return top * (1 - ty) + bottom * ty;
    };
  };
  if (style == 0 || style == 2) {  // bricks or tiles
    const int bh = uniform(4, h / 3 + 4), bw = style == 2 ? bh : uniform(bh, w / 2 + bh);
    // Mortar is at most 3 and bricks are at least 4 high and wide, so some face always remains.
    const int mortar = uniform(1, 3);
    const double offset = style == 2 ? 0.0 : real(0.2, 0.8);
    std::vector<double> shade(4096);
    for (double& s : shade) s = real(-0.4, 0.4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int row = y / bh;
        const int sx = x + int(offset * bw * (row % 2));
        const int col = sx / bw;
        const bool in_mortar = (y % bh) < mortar || (sx % bw) < mortar;
        // Row and column pick the table entry, so a whole brick has one shade: row 2, column 3
        // reads entry 143.
        L(x, y) = in_mortar ? -0.8 : shade[static_cast<std::size_t>((row * 61 + col * 7) % 4096)];
      }
  } else if (style == 1) {  // planks
    const bool vertical = uniform(0, 1) == 0;
    std::vector<int> edges;
    for (int at_ = 0; at_ < (vertical ? w : h); at_ += uniform(6, 24)) edges.push_back(at_);
    auto grain = make_noise(uniform(8, 32));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int along = vertical ? x : y;
        // Counts the edges at or before this position: with edges 0, 10 and 25, position 12 is in
        // plank 2.
        const auto plank = std::upper_bound(edges.begin(), edges.end(), along) - edges.begin();
        const bool edge = std::binary_search(edges.begin(), edges.end(), along);
        L(x, y) = edge ? -0.9 : 0.3 * std::sin(double(plank) * 2.1 + double(seed % 97)) + 0.3 * grain(x, y);
      }
  } else if (style == 3) {  // a gradient under coarse noise
    const double angle = real(0, 6.283), strength = real(0.2, 0.5);
    auto noise = make_noise(uniform(3, 10));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        L(x, y) = strength * ((x - w / 2.0) / w * std::cos(angle) + (y - h / 2.0) / h * std::sin(angle)) * 2 +
                  0.6 * noise(x, y);
  } else {  // noise
    auto noise = make_noise(uniform(2, 16));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) L(x, y) = noise(x, y);
  }
  // Stains and speckle.
  auto stains = make_noise(uniform(2, 6));
  const double stain_strength = real(0.2, 0.6);
  std::normal_distribution<double> speckle(0.0, real(0.02, 0.15));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) L(x, y) += stain_strength * stains(x, y) + speckle(rng);
  // Ramps 0 to 13 keep the colours within 0..223, below the fullbright ones.
  const int ramp = uniform(0, 13);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Maps -1 to step 0, 0 to step 8 and 1 to step 15; stains and speckle can go beyond that
      // range, hence the clamp.
      const int step = std::clamp(int(std::lround((L(x, y) + 1.0) * 7.5)), 0, 15);
      at(p, x, y) = static_cast<uint8_t>(ramp * 16 + step);
    }
  return p;
}

std::vector<std::filesystem::path> archives_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".wad") files.push_back(entry.path());
  // Directory iteration has no specified order, and the sequence of files decides which copy of a
  // texture is kept and how a seeded shuffle falls.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Picture> distinct_real_textures(const std::filesystem::path& dir) {
  std::vector<Picture> real;
  std::set<std::vector<uint8_t>> seen;
  for (const auto& file : archives_in(dir))
    for (Picture& p : read_archive(file))
      if (p.width >= 16 && p.height >= 16 && seen.insert(p.level0).second) real.push_back(std::move(p));
  return real;
}

VariantSet choose_with_variants(const std::vector<Picture>& real, int count, std::mt19937& rng,
                                const Palette& palette) {
  std::vector<std::size_t> order(real.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  // Originals that look alike to none of the others: with two alike
  // originals in one run, the first leads a group holding the other, and
  // the other's variants, alike to it only, are left out of every group.
  std::vector<std::size_t> candidates;
  std::vector<NearSignature> signatures;
  std::vector<NearTexture> textures;
  // Collects up to three times the wanted number, which leaves spares for candidates passed over
  // below.
  for (std::size_t k = 0; k < order.size() && candidates.size() < 3 * static_cast<std::size_t>(count); ++k) {
    const Picture& o = real[order[k]];
    const NearSignature signature = compute_signature(view_of(o), palette);
    if (signature.flat()) continue;
    candidates.push_back(order[k]);
    signatures.push_back(signature);
    textures.push_back({1, o.width, o.height});
  }
  // These lists hold positions among the candidates, not in `real`, and record each pair both
  // ways.
  std::vector<std::vector<uint32_t>> alike(candidates.size());
  for (const LookAlikePair& pair : find_look_alike_pairs(signatures, textures, {}, {})) {
    alike[pair.first].push_back(pair.second);
    alike[pair.second].push_back(pair.first);
  }
  std::vector<bool> chosen(candidates.size(), false);
  VariantSet set;
  for (std::size_t k = 0; k < candidates.size() && static_cast<int>(set.originals.size()) < count; ++k) {
    // Earlier candidates win: if 0 is alike to 1 and 1 to 2, then 0 and 2 are taken and 1 is not.
    // The set may therefore end up smaller than asked.
    if (std::any_of(alike[k].begin(), alike[k].end(), [&](uint32_t other) { return chosen[other]; })) continue;
    chosen[k] = true;
    const Picture& o = real[candidates[k]];
    set.originals.push_back(o);
    for (int kind = 0; kind < kKinds; ++kind)
      set.variants[static_cast<std::size_t>(kind)].push_back(make_variant(o, static_cast<Kind>(kind), rng, palette));
  }
  return set;
}

bool format_allows(int32_t width, int32_t height) {
  // Zero would pass the remainder tests, so the sides are first required to be positive.
  return width > 0 && height > 0 && (width % kMipmapSideUnit == 0 || height % kMipmapSideUnit == 0);
}

testing::TextureSpec written_texture(const Picture& p, const std::string& name) {
  testing::TextureSpec t = testing::make_texture(name, p.width, p.height);
  t.mip0 = p.level0;
  const auto pixels = static_cast<int64_t>(p.width) * p.height;
  bool known = true;
  // The three levels are kept together or not at all; one that is empty or of another size
  // discards the rest.
  for (std::size_t k = 0; k < testing::kSmallerMips; ++k)
    known = known && !p.mips[k].empty() &&
            static_cast<int64_t>(p.mips[k].size()) == testing::mip_level_bytes(pixels, k + 1);
  if (known) {
    for (std::size_t k = 0; k < testing::kSmallerMips; ++k) t.smaller_mips[k] = p.mips[k];
  } else if (p.width % 8 == 0 && p.height % 8 == 0) {
    // Sides that are multiples of 8 halve evenly three times, as 24 x 8 goes to 12 x 4, 6 x 2 and
    // 3 x 1.
    t.smaller_mips = samples::box_filtered_mips(p.level0, p.width, p.height);
  }
  return t;
}

}  // namespace twinex::bench
