#include "near/near_search.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <utility>

#include "catalogue/wad2_format.h"
#include "near/near_signature.h"
#include "search/hash_mix.h"

namespace twinex {
namespace {

// Archives up to this size are read whole; larger ones texture by texture.
constexpr int64_t kWholeArchiveRead = 64 << 20;
// The pixels read before their signatures are computed together.
constexpr int64_t kBatchBytes = 64 << 20;

// One archive's bytes, read whole or texture by texture, and the views of
// its textures into them.
class ArchivePixels {
 public:
  // Fills `views` for the textures of archive `wad` whose levels can be
  // read; false for the others.
  void read(const WadCatalogue& catalogue, uint32_t wad, File& file,
            std::vector<TextureView>& views, std::vector<bool>& readable) {
    const ArchiveRecord& record = catalogue.archive(wad);
    const uint32_t count = record.texture_count;
    views.assign(count, TextureView{});
    readable.assign(count, false);
    const bool whole = file.size() <= kWholeArchiveRead;
    if (whole) {
      bytes_.resize(static_cast<std::size_t>(file.size()));
      bytes_.resize(file.read_at(0, bytes_.data(), bytes_.size()));
    }
    pieces_.assign(whole ? 0 : count, {});
    for (uint32_t i = 0; i < count; ++i) {
      const TextureLocation& location = record.location[i];
      const int64_t width = location.width;
      const int64_t height = location.height;
      if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) continue;
      const int64_t pixels = width * height;
      const int64_t start = static_cast<int64_t>(location.file_offset) + kLevel0Offset;
      // Level 0 and, where they are there too, levels 1 to 3 behind it.
      int64_t levels_end = start + pixels;
      const int64_t all_levels = start + pixels + pixels / 4 + pixels / 16 + pixels / 64;
      if (start < 0 || levels_end > file.size()) continue;
      if (all_levels <= file.size()) levels_end = all_levels;
      const uint8_t* base = nullptr;
      if (whole) {
        if (levels_end > static_cast<int64_t>(bytes_.size())) continue;
        base = bytes_.data() + start;
      } else {
        std::vector<uint8_t>& piece = pieces_[i];
        piece.resize(static_cast<std::size_t>(levels_end - start));
        if (file.read_at(start, piece.data(), piece.size()) != piece.size()) continue;
        base = piece.data();
      }
      TextureView& view = views[i];
      view.width = location.width;
      view.height = location.height;
      view.mip[0] = base;
      if (levels_end == all_levels) {
        view.mip[1] = base + pixels;
        view.mip[2] = view.mip[1] + pixels / 4;
        view.mip[3] = view.mip[2] + pixels / 16;
      }
      readable[i] = true;
    }
  }

  int64_t bytes_held() const {
    int64_t total = static_cast<int64_t>(bytes_.capacity());
    for (const std::vector<uint8_t>& piece : pieces_) total += static_cast<int64_t>(piece.capacity());
    return total;
  }

 private:
  // Sides beyond this are not drawn: no texture of the engines is larger.
  static constexpr int64_t kMaxSide = 4096;
  std::vector<uint8_t> bytes_;
  std::vector<std::vector<uint8_t>> pieces_;
};

PairScope scope_of(const NearSearchOptions& options) { return options.scope; }

template <typename T>
int64_t held_bytes(const std::vector<T>& v) {
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}

uint64_t packed_size(int32_t width, int32_t height) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
}

// A level of a texture, by hash, for the exact copies of mip levels: a
// texture whose level 0 is another's level 1, 2 or 3 is that texture at
// half, a quarter or an eighth of its size.
struct LevelEntry {
  uint64_t hash;
  uint32_t size;     // width and height of the level, 16 bits each
  uint32_t picture;  // the picture's number times 4, plus the level
  uint32_t texture() const { return picture >> 2; }
  uint32_t level() const { return picture & 3; }
  bool operator<(const LevelEntry& other) const {
    return std::tie(hash, size, picture) < std::tie(other.hash, other.size, other.picture);
  }
};
static_assert(sizeof(LevelEntry) == 16);

// Sides of a level 0 the search draws fit in 16 bits each.
uint32_t level_size(int32_t width, int32_t height) {
  return (static_cast<uint32_t>(width) << 16) | static_cast<uint32_t>(height);
}

