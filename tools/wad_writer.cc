/*
 * Turns descriptions of texture archives, maps and PAK files into exact byte images, and writes
 * such images to disk. Each build function first runs a layout pass that validates the input and
 * fixes every offset, then checks the total against 32-bit offsets, and only then allocates a
 * zero-filled buffer and writes into it at those offsets. Archives and maps share the same texture
 * planning and writing code, and a list of plans kept in step with the textures or slots carries
 * sizes from the first pass to the second. Optional override values replace only the number stored
 * in a field and never move the data, so a file can be made to contradict itself on purpose. PAK
 * files can also be written piece by piece, with members added in turn and the directory and
 * header written by a final call.
 */
#include "tools/wad_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace twinex::testing {
namespace {

// Held in 64 bits so that sums which already exceed the 32-bit range can be compared with it
// before they are narrowed.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Sizes of one texture as the writer lays it out.
struct TexturePlan {
  std::int64_t pixels = 0;             // P = width * height
  std::array<std::size_t, kMipLevels> level{};  // bytes per mip level
  std::size_t stored = 0;              // header + all levels (+ own palette)
};

// Checks a texture and works out its sizes before a byte is written. write_texture copies by these
// sizes without checking again, so a plan must come from the same, unchanged description.
TexturePlan plan_texture(const TextureSpec& t) {
  if (t.width < 0 || t.height < 0) {
    throw std::invalid_argument("texture '" + t.name +
                                "': negative pixel layout; use header_width/"
                                "header_height to write negative sizes");
  }
  // A raw name field replaces the name wherever it would be written, so the length of the name
  // matters only when no raw field is set.
  if (t.raw_name_field == std::nullopt && t.name.size() > kNameSize) {
    throw std::invalid_argument("texture name longer than " + std::to_string(kNameSize) + " bytes: '" +
                                t.name + "'");
  }
  TexturePlan p;
  // Both sides are widened before multiplying: 70000 x 70000 is 4,900,000,000 pixels, which would
  // overflow a 32-bit product but is caught below as too large.
  p.pixels = std::int64_t{t.width} * std::int64_t{t.height};
  std::int64_t stored = std::int64_t{kMipHeaderSize};
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    stored += mip_level_bytes(p.pixels, k);
  }
  // A palette is either absent or exactly kPaletteBytes long. The padding counts towards the
  // stored size, so it also shifts whatever follows the texture.
  if (!t.palette.empty()) {
    if (t.palette.size() != kPaletteBytes) {
      throw std::invalid_argument("texture '" + t.name + "': a palette of " +
                                  std::to_string(t.palette.size()) + " bytes, not " +
                                  std::to_string(kPaletteBytes));
    }
    stored += static_cast<std::int64_t>(kOwnPaletteSize + t.palette_padding);
  }
  // Testing the 64-bit total here is what makes the later narrowing of level sizes, mip offsets
  // and the stored size lossless.
  if (stored > kInt32Max) {
    throw std::invalid_argument("texture '" + t.name +
                                "' is too large for a WAD2 archive");
  }
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    p.level[k] = static_cast<std::size_t>(mip_level_bytes(p.pixels, k));
  }
  p.stored = static_cast<std::size_t>(stored);

  // Pixels that are supplied must fill their level exactly, because the writer copies the planned
  // number of bytes from them. Empty means the level is to be generated.
  if (!t.mip0.empty() && t.mip0.size() != p.level[0]) {
    throw std::invalid_argument(
        "texture '" + t.name + "': mip0 has " + std::to_string(t.mip0.size()) +
        " bytes, layout needs " + std::to_string(p.level[0]));
  }
  for (std::size_t k = 1; k < kMipLevels; ++k) {
    const auto& given = t.smaller_mips[k - 1];
    if (!given.empty() && given.size() != p.level[k]) {
      throw std::invalid_argument(
          "texture '" + t.name + "': mip level " + std::to_string(k) + " has " +
          std::to_string(given.size()) + " bytes, layout needs " +
          std::to_string(p.level[k]));
    }
  }
  return p;
}

// The conversion to unsigned comes first so that negative overrides shift as plain bits: -2 is
// stored as FE FF FF FF. The bytes come out the same on any host.
void store_le32(std::uint8_t* dst, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  dst[0] = static_cast<std::uint8_t>(v);
  dst[1] = static_cast<std::uint8_t>(v >> 8);
  dst[2] = static_cast<std::uint8_t>(v >> 16);
  dst[3] = static_cast<std::uint8_t>(v >> 24);
}

