// Which texture a merge keeps for each name, and where each lands in the
// merged archive.
//
// Names are compared with the letter case of A-Z ignored, as engines and
// editors look them up. For each name a merge keeps the texture that a map
// compiler searching the archives in load order finds: the one in the last
// archive that holds the name, and within it the first entry of the name;
// with `first_wins` the first in load order. Textures of the same data under
// other names are kept too, since maps refer to them by name. Kept textures
// come in the order in which their names first appear.
#ifndef TWINEX_REPORT_MERGE_PLAN_H_
#define TWINEX_REPORT_MERGE_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "search/archive_files.h"

namespace twinex {

// One texture of the merged archive.
struct MergeEntry {
  TextureRef source;      // the texture it is copied from
  uint32_t position = 0;  // where it starts in the merged archive, below 2 GiB
  uint32_t length = 0;    // its bytes there: header, levels and, WAD3, palette
};

struct MergePlan {
  // Kept textures, in the order their names first appear.
  std::vector<TextureRef> kept;
  // By global number: the texture is the one kept for its name.
  std::vector<bool> is_kept;
  // The archive carries a palette with each texture (WAD3): a kept texture
  // comes from an archive whose textures carry their own.
  bool wad3 = false;
  // Set by `check_merge_textures`: the kept textures that are not merged
  // (their headers do not describe the layout written, or a name of 16
  // characters that a WAD2 archive cannot hold), in the order of `kept`.
  bool checked = false;
  std::vector<TextureRef> left_out;
  std::vector<MergeEntry> entries;
  int64_t directory_offset = 0;
  int64_t file_size = 0;
};

// What the reports tell of a merge: the file named, the kind of archive,
// the textures it holds and the names of the kept textures left out.
struct MergeSummary {
  std::string file;
  bool wad3 = false;
  uint64_t textures = 0;
  std::vector<std::string> left_out;
};

MergeSummary merge_summary(const WadCatalogue& catalogue, const MergePlan& plan,
                           const std::string& file);

// The kept textures of the catalogue, as described above; without
// `listed`, only marked in `is_kept` (what the set blocks show), `kept`
// left empty.
MergePlan select_merge_textures(const WadCatalogue& catalogue, bool first_wins,
                                bool listed = true);

// Reads the header of every kept texture again and lays out the archive:
// the header, the entries back to back, then the directory. An archive that
// cannot be opened again ends the run through `fail`. Only a report that
// tells of the merge before it is written needs this; the writer checks
// each header as it copies the texture.
void check_merge_textures(const WadCatalogue& catalogue, ArchiveFiles& files, MergePlan& plan,
                          Diagnostics& diagnostics);

// The order in which `textures` are read: archive by archive, each in file
// order. Returns positions into `textures`.
std::vector<uint32_t> file_order(const WadCatalogue& catalogue, const std::vector<TextureRef>& textures);

// A piece of one archive to read: `length` bytes at `position` into `out`,
// whose place holds `span` bytes (at least `length`); `done` tells whether
// they all came.
struct MergeRead {
  int64_t position = 0;
  uint32_t length = 0;
  uint32_t span = 0;
  uint8_t* out = nullptr;
  bool done = false;
};

// Reads pieces of one archive given in file order. Pieces that follow one
// another `span` bytes apart both in the archive and in memory come in one
// read straight into place (the bytes between them land in the first's
// span); other pieces close together come in one read through `block`, so
// that many small textures cost few reads.
void read_pieces(File& file, std::vector<MergeRead>& pieces, std::vector<uint8_t>& block);

// True when `texture` fits the merged archive as its catalogue entry
// describes it: a name the archive holds, sides that give an entry, and
// levels inside its archive.
bool can_merge(const WadCatalogue& catalogue, TextureRef texture, bool wad3);

// True when the stored 40-byte `header` describes the layout the merged
// archive writes, so that the levels can be copied as they lie: the sides
// of the catalogue, sides that draw no complaint, the levels one after the
// other behind the header and, for archives without palettes of their own
// (`own_palette` false), an entry just as long.
bool header_is_clean(const uint8_t* header, const TextureLocation& location, bool own_palette);

// The bytes of the four levels of `texture`, whose sides are not negative.
int64_t mip_levels_bytes(const TextureLocation& texture);

// The bytes of `texture` in the merged archive: the header, the four levels
// and for WAD3 the colour count, the palette and zeros up to a multiple of
// 4; -1 when its sides give no such layout.
int64_t merged_texture_length(const TextureLocation& texture, bool wad3);

}  // namespace twinex

#endif  // TWINEX_REPORT_MERGE_PLAN_H_