// The distinct pictures by key: an open-addressing table of picture
// numbers + 1 over the 64-bit keys of the pictures, twice as many slots as
// pictures at least.
class PictureTable {
 public:
  // The number of the picture of `key`, or `next` after adding it.
  std::pair<uint32_t, bool> find_or_add(uint64_t key, uint32_t next) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    std::size_t at = slot_of(key);
    while (slots_[at] != 0) {
      if (keys_[slots_[at] - 1] == key) return {slots_[at] - 1, false};
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = next + 1;
    keys_.push_back(key);
    return {next, true};
  }
  int64_t held_bytes() const {
    return static_cast<int64_t>(keys_.capacity() * sizeof(uint64_t) + slots_.capacity() * sizeof(uint32_t));
  }

 private:
  std::size_t slot_of(uint64_t key) const { return static_cast<std::size_t>(mix_bits(key)) & (slots_.size() - 1); }
  void grow() {
    slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    for (uint32_t k = 0; k < keys_.size(); ++k) {
      std::size_t at = slot_of(keys_[k]);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = k + 1;
    }
  }
  std::vector<uint64_t> keys_;   // by picture number
  std::vector<uint32_t> slots_;  // picture number + 1, 0 for empty
};

// The bytes of mip level `level` of `texture` (level 0 at the texture's
// offset + the header, each level a quarter of the one before).
bool read_level(const WadCatalogue& catalogue, TextureData& data, TextureRef texture, int level,
                std::vector<uint8_t>& out) {
  File* file = data.files.file(texture.wad);
  if (file == nullptr) return false;
  const TextureLocation& location = catalogue.location(texture);
  const int64_t pixels = int64_t{location.width} * location.height;
  int64_t start = static_cast<int64_t>(location.file_offset) + kLevel0Offset;
  for (int k = 0; k < level; ++k) start += pixels / kMipLevelDivisor[k];
  const int64_t length = pixels / kMipLevelDivisor[level];
  out.resize(static_cast<std::size_t>(length));
  return start >= 0 && file->read_at(start, out.data(), out.size()) == out.size();
}

}  // namespace