// Both branches give the same bytes, lowest first, so patterns do not depend on the byte order of
// the machine.
void store_le64(std::uint8_t* dst, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, &v, 8);  // one store even in unoptimised builds
  } else {
    for (std::size_t i = 0; i < 8; ++i) {
      dst[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
}

// Each step can be undone (a xor with a shifted copy, a multiplication by an odd number), so
// different inputs always give different outputs. Zero maps to zero.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// splitmix64 started at a hashed position, so neighbouring seeds do not
// produce shifted copies of one another.
void fill_pattern(std::uint8_t* dst, std::size_t n, std::uint64_t seed) {
  // The output depends on the seed alone, and a shorter pattern is a prefix of a longer one with
  // the same seed.
  std::uint64_t state = mix64(seed ^ 0x6a09e667f3bcc909ULL);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    state += 0x9e3779b97f4a7c15ULL;
    store_le64(dst + i, mix64(state));
  }
  // The tail takes the low bytes of one more value, in the order store_le64 would have written
  // them. With n = 11, one full store covers bytes 0-7 and three bytes of the next value cover
  // 8-10.
  if (i < n) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t v = mix64(state);
    for (; i < n; ++i, v >>= 8) dst[i] = static_cast<std::uint8_t>(v);
  }
}

// Pads with zeros up to kNameSize. A name of exactly that length gets no terminating zero, and the
// caller must not pass a longer one.
void write_name(std::uint8_t* dst, const std::string& name) {
  std::memset(dst, 0, kNameSize);
  std::memcpy(dst, name.data(), name.size());
}

// Writes level k (1..3) derived from level 0.
void derive_level(std::uint8_t* dst, const std::uint8_t* level0,
                  const TextureSpec& t, const TexturePlan& p, std::size_t k) {
  // Level 0 is read from the output buffer, so it must be complete before this runs, whether it
  // was generated or supplied.
  const std::size_t w = static_cast<std::size_t>(t.width);
  const std::size_t h = static_cast<std::size_t>(t.height);
  const std::size_t wk = w >> k;
  const std::size_t hk = h >> k;
  // When the halved sides account for the whole level, the top left pixel of each block is taken,
  // without averaging. For width 16 and k = 1, pixel (5, 3) comes from column 10 of row 6, which
  // is byte 6 * 16 + 10 = 106.
  if (wk * hk == p.level[k]) {
    for (std::size_t y = 0; y < hk; ++y) {
      const std::uint8_t* row = level0 + (y << k) * w;
      for (std::size_t x = 0; x < wk; ++x) *dst++ = row[x << k];
    }
  } else {
    // Sides that do not divide evenly leave no matching grid, so level 0 is sampled as one long
    // run, at every 4^k-th byte: 0, 16, 32 and so on for k = 2. This fills exactly the planned
    // size.
    for (std::size_t i = 0; i < p.level[k]; ++i) *dst++ = level0[i << (2 * k)];
  }
}

// Fills one stored texture at dst, which must have room for p.stored bytes. Palette padding is not
// written, so it keeps what the buffer held; the callers here pass zero-filled buffers.
void write_texture(std::uint8_t* dst, const TextureSpec& t,
                   const TexturePlan& p) {
  // The header field affects this copy of the name only, while the raw field is also used for the
  // archive's directory entry. That lets the two names differ.
  if (t.header_name_field) {
    std::memcpy(dst, t.header_name_field->data(), kNameSize);
  } else if (t.raw_name_field) {
    std::memcpy(dst, t.raw_name_field->data(), kNameSize);
  } else {
    write_name(dst, t.name);
  }
  store_le32(dst + kMipWidth, t.header_width.value_or(t.width));
  store_le32(dst + kMipHeight, t.header_height.value_or(t.height));
  std::size_t at = kMipHeaderSize;
  std::array<std::size_t, kMipLevels> start{};
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    // Offsets count from the start of the texture, not of the file. The real position is
    // remembered separately because an overridden offset changes the field while the pixels stay
    // where they were planned.
    start[k] = at;
    // stored <= INT32_MAX was checked, so every offset fits.
    store_le32(dst + kMipOffsets + kFieldSize * k,
               t.mip_offset[k].value_or(static_cast<std::int32_t>(at)));
    at += p.level[k];
  }

  std::uint8_t* level0 = dst + start[0];
  if (t.mip0.empty()) {
    fill_pattern(level0, p.level[0], t.fill_seed);
  } else {
    std::memcpy(level0, t.mip0.data(), p.level[0]);
  }
  // Level 0 has to be in place by now, since any level not supplied is sampled from it.
  for (std::size_t k = 1; k < kMipLevels; ++k) {
    const auto& given = t.smaller_mips[k - 1];
    if (!given.empty()) {
      std::memcpy(dst + start[k], given.data(), p.level[k]);
    } else {
      derive_level(dst + start[k], level0, t, p, k);
    }
  }
  // After the level loop, at stands just past the last level, which is where the colour count and
  // then the palette go. An overridden count does not change how many palette bytes are copied.
  if (!t.palette.empty()) {
    std::uint8_t* count = dst + at;
    const std::uint16_t colours = t.palette_count.value_or(kOwnPaletteColours);
    count[0] = static_cast<std::uint8_t>(colours);
    count[1] = static_cast<std::uint8_t>(colours >> 8);
    std::memcpy(count + kOwnPaletteCountSize, t.palette.data(), kPaletteBytes);
  }
}

