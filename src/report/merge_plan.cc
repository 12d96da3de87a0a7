/*
 * Plans one merged archive out of the catalogue's textures. `select_merge_textures` picks one
 * texture for each name and decides the kind of the result; `check_merge_textures` then reads the
 * headers of those picked, leaves out the ones that don't hold up and gives the others their
 * places in the new file. The selection must be made with `listed` set for the check to have
 * anything to go by. The plan carries the state between the two, and no archive is written here.
 */
#include "report/merge_plan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "search/texture_index.h"

namespace twinex {
namespace {

// Pieces at most this far apart, and within this many bytes from the
// first, are read as one block.
constexpr int64_t kPieceGap = 4096;
constexpr int64_t kBlockBytes = 1 << 20;

// The offsets of the four levels from the texture's start, one after the
// other behind the header; false when they do not fit 32 bits.
bool level_offsets(int64_t pixels, std::array<int64_t, kMipLevels>& offsets) {
  // After the loop `offset` is the end of the last level, so the test covers the whole texture and
  // not just the four starts. The sum is kept in 64 bits to be compared before it is narrowed.
  int64_t offset = kLevel0Offset;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    offsets[level] = offset;
    offset += pixels / kMipLevelDivisor[level];
  }
  return offset <= INT32_MAX;
}

}  // namespace

// Compares the header read from the archive with the catalogue's location and with the offsets
// `level_offsets` works out. `header` must hold a whole mipmap header.
bool header_is_clean(const uint8_t* header, const TextureLocation& location, bool own_palette) {
  const MipmapHeader fields = decode_mipmap_header(header + kMipmapFieldsOffset);
  if (fields.width != location.width || fields.height != location.height) return false;
  if (fields.width < 0 || fields.height < 0) return false;
  if (fields.width % kMipmapSideUnit != 0 && fields.height % kMipmapSideUnit != 0) return false;
  const int64_t pixels = static_cast<int64_t>(fields.width) * fields.height;
  std::array<int64_t, kMipLevels> offsets{};
  if (!level_offsets(pixels, offsets)) return false;
  for (std::size_t level = 0; level < kMipLevels; ++level) {
    if (fields.mip_offset[level] != offsets[level]) return false;
  }
  const int64_t end = offsets[kMipLevels - 1] + pixels / kMipLevelDivisor[kMipLevels - 1];
  // Without a palette of its own a texture must end exactly where its last level does. With one,
  // more data follows the levels, and the size is not compared.
  return own_palette || location.disk_size == end;
}

// Goes by the catalogue alone, so it can spare a read. `wad3` is the kind of the merged archive,
// not of the one the texture lies in.
bool can_merge(const WadCatalogue& catalogue, TextureRef texture, bool wad3) {
  const TextureLocation& location = catalogue.location(texture);
  if (!wad3 && catalogue.name(texture).view().size() > kMaxTextureNameLength) return false;
  // A texture whose entry drew a complaint is no clean copy.
  if (catalogue.entry_complained(texture)) return false;
  // Also turns away negative sides, so the sum of the levels below is made from sides of 0 or
  // more.
  if (merged_texture_length(location, wad3) < 0) return false;
  // Levels that reach past the end of the archive cannot be copied.
  return location.file_offset >= 0 &&
         location.file_offset + kLevel0Offset + mip_levels_bytes(location) <=
             catalogue.archive(texture.wad).window_size;
}

// Divides the pixel count, not each side, just as `level_offsets` does; the two must round alike.
// The header is not included.
int64_t mip_levels_bytes(const TextureLocation& texture) {
  const int64_t pixels = static_cast<int64_t>(texture.width) * texture.height;
  int64_t bytes = 0;
  for (std::size_t level = 0; level < kMipLevels; ++level) bytes += pixels / kMipLevelDivisor[level];
  return bytes;
}

// The bytes a texture takes in the merged archive, or -1 if its sides are negative or the length
// does not fit 32 bits.
int64_t merged_texture_length(const TextureLocation& texture, bool wad3) {
  if (texture.width < 0 || texture.height < 0) return -1;
  const int64_t pixels = static_cast<int64_t>(texture.width) * texture.height;
  std::array<int64_t, kMipLevels> offsets{};
  if (!level_offsets(pixels, offsets)) return -1;
  int64_t length = offsets[kMipLevels - 1] + pixels / kMipLevelDivisor[kMipLevels - 1];
  if (wad3) {
    length += static_cast<int64_t>(kOwnPaletteSize);
    // Rounds up to a multiple of 4: 1001 becomes 1004, and 1004 stays.
    length = (length + 3) / 4 * 4;
  }
  // Tested again, as the palette and the rounding may have pushed the length past the limit.
  return length <= INT32_MAX ? length : -1;
}