NearFindings find_near_groups(const WadCatalogue& catalogue, const Palette& palette,
                              const NearSearchOptions& options, TextureData& data) {
  // The distinct pictures, numbered in the load order of their first
  // texture: one signature and one place in the index for every set of
  // textures with the same levels and the same colours. `first_texture`
  // is the global number of a picture's first texture; `picture_of` gives
  // each catalogued texture its picture, kNoPicture for those that take
  // no part (their data could not be read).
  constexpr uint32_t kNoPicture = UINT32_MAX;
  std::vector<uint32_t> picture_of;
  std::vector<uint32_t> first_texture;
  std::vector<NearSignature> signatures;
  std::vector<NearTexture> textures;
  // The sizes of every level 0, so that only smaller levels of those sizes
  // are kept for the exact copies.
  std::set<uint64_t> level0_sizes;
  for (const ArchiveRecord& record : catalogue.archives) {
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      level0_sizes.insert(packed_size(record.location[i].width, record.location[i].height));
    }
  }
  std::vector<LevelEntry> level0_entries;
  std::vector<LevelEntry> smaller_entries;
  auto colours_of = [&](TextureRef ref) { return catalogue.palettes.empty() ? kRunColours : catalogue.colours(ref); };
  auto palette_of = [&](TextureRef ref) -> const Palette* {
    return catalogue.palettes.empty() ? &palette : &catalogue.palette_of(ref);
  };
  // A picture's key: the hashes of its kept levels, its size and its
  // colours, mixed into 64 bits. Two textures share a picture when their
  // keys are equal; a collision (about one in 10^7 at the format's limit)
  // would only let two pictures share a signature, never report them as
  // identical.
  PictureTable pictures;
  std::size_t catalogued = 0;
  for (const ArchiveRecord& record : catalogue.archives) catalogued += record.texture_count;
  picture_of.assign(catalogued, kNoPicture);
  uint32_t taking_part = 0;

  // Archives are read one after another into a batch of up to
  // kBatchBytes of pixels; the batch's level hashes sort its textures into
  // pictures, and the new pictures' signatures are computed on every
  // thread at once, which keeps the threads busy however small the
  // archives, and taken in load order.
  struct Taken {
    uint32_t wad;
    uint32_t index;
    TextureView view;
  };
  // Level 0, and the smaller levels of a size some level 0 has: those are
  // the levels an exact copy of a mip level can be found by.
  auto kept_level = [&](const TextureView& view, uint32_t level) {
    const int32_t width = view.width >> level;
    const int32_t height = view.height >> level;
    return view.mip[level] != nullptr && width > 0 && height > 0 &&
           (level == 0 || level0_sizes.count(packed_size(width, height)) != 0);
  };
  auto level_bytes = [](const TextureView& view, uint32_t level) {
    return static_cast<std::size_t>(view.width >> level) * static_cast<std::size_t>(view.height >> level);
  };
  std::vector<ArchivePixels> batch;
  std::vector<Taken> taken;
  std::vector<TextureView> views;
  std::vector<bool> readable;
  int64_t batch_bytes = 0;
  auto finish_batch = [&] {
    std::vector<std::array<uint64_t, 4>> level_hashes(taken.size());
    std::vector<uint32_t> fresh;  // the batch's textures that begin a picture
    for (std::size_t k = 0; k < taken.size(); ++k) {
      const TextureView& view = taken[k].view;
      for (uint32_t level = 0; level <= 3; ++level)
        if (kept_level(view, level)) level_hashes[k][level] = hash_bytes(view.mip[level], level_bytes(view, level));
      const ArchiveRecord& record = catalogue.archive(taken[k].wad);
      const uint32_t global = record.first_texture + taken[k].index;
      uint64_t key = mix_bits(packed_size(view.width, view.height) ^
                              (uint64_t{colours_of(catalogue.ref_of(global))} << 20));
      for (const uint64_t hash : level_hashes[k]) key = mix_bits(key ^ hash);
      const auto [picture, added] = pictures.find_or_add(key, static_cast<uint32_t>(first_texture.size()));
      if (added) {
        fresh.push_back(static_cast<uint32_t>(k));
        first_texture.push_back(global);
        textures.push_back({taken[k].wad, view.width, view.height});
      }
      picture_of[global] = picture;
      ++taking_part;
    }
    const std::vector<NearSignature> computed_signatures = compute_signatures(
        static_cast<uint32_t>(fresh.size()), [&](uint32_t k) { return taken[fresh[k]].view; }, palette,
        options.threads);
    for (std::size_t f = 0; f < fresh.size(); ++f) {
      const std::size_t k = fresh[f];
      const TextureView& view = taken[k].view;
      const auto number = static_cast<uint32_t>(signatures.size());
      for (uint32_t level = 0; level <= 3; ++level) {
        if (!kept_level(view, level)) continue;
        const LevelEntry entry{level_hashes[k][level], level_size(view.width >> level, view.height >> level),
                               number * 4 + level};
        (level == 0 ? level0_entries : smaller_entries).push_back(entry);
      }
      signatures.push_back(computed_signatures[f]);
    }
    batch.clear();
    taken.clear();
    batch_bytes = 0;
  };
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    File* file = data.files.file(wad);
    if (file == nullptr) continue;
    batch.emplace_back();
    batch.back().read(catalogue, wad, *file, views, readable);
    batch_bytes += batch.back().bytes_held();
    for (uint32_t i = 0; i < views.size(); ++i) {
      if (!readable[i]) continue;
      views[i].palette = palette_of(TextureRef{wad, i});
      taken.push_back({wad, i, views[i]});
    }
    if (batch_bytes >= kBatchBytes) finish_batch();
  }
  finish_batch();
  signatures.shrink_to_fit();
  textures.shrink_to_fit();
  first_texture.shrink_to_fit();
  level0_entries.shrink_to_fit();
  smaller_entries.shrink_to_fit();
  const int64_t picture_bytes = held_bytes(signatures) + held_bytes(textures) + held_bytes(first_texture) +
                                held_bytes(picture_of) + held_bytes(level0_entries) +
                                held_bytes(smaller_entries) + pictures.held_bytes();
  pictures = PictureTable();

  const TextureClasses& classes = data.classes;
  NearOptions near_options;
  near_options.max_distance = options.max_distance;
  near_options.scope = scope_of(options);
  near_options.threads = options.threads;
  near_options.flat_pairs = false;  // grouped below, from their signatures
  auto texture_name = [&](uint32_t global) { return catalogue.name(catalogue.ref_of(global)).view(); };
  // Pairs the duplicate search reported already: the same bytes, or with
  // -p the same colour counts.
  auto reported = [&](uint32_t x, uint32_t y) {
    if (!classes.classified(x) || !classes.classified(y)) return false;
    if (classes.data_class(x) == kNoData || classes.data_class(y) == kNoData) return false;
    if (classes.data_class(x) == classes.data_class(y)) return true;
    return options.pixel_compare && classes.pixel_class(x) == classes.pixel_class(y);
  };
  // The pictures are paired by their first textures; each group then
  // lists every texture of its pictures that the same rules allow beside
  // the leader.
  NearCallbacks callbacks;
  callbacks.name = [&](uint32_t k) { return texture_name(first_texture[k]); };
  callbacks.excluded = [&](uint32_t a, uint32_t b) { return reported(first_texture[a], first_texture[b]); };
  // A leader's pairs are confirmed one after another, so the level 0 of
  // the first picture is kept for the next pair.
  std::vector<uint8_t> first_bytes;
  std::vector<uint8_t> second_bytes;
  uint32_t first_held = UINT32_MAX;
  callbacks.drawings_agree = [&](uint32_t a, uint32_t b, bool colours_differ, bool shifted) {
    const TextureRef ref_a = catalogue.ref_of(first_texture[a]);
    const TextureRef ref_b = catalogue.ref_of(first_texture[b]);
    if (first_held != a) {
      first_held = read_level(catalogue, data, ref_a, 0, first_bytes) ? a : UINT32_MAX;
    }
    // What cannot be read again is taken on its grids, as before.
    if (first_held != a || !read_level(catalogue, data, ref_b, 0, second_bytes)) return true;
    TextureView view_a;
    view_a.width = textures[a].width;
    view_a.height = textures[a].height;
    view_a.mip[0] = first_bytes.data();
    view_a.palette = palette_of(ref_a);
    TextureView view_b;
    view_b.width = textures[b].width;
    view_b.height = textures[b].height;
    view_b.mip[0] = second_bytes.data();
    view_b.palette = palette_of(ref_b);
    return drawings_agree(view_a, view_b, colours_differ, shifted);
  };
  // Candidates here; the pixel stage confirms the pairs as the groups are
  // formed.
  NearCallbacks candidates = callbacks;
  candidates.drawings_agree = nullptr;
  std::vector<LookAlikePair> pairs = find_look_alike_pairs(signatures, textures, near_options, candidates);

  // The exact copies of smaller levels, confirmed on their bytes.
  std::sort(level0_entries.begin(), level0_entries.end());
  std::vector<LookAlikePair> copies;
  std::vector<uint8_t> small_bytes;
  std::vector<uint8_t> big_bytes;
  for (const LevelEntry& entry : smaller_entries) {
    auto found = std::lower_bound(level0_entries.begin(), level0_entries.end(),
                                  LevelEntry{entry.hash, entry.size, 0});
    for (; found != level0_entries.end() && found->hash == entry.hash && found->size == entry.size;
         ++found) {
      const uint32_t small = found->texture();
      const uint32_t big = entry.texture();
      if (small == big) continue;
      const bool same_archive = textures[small].archive == textures[big].archive;
      if ((options.scope == PairScope::kAcrossArchives && same_archive) ||
          (options.scope == PairScope::kInsideArchives && !same_archive) ||
          same_animation(callbacks.name(small), callbacks.name(big)) ||
          colours_of(catalogue.ref_of(first_texture[small])) != colours_of(catalogue.ref_of(first_texture[big]))) {
        continue;
      }
      const TextureRef small_ref = catalogue.ref_of(first_texture[small]);
      const TextureRef big_ref = catalogue.ref_of(first_texture[big]);
      if (!read_level(catalogue, data, small_ref, 0, small_bytes) ||
          !read_level(catalogue, data, big_ref, static_cast<int>(entry.level()), big_bytes) ||
          small_bytes != big_bytes) {
        continue;
      }
      LookAlikePair pair;
      pair.first = std::min(small, big);
      pair.second = std::max(small, big);
      pair.kind = static_cast<LookAlikeKind>(entry.level());
      copies.push_back(pair);
    }
  }
  // A pair found both ways is an exact copy; any other pair whose
  // fingerprints only suggested a copy is a look-alike.
  for (LookAlikePair& pair : pairs) pair.kind = LookAlikeKind::kAlike;
  pairs.insert(pairs.end(), copies.begin(), copies.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const LookAlikePair& x, const LookAlikePair& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.second != y.second) return x.second < y.second;
    return x.kind > y.kind;
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const LookAlikePair& x, const LookAlikePair& y) {
                            return x.first == y.first && x.second == y.second;
                          }),
              pairs.end());
  const std::vector<LookAlikeGroup> groups =
      form_look_alike_groups(pairs, textures, signatures, near_options, callbacks);

  // Every picture's textures in load order.
  std::vector<uint32_t> member_start(signatures.size() + 1, 0);
  for (const uint32_t p : picture_of)
    if (p != kNoPicture) ++member_start[p + 1];
  for (std::size_t p = 0; p < signatures.size(); ++p) member_start[p + 1] += member_start[p];
  std::vector<uint32_t> members_of(taking_part);
  {
    std::vector<uint32_t> next(member_start.begin(), member_start.end() - 1);
    for (uint32_t global = 0; global < picture_of.size(); ++global)
      if (picture_of[global] != kNoPicture) members_of[next[picture_of[global]]++] = global;
  }
  // Whether texture `member` may stand beside the leader `leader` (global
  // numbers): the scope, the frames of one animation and the pairs
  // reported already, as for the pictures' pairs.
  auto allowed = [&](uint32_t leader, uint32_t member) {
    const bool same_archive = catalogue.ref_of(leader).wad == catalogue.ref_of(member).wad;
    if (options.scope == PairScope::kAcrossArchives && same_archive) return false;
    if (options.scope == PairScope::kInsideArchives && !same_archive) return false;
    if (same_animation(texture_name(leader), texture_name(member))) return false;
    return !reported(std::min(leader, member), std::max(leader, member));
  };

  NearFindings findings;
  for (const LookAlikeGroup& group : groups) {
    NearGroup kept;
    const uint32_t leader_picture = group.members.front().texture;
    const uint32_t leader = first_texture[leader_picture];
    bool in_status_archive = false;
    for (const LookAlikeMember& member : group.members) {
      const uint32_t picture = member.texture;
      for (uint32_t k = member_start[picture]; k < member_start[picture + 1]; ++k) {
        const uint32_t global = members_of[k];
        const bool is_leader = global == leader;
        if (!is_leader && !allowed(leader, global)) continue;
        const TextureRef texture = catalogue.ref_of(global);
        in_status_archive = in_status_archive || texture.wad == 1;
        if (is_leader) {
          kept.members.push_back({texture, 0, false, false, LookAlikeKind::kAlike});
        } else if (picture == leader_picture) {
          kept.members.push_back({texture, 0, false, false, LookAlikeKind::kAlike});
        } else {
          kept.members.push_back({texture, member.distance, member.colours_differ, member.shifted, member.kind});
        }
      }
    }
    // The leader first, then load order, as the pictures' groups.
    std::sort(kept.members.begin() + 1, kept.members.end(), [&](const NearMember& x, const NearMember& y) {
      return catalogue.archive(x.texture.wad).first_texture + x.texture.index <
             catalogue.archive(y.texture.wad).first_texture + y.texture.index;
    });
    if (kept.members.size() < 2) continue;
    if (options.status_only && !in_status_archive) continue;
    findings.members += kept.members.size();
    findings.groups.push_back(std::move(kept));
  }
  findings.pictures = signatures.size();
  findings.held_bytes = picture_bytes + held_bytes(pairs) + held_bytes(member_start) + held_bytes(members_of);
  for (const LookAlikeGroup& group : groups) findings.held_bytes += held_bytes(group.members);
  return findings;
}

