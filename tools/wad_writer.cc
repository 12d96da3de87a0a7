#include "tools/wad_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace twinex::testing {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Sizes of one texture as the writer lays it out.
struct TexturePlan {
  std::int64_t pixels = 0;             // P = width * height
  std::array<std::size_t, kMipLevels> level{};  // bytes per mip level
  std::size_t stored = 0;              // header + all levels
};

TexturePlan plan_texture(const TextureSpec& t) {
  if (t.width < 0 || t.height < 0) {
    throw std::invalid_argument("texture '" + t.name +
                                "': negative pixel layout; use header_width/"
                                "header_height to write negative sizes");
  }
  if (t.raw_name_field == std::nullopt && t.name.size() > kNameSize) {
    throw std::invalid_argument("texture name longer than " + std::to_string(kNameSize) + " bytes: '" +
                                t.name + "'");
  }
  TexturePlan p;
  p.pixels = std::int64_t{t.width} * std::int64_t{t.height};
  std::int64_t stored = std::int64_t{kMipHeaderSize};
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    stored += mip_level_bytes(p.pixels, k);
  }
  if (stored > kInt32Max) {
    throw std::invalid_argument("texture '" + t.name +
                                "' is too large for a WAD2 archive");
  }
  for (std::size_t k = 0; k < kMipLevels; ++k) {
    p.level[k] = static_cast<std::size_t>(mip_level_bytes(p.pixels, k));
  }
  p.stored = static_cast<std::size_t>(stored);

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

void store_le32(std::uint8_t* dst, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  dst[0] = static_cast<std::uint8_t>(v);
  dst[1] = static_cast<std::uint8_t>(v >> 8);
  dst[2] = static_cast<std::uint8_t>(v >> 16);
  dst[3] = static_cast<std::uint8_t>(v >> 24);
}

void store_le64(std::uint8_t* dst, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(dst, &v, 8);  // one store even in unoptimised builds
  } else {
    for (std::size_t i = 0; i < 8; ++i) {
      dst[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
}

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// splitmix64 started at a hashed position, so neighbouring seeds do not
// produce shifted copies of one another.
void fill_pattern(std::uint8_t* dst, std::size_t n, std::uint64_t seed) {
  std::uint64_t state = mix64(seed ^ 0x6a09e667f3bcc909ULL);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    state += 0x9e3779b97f4a7c15ULL;
    store_le64(dst + i, mix64(state));
  }
  if (i < n) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t v = mix64(state);
    for (; i < n; ++i, v >>= 8) dst[i] = static_cast<std::uint8_t>(v);
  }
}

void write_name(std::uint8_t* dst, const std::string& name) {
  std::memset(dst, 0, kNameSize);
  std::memcpy(dst, name.data(), name.size());
}

// Writes level k (1..3) derived from level 0.
void derive_level(std::uint8_t* dst, const std::uint8_t* level0,
                  const TextureSpec& t, const TexturePlan& p, std::size_t k) {
  const std::size_t w = static_cast<std::size_t>(t.width);
  const std::size_t h = static_cast<std::size_t>(t.height);
  const std::size_t wk = w >> k;
  const std::size_t hk = h >> k;
  if (wk * hk == p.level[k]) {
    for (std::size_t y = 0; y < hk; ++y) {
      const std::uint8_t* row = level0 + (y << k) * w;
      for (std::size_t x = 0; x < wk; ++x) *dst++ = row[x << k];
    }
  } else {
    for (std::size_t i = 0; i < p.level[k]; ++i) *dst++ = level0[i << (2 * k)];
  }
}

void write_texture(std::uint8_t* dst, const TextureSpec& t,
                   const TexturePlan& p) {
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
  for (std::size_t k = 1; k < kMipLevels; ++k) {
    const auto& given = t.smaller_mips[k - 1];
    if (!given.empty()) {
      std::memcpy(dst + start[k], given.data(), p.level[k]);
    } else {
      derive_level(dst + start[k], level0, t, p, k);
    }
  }
}

std::int32_t default_int32(std::size_t value, const char* what) {
  if (value > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument(std::string(what) +
                                " does not fit in a 32-bit field; give an "
                                "explicit override");
  }
  return static_cast<std::int32_t>(value);
}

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
    at += plans.back().stored + t.gap_after;
  }
  at += fixture.slack_before_directory;
  layout.directory_offset = at;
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

std::int64_t mipmap_disk_size(std::int32_t width, std::int32_t height) {
  const std::int64_t p = std::int64_t{width} * std::int64_t{height};
  std::int64_t stored = std::int64_t{kMipHeaderSize};
  for (std::size_t k = 0; k < kMipLevels; ++k) stored += mip_level_bytes(p, k);
  return stored;
}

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

std::vector<std::uint8_t> mipmap_bytes(const TextureSpec& texture) {
  const TexturePlan p = plan_texture(texture);
  std::vector<std::uint8_t> out(p.stored);
  write_texture(out.data(), texture, p);
  return out;
}

ArchiveLayout layout_wad2(const ArchiveSpec& fixture) {
  std::vector<TexturePlan> plans;
  return layout_with_plans(fixture, plans);
}

std::vector<std::uint8_t> build_wad2(const ArchiveSpec& fixture) {
  std::vector<TexturePlan> plans;
  const ArchiveLayout layout = layout_with_plans(fixture, plans);
  if (layout.file_size > static_cast<std::size_t>(kInt32Max)) {
    throw std::invalid_argument("archive of " +
                                std::to_string(layout.file_size) +
                                " bytes is beyond 32-bit offsets");
  }

  // Zero-filled, so gaps and slack need no further work.
  std::vector<std::uint8_t> out(layout.file_size);
  std::uint8_t* base = out.data();

  std::memcpy(base, fixture.magic.data(), fixture.magic.size());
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
    store_le32(e + kEntryDiskSize, t.disk_size.value_or(stored));
    store_le32(e + kEntryDataSize, t.data_size.value_or(stored));
    e[kEntryType] = t.entry_type.value_or(kTypeMipTexture);
    e[kEntryCompression] = t.compression.value_or(std::uint8_t{0});
    if (t.raw_name_field) {
      std::memcpy(e + kEntryName, t.raw_name_field->data(), kNameSize);
    } else {
      write_name(e + kEntryName, t.name);
    }
  }

  if (!fixture.trailing.empty()) {
    std::memcpy(base + layout.entry_offset(fixture.textures.size()),
                fixture.trailing.data(), fixture.trailing.size());
  }
  return out;
}

void write_file(const std::string& path,
                const std::vector<std::uint8_t>& bytes) {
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
      const int err = errno;
      ::close(fd);
      fail("write", err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail("close", errno);
}

void put_le32(std::vector<std::uint8_t>& bytes, std::size_t offset,
              std::int32_t value) {
  if (offset > bytes.size() || bytes.size() - offset < 4) {
    throw std::out_of_range("put_le32: offset " + std::to_string(offset) +
                            " outside " + std::to_string(bytes.size()) +
                            " bytes");
  }
  store_le32(bytes.data() + offset, value);
}

}  // namespace twinex::testing