// Sets `done` for every piece, and reads in one of three ways: a run that is contiguous in the
// archive and in memory goes straight to its place, pieces close together go through `block`, and
// a lone piece is read by itself. Pieces should come in file order, since only neighbours in the
// list are joined. `block` is the caller's scratch space, so its room can be reused.
void read_pieces(File& file, std::vector<MergeRead>& pieces, std::vector<uint8_t>& block) {
  // The next piece lies right behind `piece` in the archive and in memory.
  const auto follows = [](const MergeRead& piece, const MergeRead& next) {
    return next.position == piece.position + piece.span && next.out == piece.out + piece.span &&
           piece.span >= piece.length;
  };
  for (std::size_t begin = 0; begin < pieces.size();) {
    MergeRead& first = pieces[begin];
    if (first.position < 0) {
      first.done = false;
      ++begin;
      continue;
    }
    const int64_t start = first.position;
    std::size_t stop = begin + 1;
    while (stop < pieces.size() && follows(pieces[stop - 1], pieces[stop])) ++stop;
    if (stop > begin + 1) {
      const MergeRead& last = pieces[stop - 1];
      // Ends at the last piece's length, not its span, so nothing behind that piece is
      // overwritten. Between the pieces, room beyond a length is filled with the archive's bytes.
      const auto length = static_cast<std::size_t>(last.position + last.length - start);
      const std::size_t got = file.read_at(start, first.out, length);
      for (std::size_t k = begin; k < stop; ++k) {
        MergeRead& piece = pieces[k];
        // After a short read the pieces that arrived whole still count. With three pieces of 40
        // bytes in a row and 100 bytes read, the ends 40 and 80 pass and 120 fails.
        piece.done = static_cast<std::size_t>(piece.position - start) + piece.length <= got;
      }
      begin = stop;
      continue;
    }
    int64_t end = start + first.length;
    // A piece that starts before the block would get a negative offset into it, so it ends the
    // block. Overlapping pieces are fine: the gap is then negative and `end` keeps the larger
    // value. A piece ending at 10000 is joined by one at 14096, but not by one at 14097.
    while (stop < pieces.size() && pieces[stop].position >= start &&
           pieces[stop].position - end <= kPieceGap &&
           std::max<int64_t>(end, pieces[stop].position + pieces[stop].length) - start <= kBlockBytes) {
      end = std::max<int64_t>(end, pieces[stop].position + pieces[stop].length);
      ++stop;
    }
    if (stop == begin + 1) {
      first.done = file.read_at(start, first.out, first.length) == first.length;
    } else {
      block.resize(static_cast<std::size_t>(end - start));
      const std::size_t got = file.read_at(start, block.data(), block.size());
      for (std::size_t k = begin; k < stop; ++k) {
        MergeRead& piece = pieces[k];
        const auto from = static_cast<std::size_t>(piece.position - start);
        piece.done = from + piece.length <= got;
        if (piece.done) std::memcpy(piece.out, block.data() + from, piece.length);
      }
    }
    begin = stop;
  }
}

// Returns indices into `textures`, not the textures themselves. Equal places keep the order of the
// list, because the index is the second half of the key.
std::vector<uint32_t> file_order(const WadCatalogue& catalogue, const std::vector<TextureRef>& textures) {
  // One sort key a texture, its archive above its offset.
  std::vector<std::pair<uint64_t, uint32_t>> keys;
  keys.reserve(textures.size());
  for (uint32_t k = 0; k < textures.size(); ++k) {
    const TextureRef ref = textures[k];
    // Narrowed so that a negative offset cannot spill into the archive's half of the key: -1
    // becomes 4294967295 and sorts last in its archive.
    const auto offset = static_cast<uint32_t>(catalogue.location(ref).file_offset);
    keys.emplace_back((static_cast<uint64_t>(ref.wad) << 32) | offset, k);
  }
  // Kept textures mostly come in file order already.
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.second);
  return order;
}

// Needs a plan that has been through `check_merge_textures`, which fills `entries` and `left_out`.
MergeSummary merge_summary(const WadCatalogue& catalogue, const MergePlan& plan,
                           const std::string& file) {
  MergeSummary summary;
  summary.file = file;
  summary.wad3 = plan.wad3;
  summary.textures = plan.entries.size();
  summary.left_out.reserve(plan.left_out.size());
  for (const TextureRef texture : plan.left_out) {
    summary.left_out.emplace_back(catalogue.name(texture).view());
  }
  return summary;
}