// Narrows a computed value for a field that has no override; what names the field in the error
// message.
std::int32_t default_int32(std::size_t value, const char* what) {
  if (value > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument(std::string(what) +
                                " does not fit in a 32-bit field; give an "
                                "explicit override");
  }
  return static_cast<std::int32_t>(value);
}

// Plans all textures in order and adds up their places. plans must arrive empty, since build_wad2
// looks up plans[i] for texture i.
ArchiveLayout layout_with_plans(const ArchiveSpec& fixture,
                                std::vector<TexturePlan>& plans) {
  ArchiveLayout layout;
  plans.reserve(fixture.textures.size());
  layout.texture_offset.reserve(fixture.textures.size());
  layout.texture_size.reserve(fixture.textures.size());
  std::size_t at = kHeaderSize;
  for (const TextureSpec& t : fixture.textures) {
    plans.push_back(plan_texture(t));
    layout.texture_offset.push_back(at);
    layout.texture_size.push_back(plans.back().stored);
    // The gap belongs to the texture before it: one that stores 100 bytes with a gap of 4 puts the
    // next texture 104 bytes further on.
    at += plans.back().stored + t.gap_after;
  }
  at += fixture.slack_before_directory;
  layout.directory_offset = at;
  // The directory follows the textures and any slack, and the trailing bytes close the file.
  layout.file_size =
      at + kEntrySize * fixture.textures.size() + fixture.trailing.size();
  return layout;
}

}  // namespace

TextureSpec make_texture(std::string name, std::int32_t width,
                         std::int32_t height, std::uint64_t fill_seed) {
  TextureSpec t;
  t.name = std::move(name);
  t.width = width;
  t.height = height;
  t.fill_seed = fill_seed;
  return t;
}

ArchiveSpec make_archive(std::vector<TextureSpec> textures) {
  ArchiveSpec a;
  a.textures = std::move(textures);
  return a;
}

// Counts the header and the pixel levels but no palette, and makes none of the checks of
// plan_texture.
std::int64_t mipmap_disk_size(std::int32_t width, std::int32_t height) {
  const std::int64_t p = std::int64_t{width} * std::int64_t{height};
  std::int64_t stored = std::int64_t{kMipHeaderSize};
  for (std::size_t k = 0; k < kMipLevels; ++k) stored += mip_level_bytes(p, k);
  return stored;
}

// Gives the same bytes as level 0 of a texture that has this size and fill seed and no pixels of
// its own, because both come from fill_pattern.
std::vector<std::uint8_t> pattern_pixels(std::int32_t width,
                                         std::int32_t height,
                                         std::uint64_t seed) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("pattern_pixels: negative size");
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) *
                                static_cast<std::size_t>(height));
  fill_pattern(out.data(), out.size(), seed);
  return out;
}

