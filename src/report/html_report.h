// The HTML report: one self-contained HTML5 page of the run's findings,
// with the textures drawn.
//
// The page is built from a record of its own (HtmlReport), filled by the
// run from its catalogue and findings, and from a source of mip level 0
// bytes asked only for the textures the page shows, once each, from the
// calling thread. Every picture is an <img> with a PNG data: URI; each
// texture is encoded once, however many sets show it, the pictures of a
// page on several threads. The page needs no network and no script to be read: its
// Content-Security-Policy allows only data: images and its own style and
// script by hash, and the script only adds a filter box and keyboard moves.
//
// For machines, each section carries data-section ("summary", "archives",
// "identical", "same-pixels", "name-clashes", "status", "look-alikes",
// "warnings"), each set data-set (its place in the section, from 1), sets
// of identical and same-pixels textures data-wasted, and each member (class
// "member"), each picture (class "pic") and each place a status texture is
// found (class "place") data-archive and data-entry.
#ifndef TWINEX_REPORT_HTML_REPORT_H_
#define TWINEX_REPORT_HTML_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/palette.h"

namespace twinex {

// How many sets of each kind a page shows by default; 0 shows all.
inline constexpr std::size_t kDefaultHtmlSets = 1000;

// One figure of the summary: `key` as the JSON summary names it, `label`
// as people read it.
struct HtmlFigure {
  std::string key;
  std::string label;
  uint64_t value = 0;
};

// A texture as the page names it: archive numbers from 1 in load order,
// entry numbers from 1 in directory order.
struct HtmlTexture {
  uint32_t archive = 0;
  uint32_t entry = 0;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t disk_size = 0;  // bytes stored: header and four mip levels
  uint32_t place = 0;      // its place in the archive's tables, from 0
  // The palette it is drawn with: 0 the run's, another number one of the
  // page's palettes (HtmlPageOptions::palettes).
  uint32_t colours = 0;
};

struct HtmlArchive {
  uint32_t number = 0;
  std::string shown_name;
  uint32_t textures = 0;
  int64_t file_size = 0;
  uint64_t wasted_inside = 0;     // copies inside this archive
  uint64_t wasted_elsewhere = 0;  // copies of its textures in other archives
};

// A set of identical textures (one picture: the members are the same
// bytes) or of textures with the same pixels (a picture per member).
struct HtmlTextureSet {
  std::vector<HtmlTexture> members;  // catalogue order
  uint64_t wasted_bytes = 0;
  std::size_t kept = 0;  // the member a merge keeps (identical sets)
};

struct HtmlNameClash {
  std::string name;
  bool same = false;  // every member holds the same mip level 0
  std::vector<HtmlTexture> members;
  std::size_t winner = 0;  // the member a map compiler takes
  // By member: equal numbers for equal level 0 data (size and bytes), so
  // that only one picture of each is made. Empty: the page tells them
  // apart by their pictures.
  std::vector<uint32_t> data_group;
};

struct HtmlStatusRow {
  HtmlTexture texture;
  uint8_t status = 0;
  std::string text;                     // the status words
  std::vector<HtmlTexture> copies;      // byte-identical textures elsewhere
  std::vector<HtmlTexture> namesakes;   // textures of the same name elsewhere
  std::vector<HtmlTexture> same_pixels; // the same pixels rearranged elsewhere
};

struct HtmlLookAlike {
  HtmlTexture texture;
  uint32_t distance = 0;  // from the group's leader
};

struct HtmlLookAlikeGroup {
  std::vector<HtmlLookAlike> members;  // leader first
};

// Everything a page shows. A section whose optional is empty is left out
// (the run did not look for that kind of finding).
struct HtmlReport {
  std::vector<HtmlFigure> figures;
  std::string options;  // the options used, as text
  std::vector<HtmlArchive> archives;
  // Each archive's kind, in the order of `archives`, for a run that reads
  // other kinds than WAD2; empty: the table shows no kinds.
  std::vector<std::string> archive_kinds;
  std::vector<HtmlTextureSet> identical;
  std::optional<std::vector<HtmlTextureSet>> same_pixels;
  std::optional<std::vector<HtmlNameClash>> name_clashes;
  std::string status_archive;
  std::optional<std::vector<HtmlStatusRow>> status;
  std::vector<HtmlLookAlikeGroup> look_alikes;
  std::vector<std::string> warnings;
};

// Delivers mip level 0 (width x height palette indices) of a texture into
// `pixels`; false when it cannot be read.
using TexturePixelSource =
    std::function<bool(const HtmlTexture& texture, std::vector<uint8_t>& pixels)>;

struct HtmlPageOptions {
  std::size_t sets_per_kind = kDefaultHtmlSets;  // 0: all
  const Palette* palette = nullptr;              // the standard one when null
  // By a texture's colours number: the palettes of textures that carry
  // their own; null when every texture is drawn with `palette`.
  const std::vector<Palette>* palettes = nullptr;
};

// The whole page for `report`. Archives are listed by wasted bytes, sets
// largest waste first; of each kind of set the first `sets_per_kind` are
// shown and the rest counted as left out. Reads pixels through `source`
// only; writes nothing and raises nothing but std::bad_alloc.
std::string write_html_page(const HtmlReport& report, const TexturePixelSource& source,
                            const HtmlPageOptions& options = {});

}  // namespace twinex

#endif  // TWINEX_REPORT_HTML_REPORT_H_