MergePlan select_merge_textures(const WadCatalogue& catalogue, bool first_wins, bool listed) {
  MergePlan plan;
  plan.is_kept.assign(catalogue.total_textures, false);
  // Chains of equal names, letter case of A-Z ignored, each in catalogue
  // order: a chain's head is its name's first appearance.
  const std::vector<uint32_t> next = link_equal_keys(catalogue, IndexKey::kNameFolded);
  // A texture that another one points to is not the head of its chain.
  std::vector<bool> linked(next.size(), false);
  for (const uint32_t texture : next) {
    if (texture != kNoTexture) linked[texture] = true;
  }
  // Archive by archive, so that each head's archive is known without a
  // search; chains ascend in catalogue order, so a member past the end of
  // the kept texture's archive lies in a later archive.
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    for (uint32_t head = record.first_texture; head < record.first_texture + record.texture_count;
         ++head) {
      if (linked[head]) continue;
      uint32_t kept = head;
      uint32_t kept_wad = wad;
      uint32_t kept_end = record.first_texture + record.texture_count;
      for (uint32_t texture = next[head]; texture != kNoTexture && !first_wins;
           texture = next[texture]) {
        // Within an archive the first appearance stands. With archives of textures 0-9, 10-19 and
        // 20-29, the chain 3, 12, 15, 27 moves from 3 to 12, passes over 15 and keeps 27. With
        // `first_wins` the loop does not run and 3 stays.
        if (texture < kept_end) continue;
        kept = texture;
        kept_wad = catalogue.wad_of(texture);
        const ArchiveRecord& later = catalogue.archive(kept_wad);
        kept_end = later.first_texture + later.texture_count;
      }
      // The list is in the order of the names' first appearances, which need not be file order.
      if (listed) plan.kept.push_back({kept_wad, kept - catalogue.archive(kept_wad).first_texture});
      plan.is_kept[kept] = true;
      // One kept texture from an archive with palettes of its own is enough to make the whole
      // result a wad3.
      if (kind_has_own_palettes(catalogue.archive(kept_wad).kind)) plan.wad3 = true;
    }
  }
  return plan;
}

void check_merge_textures(const WadCatalogue& catalogue, ArchiveFiles& files, MergePlan& plan,
                          Diagnostics& diagnostics) {
  // The headers are read archive by archive in file order.
  const std::vector<uint32_t> order = file_order(catalogue, plan.kept);
  // Indexed like `plan.kept`, so the reading order does not affect the order of the result. What
  // is never read stays false and is left out.
  std::vector<bool> clean(plan.kept.size(), false);
  std::vector<uint8_t> headers;
  std::vector<uint8_t> block;
  std::vector<MergeRead> pieces;
  std::vector<uint32_t> places;
  // One archive's run of kept textures at a time.
  for (std::size_t begin = 0; begin < order.size();) {
    const uint32_t wad = plan.kept[order[begin]].wad;
    const ArchiveRecord& record = catalogue.archive(wad);
    std::size_t end = begin;
    while (end < order.size() && plan.kept[order[end]].wad == wad) ++end;
    // Sized before the pieces take pointers into it, and not resized until they have been judged.
    headers.resize((end - begin) * kMipmapHeaderSize);
    pieces.clear();
    places.clear();
    for (std::size_t at = begin; at < end; ++at) {
      const uint32_t k = order[at];
      const TextureRef ref = plan.kept[k];
      const TextureLocation& location = catalogue.location(ref);
      if (!can_merge(catalogue, ref, plan.wad3)) continue;
      pieces.push_back({location.file_offset, static_cast<uint32_t>(kMipmapHeaderSize),
                        static_cast<uint32_t>(kMipmapHeaderSize),
                        headers.data() + (at - begin) * kMipmapHeaderSize, false});
      places.push_back(k);
    }
    const bool own_palettes = kind_has_own_palettes(record.kind);
    if (!pieces.empty()) {
      files.require(wad, diagnostics);
      // Without a file `done` stays false in each piece, and the archive's textures are left out.
      if (File* file = files.file(wad)) read_pieces(*file, pieces, block);
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const uint32_t k = places[p];
      // `done` is tested first: the buffer is reused, so a failed read may leave another archive's
      // header there.
      clean[k] = pieces[p].done &&
                 header_is_clean(pieces[p].out, catalogue.location(plan.kept[k]), own_palettes);
    }
    begin = end;
  }
  // Emptied first, so that checking the same plan again does not double its entries.
  plan.left_out.clear();
  plan.entries.clear();
  int64_t position = static_cast<int64_t>(kWad2HeaderSize);
  for (std::size_t k = 0; k < plan.kept.size(); ++k) {
    const TextureRef texture = plan.kept[k];
    if (!clean[k]) {
      plan.left_out.push_back(texture);
      continue;
    }
    // Not -1 here: a clean texture has passed `can_merge` with the same `plan.wad3`.
    const int64_t length = merged_texture_length(catalogue.location(texture), plan.wad3);
    plan.entries.push_back({texture, static_cast<uint32_t>(position), static_cast<uint32_t>(length)});
    position += length;
  }
  // The directory follows the last texture, with one entry for each texture that stayed.
  plan.directory_offset = position;
  plan.file_size =
      position + static_cast<int64_t>(plan.entries.size()) * static_cast<int64_t>(kWad2EntrySize);
  plan.checked = true;
}

}  // namespace twinex