// The pixels are generated again from the source's size and fill seed; its mip0 is not consulted.
// The copy carries no smaller levels, so these are sampled from the reversed rows when it is
// written.
TextureSpec level0_rows_reversed(const TextureSpec& source, std::string name) {
  TextureSpec copy = make_texture(std::move(name), source.width, source.height);
  const std::vector<std::uint8_t> pixels =
      pattern_pixels(source.width, source.height, source.fill_seed);
  const auto width = static_cast<std::size_t>(source.width);
  // Testing before decrementing lets an unsigned counter reach row 0 and stop: a height of 3
  // visits rows 2, 1, 0, and a height of 0 visits none.
  for (std::size_t row = static_cast<std::size_t>(source.height); row-- > 0;) {
    copy.mip0.insert(copy.mip0.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                     pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
  }
  return copy;
}

// The same bytes build_wad2 places at the texture's offset, without the gap that may follow.
std::vector<std::uint8_t> mipmap_bytes(const TextureSpec& texture) {
  const TexturePlan p = plan_texture(texture);
  std::vector<std::uint8_t> out(p.stored);
  write_texture(out.data(), texture, p);
  return out;
}

ArchiveSpec make_wad3_archive(std::vector<TextureSpec> textures) {
  ArchiveSpec a;
  for (std::size_t i = 0; i < a.magic.size(); ++i) a.magic[i] = kWad3Magic[i];
  a.texture_type = kWad3TextureEntryType;
  for (TextureSpec& t : textures) {
    // Only textures without a palette get the default one, so all of those share the same colours.
    if (t.palette.empty()) t.palette = test_palette(0);
  }
  a.textures = std::move(textures);
  return a;
}

std::vector<std::uint8_t> test_palette(std::uint64_t seed) {
  std::vector<std::uint8_t> out(kPaletteBytes);
  // The seed is altered so that a palette does not start with the same bytes as a pixel pattern
  // made from the same seed.
  fill_pattern(out.data(), out.size(), seed ^ 0x3c6ef372fe94f82bULL);
  return out;
}

// Gives the offsets build_wad2 will use, and throws for the same unfit textures, but does not
// limit the total size.
ArchiveLayout layout_wad2(const ArchiveSpec& fixture) {
  std::vector<TexturePlan> plans;
  return layout_with_plans(fixture, plans);
}

std::vector<std::uint8_t> build_wad2(const ArchiveSpec& fixture) {
  std::vector<TexturePlan> plans;
  const ArchiveLayout layout = layout_with_plans(fixture, plans);
  // Checked before allocating, so an oversized description costs no memory for the image and the
  // offsets below fit their fields.
  if (layout.file_size > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument("archive of " +
                                std::to_string(layout.file_size) +
                                " bytes is beyond 32-bit offsets");
  }

  // Zero-filled, so gaps and slack need no further work.
  std::vector<std::uint8_t> out(layout.file_size);
  std::uint8_t* base = out.data();

  std::memcpy(base, fixture.magic.data(), fixture.magic.size());
  // The conditional calls default_int32 only when there is no override; value_or would evaluate
  // it, and let it throw, in either case.
  store_le32(base + kHeaderEntryCount, fixture.entry_count ? *fixture.entry_count
                                        : default_int32(fixture.textures.size(),
                                                        "entry count"));
  store_le32(base + kHeaderDirectoryOffset,
             fixture.directory_offset
                 ? *fixture.directory_offset
                 : default_int32(layout.directory_offset, "directory offset"));

  for (std::size_t i = 0; i < fixture.textures.size(); ++i) {
    const TextureSpec& t = fixture.textures[i];
    write_texture(base + layout.texture_offset[i], t, plans[i]);

    std::uint8_t* e = base + layout.entry_offset(i);
    const auto stored = static_cast<std::int32_t>(plans[i].stored);
    store_le32(e + kEntryFileOffset,
               t.file_offset
                   ? *t.file_offset
                   : default_int32(layout.texture_offset[i], "texture offset"));
    // Both sizes default to the full stored size, palette and padding included, which agrees with
    // the default compression of 0.
    store_le32(e + kEntryDiskSize, t.disk_size.value_or(stored));
    store_le32(e + kEntryDataSize, t.data_size.value_or(stored));
    e[kEntryType] = t.entry_type.value_or(fixture.texture_type);
    e[kEntryCompression] = t.compression.value_or(std::uint8_t{0});
    if (t.raw_name_field) {
      std::memcpy(e + kEntryName, t.raw_name_field->data(), kNameSize);
    } else {
      write_name(e + kEntryName, t.name);
    }
  }

  if (!fixture.trailing.empty()) {
    // The offset one past the last entry is the end of the directory, where the trailing bytes
    // start.
    std::memcpy(base + layout.entry_offset(fixture.textures.size()),
                fixture.trailing.data(), fixture.trailing.size());
  }
  return out;
}

// ------------------------------------------------------------------ maps --

namespace {

// Bytes a map slot stores in the texture lump.
std::size_t slot_bytes(const MapSlot& slot, std::vector<TexturePlan>& plans) {
  // Every path appends exactly one plan, even an empty one, so that build_map can look up a slot's
  // plan by the slot's own index.
  switch (slot.kind) {
    case MapSlot::Kind::kTexture:
      plans.push_back(plan_texture(slot.texture));
      return plans.back().stored;
    case MapSlot::Kind::kReference:
      // A reference stores only a header, so its plan stays empty and is not read later.
      plans.emplace_back();
      return kMipHeaderSize;
    case MapSlot::Kind::kMissing:
      break;
  }
  plans.emplace_back();
  return 0;
}

MapLayout layout_map_with_plans(const MapSpec& map, std::vector<TexturePlan>& plans) {
  MapLayout layout;
  layout.texture_lump_offset = kBspHeaderSize + map.other_lumps_size;
  // Slot offsets count from the start of the texture lump. The slot count and the offset table
  // come first, so the first stored texture begins right after them.
  std::size_t at = kBspTextureCountSize + kBspSlotSize * map.slots.size();
  for (const MapSlot& slot : map.slots) {
    const std::size_t size = slot_bytes(slot, plans);
    // A size of 0 marks a missing slot, as a stored slot takes up at least a header. Its 0 is a
    // placeholder that build_map replaces with kBspMissingSlot.
    layout.slot_offset.push_back(size == 0 ? 0 : at);
    at += size;
  }
  layout.texture_lump_size = at;
  layout.file_size = layout.texture_lump_offset + at + map.geometry_size;
  return layout;
}

}  // namespace

MapSlot map_texture(TextureSpec texture) {
  MapSlot slot;
  // The slot's kind is left at its default value, while the other two factories below set theirs.
  slot.texture = std::move(texture);
  return slot;
}

MapSlot missing_slot() {
  MapSlot slot;
  slot.kind = MapSlot::Kind::kMissing;
  return slot;
}

// The sizes end up in the header only; no pixels are planned or written for them.
MapSlot reference_slot(std::string name, std::int32_t width, std::int32_t height) {
  MapSlot slot;
  slot.kind = MapSlot::Kind::kReference;
  slot.texture = make_texture(std::move(name), width, height);
  return slot;
}

MapSpec make_map(MapVersion version, std::vector<TextureSpec> textures) {
  MapSpec map;
  map.version = version;
  for (TextureSpec& t : textures) {
    // Only this version gets a default palette. With the others a texture keeps whatever it came
    // with, including no palette at all.
    if (version == MapVersion::kBsp30 && t.palette.empty()) t.palette = test_palette(0);
    map.slots.push_back(map_texture(std::move(t)));
  }
  return map;
}

MapLayout layout_map(const MapSpec& map) {
  std::vector<TexturePlan> plans;
  return layout_map_with_plans(map, plans);
}

std::vector<std::uint8_t> build_map(const MapSpec& map) {
  std::vector<TexturePlan> plans;
  const MapLayout layout = layout_map_with_plans(map, plans);
  if (layout.file_size > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument("map of " + std::to_string(layout.file_size) +
                                " bytes is beyond 32-bit offsets");
  }
  std::vector<std::uint8_t> out(layout.file_size);
  std::uint8_t* base = out.data();

  switch (map.version) {
    case MapVersion::kBsp29:
      store_le32(base, kBsp29Version);
      break;
    case MapVersion::kBsp30:
      store_le32(base, kBsp30Version);
      break;
    case MapVersion::kBsp2:
      std::memcpy(base, kBsp2Magic.data(), kBsp2Magic.size());
      break;
    case MapVersion::kBsp2Psb:
      std::memcpy(base, kBsp2PsbMagic.data(), kBsp2PsbMagic.size());
      break;
  }

  // Where each lump is: the entities before the textures, the vertices
  // (stand-in geometry) after them, the others empty at the end.
  const std::size_t lump_end = layout.texture_lump_offset + layout.texture_lump_size;
  for (std::size_t k = 0; k < kBspLumpCount; ++k) {
    // A lump that matches none of the cases below has length 0 and points at the end of the file,
    // which keeps its range within bounds.
    std::size_t offset = layout.file_size;
    std::size_t length = 0;
    if (k == kBspEntitiesLump) {
      offset = kBspHeaderSize;
      length = map.other_lumps_size;
    } else if (k == kBspTextureLump) {
      offset = layout.texture_lump_offset;
      length = layout.texture_lump_size;
    } else if (k == kBspVerticesLump) {
      offset = lump_end;
      length = map.geometry_size;
    }
    std::uint8_t* pair = base + kBspLumpsOffset + k * kBspLumpSize;
    store_le32(pair, map.lump_offset[k].value_or(static_cast<std::int32_t>(offset)));
    store_le32(pair + kFieldSize, map.lump_length[k].value_or(static_cast<std::int32_t>(length)));
  }

  // Stand-in entities: text, then zeros.
  constexpr std::string_view kEntities = "{\n\"classname\" \"worldspawn\"\n}\n";
  // The shorter size wins, so the text is cut off rather than run into the texture lump. With 10
  // bytes reserved only the first 10 characters are stored; with 100, all 29 are, followed by 71
  // zeros.
  std::memcpy(base + kBspHeaderSize, kEntities.data(),
              std::min(kEntities.size(), map.other_lumps_size));

  std::uint8_t* lump = base + layout.texture_lump_offset;
  store_le32(lump, map.texture_count.value_or(static_cast<std::int32_t>(map.slots.size())));
  for (std::size_t s = 0; s < map.slots.size(); ++s) {
    const MapSlot& slot = map.slots[s];
    const std::size_t at = layout.slot_offset[s];
    std::int32_t offset = static_cast<std::int32_t>(at);
    if (slot.kind == MapSlot::Kind::kMissing) {
      offset = kBspMissingSlot;
    } else if (slot.kind == MapSlot::Kind::kTexture) {
      write_texture(lump + at, slot.texture, plans[s]);
    } else {
      // The mip offsets of a reference are left at the buffer's zeros, which shows that no pixels
      // are stored with it.
      const TextureSpec& t = slot.texture;
      if (t.raw_name_field) {
        std::memcpy(lump + at, t.raw_name_field->data(), kNameSize);
      } else {
        write_name(lump + at, t.name);
      }
      store_le32(lump + at + kMipWidth, t.header_width.value_or(t.width));
      store_le32(lump + at + kMipHeight, t.header_height.value_or(t.height));
    }
    // The table entry is written for each slot, missing ones included. An override changes this
    // entry only, not the place the texture was written to.
    store_le32(lump + kBspTextureCountSize + kBspSlotSize * s, slot.offset.value_or(offset));
  }
  fill_pattern(base + lump_end, map.geometry_size, map.geometry_seed);
  return out;
}

// ------------------------------------------------------------------- PAK --

namespace {

// Raw names are copied at their fixed size, so only an ordinary name can be too long for the
// entry.
void check_member_name(const PakMember& member) {
  if (!member.raw_name && member.name.size() > kPakNameSize) {
    throw std::invalid_argument("PAK member name longer than " + std::to_string(kPakNameSize) +
                                " bytes: '" + member.name + "'");
  }
}

// The length defaults to the size of member.bytes, so a caller that does not keep the bytes in the
// member has to set it explicitly, as PakFileWriter::add does.
void write_pak_entry(std::uint8_t* entry, const PakMember& member, std::size_t offset) {
  if (member.raw_name) {
    std::memcpy(entry, member.raw_name->data(), kPakNameSize);
  } else {
    std::memset(entry, 0, kPakNameSize);
    std::memcpy(entry, member.name.data(), member.name.size());
  }
  store_le32(entry + kPakMemberOffsetOffset,
             member.offset.value_or(static_cast<std::int32_t>(offset)));
  store_le32(entry + kPakMemberLengthOffset,
             member.length.value_or(static_cast<std::int32_t>(member.bytes.size())));
}

void write_pak_header(std::uint8_t* header, std::int32_t directory, std::int32_t length) {
  std::memcpy(header, kPakMagic.data(), kPakMagic.size());
  store_le32(header + kPakDirectoryOffsetOffset, directory);
  store_le32(header + kPakDirectoryLengthOffset, length);
}

}  // namespace

// Members lie back to back after the header, in the order given, and the directory follows the
// last one. An empty member shares its offset with the next.
PakLayout layout_pak(const PakSpec& pak) {
  PakLayout layout;
  std::size_t at = kPakHeaderSize;
  for (const PakMember& member : pak.members) {
    check_member_name(member);
    layout.member_offset.push_back(at);
    at += member.bytes.size();
  }
  layout.directory_offset = at;
  layout.file_size = at + kPakEntrySize * pak.members.size();
  return layout;
}

std::vector<std::uint8_t> build_pak(const PakSpec& pak) {
  const PakLayout layout = layout_pak(pak);
  if (layout.file_size > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument("PAK file of " + std::to_string(layout.file_size) +
                                " bytes is beyond 32-bit offsets");
  }
  std::vector<std::uint8_t> out(layout.file_size);
  // The directory length is stored in bytes, not as a number of entries.
  write_pak_header(out.data(),
                   pak.directory_offset.value_or(static_cast<std::int32_t>(layout.directory_offset)),
                   pak.directory_length.value_or(
                       static_cast<std::int32_t>(kPakEntrySize * pak.members.size())));
  for (std::size_t m = 0; m < pak.members.size(); ++m) {
    const PakMember& member = pak.members[m];
    std::copy(member.bytes.begin(), member.bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(layout.member_offset[m]));
    write_pak_entry(out.data() + layout.directory_offset + kPakEntrySize * m, member,
                    layout.member_offset[m]);
  }
  return out;
}

// Truncates an existing file at once. The path is kept only for error messages.
PakFileWriter::PakFileWriter(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
  }
}