std::string_view look_alike_kind_name(LookAlikeKind kind) {
  switch (kind) {
    case LookAlikeKind::kAlike:
      return "alike";
    case LookAlikeKind::kHalfSize:
      return "half-size copy";
    case LookAlikeKind::kQuarterSize:
      return "quarter-size copy";
    case LookAlikeKind::kEighthSize:
      return "eighth-size copy";
  }
  return "alike";
}

void write_near_lines(const WadCatalogue& catalogue, const NearFindings& findings,
                      Console& console) {
  auto write_texture = [&](TextureRef texture) {
    console.write_name(catalogue.name(texture).view());
    console.write(" / ");
    console.write_name(catalogue.archive(texture.wad).file_name);
    console.write(" (");
    console.write(format_decimal(texture.index + 1));
    console.write(")");
  };
  auto write_size = [&](TextureRef texture) {
    const TextureLocation& location = catalogue.location(texture);
    console.write(format_decimal(as_unsigned32(location.width)));
    console.write("x");
    console.write(format_decimal(as_unsigned32(location.height)));
  };
  for (const NearGroup& group : findings.groups) {
    const NearMember& leader = group.members.front();
    for (std::size_t k = 1; k < group.members.size(); ++k) {
      const NearMember& member = group.members[k];
      console.write("Looks alike: ");
      write_texture(leader.texture);
      console.write(" = ");
      write_texture(member.texture);
      console.write("  size=");
      write_size(leader.texture);
      console.write(" / ");
      write_size(member.texture);
      console.write("  distance=");
      console.write(format_decimal(member.distance));
      if (member.kind != LookAlikeKind::kAlike) {
        console.write("  ");
        console.write(look_alike_kind_name(member.kind));
      }
      if (member.shifted) console.write("  shifted");
      if (member.colours_differ) console.write("  colours differ");
      console.write("\r\n");
    }
  }
}

}  // namespace twinex