// Closes the file if finish was not reached or threw early. Without finish the file has neither
// header nor directory.
PakFileWriter::~PakFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// pwrite may store fewer bytes than asked, so the loop continues from where it stopped, and starts
// over when a signal interrupts it. The explicit offset leaves the file position out of play,
// which lets finish go back to the header.
void PakFileWriter::write_at(std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    bytes += n;
    offset += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

void PakFileWriter::add(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  PakMember member;
  member.name = name;
  check_member_name(member);
  // The directory so far and the new entry are counted too, so finish can always place the
  // directory within 32-bit offsets. A member refused here leaves the file and the writer's state
  // as they were.
  if (end_ + bytes.size() + directory_.size() + kPakEntrySize >
      static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument("PAK file '" + path_ + "' would be beyond 32-bit offsets");
  }
  write_at(end_, bytes.data(), bytes.size());
  // The member object holds no bytes here, so without this the entry would record a length of 0.
  member.length = static_cast<std::int32_t>(bytes.size());
  directory_.resize(directory_.size() + kPakEntrySize);
  write_pak_entry(directory_.data() + directory_.size() - kPakEntrySize, member, end_);
  // Advanced last: if the write throws, end_ and the directory still describe only the earlier
  // members.
  end_ += bytes.size();
}

// Must be called once, after the last add. The header comes last because it records where the
// directory starts, which is known only now. Returns the size of the whole file.
std::size_t PakFileWriter::finish() {
  write_at(end_, directory_.data(), directory_.size());
  std::uint8_t header[kPakHeaderSize];
  write_pak_header(header, static_cast<std::int32_t>(end_),
                   static_cast<std::int32_t>(directory_.size()));
  write_at(0, header, sizeof header);
  const int fd = fd_;
  // Cleared before closing so that the destructor does not close the descriptor a second time,
  // even when close reports an error.
  fd_ = -1;
  if (::close(fd) != 0) {
    throw std::runtime_error("cannot close '" + path_ + "': " + std::strerror(errno));
  }
  return end_ + directory_.size();
}

void write_file(const std::string& path,
                const std::vector<std::uint8_t>& bytes) {
  // Takes the error code as an argument because building the message or closing the file could
  // change errno. It always throws, so nothing after a call to it runs.
  auto fail = [&path](const char* what, int err) {
    throw std::runtime_error("cannot " + std::string(what) + " '" + path +
                             "': " + std::strerror(err));
  };
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("create", errno);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the close that follows may overwrite errno and hide the reason the
      // write failed.
      const int err = errno;
      ::close(fd);
      fail("write", err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail("close", errno);
}

// Patches four bytes of a finished image in place, for changes the override fields do not cover;
// it does not extend the vector.
void put_le32(std::vector<std::uint8_t>& bytes, std::size_t offset,
              std::int32_t value) {
  // Comparing the offset first keeps the unsigned subtraction from wrapping round. In 10 bytes,
  // offset 6 is the last that fits; 7 leaves only 3 bytes and throws.
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("put_le32: offset " + std::to_string(offset) +
                            " outside " + std::to_string(bytes.size()) +
                            " bytes");
  }
  store_le32(bytes.data() + offset, value);
}

}  // namespace twinex::testing
