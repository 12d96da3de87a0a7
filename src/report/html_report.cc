#include "report/html_report.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "report/html_markup.h"
#include "report/html_text.h"
#include "report/png_image.h"

namespace twinex {
namespace {

// The side of the box a picture is shown in; a smaller texture is scaled
// up by a whole factor so that its pixels stay square and sharp.
constexpr uint32_t kGridSide = 128;

constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;font:14px/1.4 system-ui,sans-serif}"
    "body{margin:0 auto;max-width:80rem;padding:0 1rem 2rem}"
    "table{border-collapse:collapse}"
    "td,th{padding:.1rem .6rem .1rem 0;text-align:left;vertical-align:top}"
    ".n{text-align:right}"
    "nav a{margin-right:1rem}"
    ".set{display:flex;flex-wrap:wrap;gap:1rem;padding:.6rem .3rem;border-top:1px solid #8886}"
    // Past the first sets of a section, a set outside the window is neither
    // laid out nor drawn until it comes near (its last size kept for the
    // scroll bar), so that a page of thousands of sets opens as fast as its
    // first screens; a page of few sets is laid out whole, as it reads.
    ".set:nth-of-type(n+21){content-visibility:auto;contain-intrinsic-size:auto 170px}"
    ".set:focus{outline:2px solid #48f}"
    ".pics{display:flex;flex-wrap:wrap;gap:.6rem;align-items:flex-start}"
    "figure{margin:0;font-size:12px;max-width:132px}"
    ".pic{display:block;image-rendering:pixelated;"
    "background:repeating-conic-gradient(#999 0 25%,#ccc 0 50%) 0 0/16px 16px;"
    "transform-origin:0 0;transition:transform .1s}"
    "img.pic:hover,img.pic:focus{transform:scale(2);position:relative;z-index:1;"
    "outline:2px solid #48f}"
    ".none{box-sizing:border-box;width:128px;height:128px;padding:.5rem;border:2px dashed #c33;"
    "background:none;color:#c33;font-size:12px}"
    ".tag{padding:0 .3rem;border-radius:.2rem;font-size:12px;color:#fff}"
    ".same{background:#286}.diff{background:#b52}"
    ".mark{font-weight:bold;color:#286}"
    ".more{font-style:italic}"
    "[hidden]{display:none!important}"
    "#filter{font:inherit;padding:.2rem .4rem;width:20rem;max-width:100%}";

// The page reads whole without this: it adds a filter box (sets whose text
// holds what is typed stay shown) and moves between shown sets with j and k,
// or with the arrow keys once a set has the focus.
constexpr std::string_view kScript =
    "(function(){"
    "var sets=[].slice.call(document.querySelectorAll('[data-set]'));"
    "var box=document.createElement('input');"
    "box.type='search';box.id='filter';box.placeholder='Filter by name or archive';"
    "box.setAttribute('aria-label','Filter the sets by texture or archive name');"
    "document.getElementById('tools').appendChild(box);"
    "box.addEventListener('input',function(){"
    "var q=box.value.toLowerCase();"
    "sets.forEach(function(s){s.hidden=q!==''&&s.textContent.toLowerCase().indexOf(q)<0;});"
    "});"
    "document.addEventListener('keydown',function(e){"
    "if(e.target===box||e.ctrlKey||e.metaKey||e.altKey)return;"
    "var a=document.activeElement,at=a&&a.closest?a.closest('[data-set]'):null;"
    "var d=e.key==='j'?1:e.key==='k'?-1:0;"
    "if(!d&&at)d=e.key==='ArrowDown'?1:e.key==='ArrowUp'?-1:0;"
    "if(!d)return;"
    "var shown=sets.filter(function(s){return !s.hidden;});"
    "if(!shown.length)return;"
    "var i=shown.indexOf(at);"
    "i=i<0?(d>0?0:shown.length-1):Math.min(shown.length-1,Math.max(0,i+d));"
    "shown[i].focus();shown[i].scrollIntoView({block:'nearest'});e.preventDefault();"
    "});"
    "})();";

struct Picture {
  bool drawn = false;
  std::string uri;     // data: URI of the PNG when drawn
  std::string reason;  // why not, otherwise
};

// Pictures are read in batches of about this many pixel bytes (each
// texture once, through the source, which is not shared between threads)
// and encoded by up to kEncodeThreads threads at a time.
constexpr std::size_t kPictureBatchBytes = 8u << 20;
constexpr unsigned kEncodeThreads = 8;

uint64_t picture_key(const HtmlTexture& texture) {
  return (uint64_t{texture.archive} << 32) | texture.entry;
}

// The shown size: the longer side brought to the grid box, by a whole
// factor when the texture is smaller than the box.
void shown_size(uint32_t width, uint32_t height, uint64_t& shown_width, uint64_t& shown_height) {
  const uint32_t side = std::max(width, height);
  if (side <= kGridSide) {
    const uint32_t factor = kGridSide / side;
    shown_width = uint64_t{width} * factor;
    shown_height = uint64_t{height} * factor;
  } else {
    shown_width = std::max<uint64_t>(1, uint64_t{width} * kGridSide / side);
    shown_height = std::max<uint64_t>(1, uint64_t{height} * kGridSide / side);
  }
}

// Indices of `items` ordered by `waste` from the largest down; equal ones
// keep their order.
template <typename Item, typename Waste>
std::vector<std::size_t> largest_first(const std::vector<Item>& items, Waste waste) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return waste(items[a]) > waste(items[b]); });
  return order;
}

// A clash weighs the bytes of the members the winner shadows.
uint64_t clash_weight(const HtmlNameClash& clash) {
  uint64_t shadowed = 0;
  for (std::size_t m = 0; m < clash.members.size(); ++m) {
    if (m != clash.winner) shadowed += clash.members[m].disk_size;
  }
  return shadowed;
}

class PageWriter {
 public:
  PageWriter(const HtmlReport& report, const TexturePixelSource& source,
             const HtmlPageOptions& options)
      : report_(report),
        source_(source),
        palette_(options.palette != nullptr ? *options.palette : standard_palette()),
        palettes_(options.palettes),
        sets_per_kind_(options.sets_per_kind) {
    for (const HtmlArchive& archive : report.archives) {
      if (archive.number >= archive_names_.size()) archive_names_.resize(archive.number + 1);
      archive_names_[archive.number] = archive.shown_name;
    }
  }

  std::string page() {
    draw_shown_pictures();
    m_.markup("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    m_.markup("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
              "img-src data:; style-src ");
    m_.markup(csp_hash_source(kStyle));
    m_.markup("; script-src ");
    m_.markup(csp_hash_source(kScript));
    m_.markup("; base-uri 'none'; form-action 'none'\">\n");
    m_.markup("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    m_.element("title", "TWINEX report").line();
    m_.open("style").markup(kStyle).close().line();
    m_.markup("</head>\n");
    m_.open("body").line();
    m_.open("header").line();
    m_.element("h1", "TWINEX report").line();
    m_.open("nav");
    nav_link("summary", "Summary");
    nav_link("archives", "Archives");
    nav_link("identical", "Identical");
    if (report_.same_pixels) nav_link("same-pixels", "Same pixels");
    if (report_.name_clashes) nav_link("name-clashes", "Name clashes");
    if (report_.status) nav_link("status", "Status");
    if (!report_.look_alikes.empty()) nav_link("look-alikes", "Look-alikes");
    nav_link("warnings", "Warnings");
    m_.close().line();
    m_.open("div").attribute("id", "tools").close().line();
    m_.close().line();  // header
    summary();
    archives();
    texture_sets("identical", "Identical textures", report_.identical, true);
    if (report_.same_pixels) {
      texture_sets("same-pixels", "Same pixels, rearranged", *report_.same_pixels, false);
    }
    if (report_.name_clashes) name_clashes(*report_.name_clashes);
    if (report_.status) status(*report_.status);
    if (!report_.look_alikes.empty()) look_alikes();
    warnings();
    m_.open("script").markup(kScript).close().line();
    m_.close().line();  // body
    m_.markup("</html>\n");
    return std::move(out_);
  }

 private:
  void nav_link(std::string_view id, std::string_view label) {
    std::string href = "#";
    href += id;
    m_.open("a").attribute("href", href).text(label).close();
  }

  void archive_name(uint32_t archive) {
    if (archive < archive_names_.size() && !archive_names_[archive].empty()) {
      m_.text(archive_names_[archive]);
    } else {
      m_.text("archive ").number(archive);
    }
  }

  void place_attributes(const HtmlTexture& texture) {
    m_.attribute("data-archive", texture.archive).attribute("data-entry", texture.entry);
  }

  // A section that lists sets, with its number of sets in all and the sets
  // shown; returns the sets shown.
  std::size_t open_section(std::string_view id, std::string_view title, std::size_t sets) {
    const std::size_t shown =
        sets_per_kind_ == 0 ? sets : std::min(sets, sets_per_kind_);
    m_.open("section")
        .attribute("id", id)
        .attribute("data-section", id)
        .attribute("data-sets", sets)
        .attribute("data-shown", shown)
        .line();
    m_.element("h2", title).line();
    return shown;
  }

  void close_section(std::size_t sets, std::size_t shown) {
    if (sets == 0) m_.element("p", "None.").line();
    if (shown < sets) {
      m_.open("p").attribute("class", "more").attribute("data-left-out", sets - shown);
      m_.number(sets - shown).text(sets - shown == 1 ? " more set" : " more sets");
      m_.text(" left out (--html-sets 0 shows all; the --json report lists them all).");
      m_.close().line();
    }
    m_.close().line();  // section
  }

  // A section of its own shape: a title and no count of sets.
  void open_plain_section(std::string_view id, std::string_view title) {
    m_.open("section").attribute("id", id).attribute("data-section", id).line();
    m_.element("h2", title).line();
  }

  void open_set(std::size_t place, const uint64_t* wasted) {
    m_.open("div").attribute("class", "set").attribute("tabindex", "-1");
    m_.attribute("data-set", place + 1);
    if (wasted != nullptr) m_.attribute("data-wasted", *wasted);
    m_.line();
  }

  // A picture and its place in the page: a figure with a caption.
  void figure(const HtmlTexture& texture) {
    m_.open("figure");
    picture(texture);
    m_.open("figcaption");
    texture_place(texture);
    m_.close().close();
  }

  // The textures the page will draw, each once, in the order the sections
  // show them: what `picture_of` is asked for below.
  std::vector<const HtmlTexture*> shown_textures() const {
    std::vector<const HtmlTexture*> shown;
    auto limit = [this](std::size_t sets) {
      return sets_per_kind_ == 0 ? sets : std::min(sets, sets_per_kind_);
    };
    auto sets = [&](const std::vector<HtmlTextureSet>& kind, bool every_member) {
      const auto order =
          largest_first(kind, [](const HtmlTextureSet& set) { return set.wasted_bytes; });
      for (std::size_t place = 0; place < limit(kind.size()); ++place) {
        const HtmlTextureSet& set = kind[order[place]];
        for (std::size_t m = 0; m < set.members.size() && (every_member || m == 0); ++m) {
          shown.push_back(&set.members[m]);
        }
      }
    };
    sets(report_.identical, false);
    if (report_.same_pixels) sets(*report_.same_pixels, true);
    if (report_.name_clashes) {
      const auto& clashes = *report_.name_clashes;
      const auto order = largest_first(clashes, clash_weight);
      for (std::size_t place = 0; place < limit(clashes.size()); ++place) {
        const HtmlNameClash& clash = clashes[order[place]];
        if (clash.same) {
          if (!clash.members.empty()) shown.push_back(&clash.members.front());
          continue;
        }
        // Told apart by the run's groups, only the first of each is drawn;
        // otherwise every member is, to be told apart by its picture.
        std::unordered_map<uint32_t, bool> seen;
        const bool grouped = clash.data_group.size() == clash.members.size();
        for (std::size_t m = 0; m < clash.members.size(); ++m) {
          if (!grouped || seen.try_emplace(clash.data_group[m], true).second) {
            shown.push_back(&clash.members[m]);
          }
        }
      }
    }
    if (report_.status) {
      for (const HtmlStatusRow& row : *report_.status) shown.push_back(&row.texture);
    }
    for (std::size_t place = 0; place < limit(report_.look_alikes.size()); ++place) {
      for (const HtmlLookAlike& member : report_.look_alikes[place].members) {
        shown.push_back(&member.texture);
      }
    }
    return shown;
  }

  // Reads the shown textures in batches, in the order they are shown, and
  // encodes each batch on several threads.
  void draw_shown_pictures() {
    struct Job {
      const HtmlTexture* texture;
      Picture* picture;
      std::vector<uint8_t> pixels;
    };
    std::vector<Job> batch;
    std::size_t batch_bytes = 0;
    auto encode_batch = [&] {
      std::atomic<std::size_t> next{0};
      std::exception_ptr failure;
      std::atomic<bool> failed{false};
      auto work = [&] {
        std::string png;
        for (std::size_t k = next++; k < batch.size(); k = next++) {
          Job& job = batch[k];
          try {
            if (!encode_indexed_png(std::span<const uint8_t>(job.pixels), job.texture->width,
                                    job.texture->height, palette_of(*job.texture),
                                    has_transparent_index(job.texture->name), png)) {
              job.picture->reason = "data could not be read";
              continue;
            }
            job.picture->uri = "data:image/png;base64,";
            append_base64(job.picture->uri, png);
            job.picture->drawn = true;
          } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
            return;
          }
        }
      };
      const unsigned threads = static_cast<unsigned>(
          std::min<std::size_t>({batch.size(), kEncodeThreads,
                                 std::max(1u, std::thread::hardware_concurrency())}));
      std::vector<std::thread> helpers;
      for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
      work();
      for (std::thread& helper : helpers) helper.join();
      if (failure) std::rethrow_exception(failure);
      batch.clear();
      batch_bytes = 0;
    };
    for (const HtmlTexture* texture : shown_textures()) {
      const auto [found, added] = pictures_.try_emplace(picture_key(*texture));
      if (!added) continue;
      Picture& picture = found->second;
      if (texture->width == 0 || texture->height == 0) {
        picture.reason = "0 x 0";
        continue;
      }
      if (texture->width > kPngMaxSide || texture->height > kPngMaxSide) {
        picture.reason = "too large to draw";
        continue;
      }
      Job job{texture, &picture, {}};
      if (!source_(*texture, job.pixels)) {
        picture.reason = "data could not be read";
        continue;
      }
      batch_bytes += job.pixels.size();
      batch.push_back(std::move(job));
      if (batch_bytes >= kPictureBatchBytes) encode_batch();
    }
    if (!batch.empty()) encode_batch();
  }

  // The colours a texture is drawn with: its own palette, or the run's.
  const Palette& palette_of(const HtmlTexture& texture) const {
    if (texture.colours != 0 && palettes_ != nullptr && texture.colours < palettes_->size()) {
      return (*palettes_)[texture.colours];
    }
    return palette_;
  }

  // The picture of `texture`: drawn beforehand where the page shows it,
  // read and encoded here otherwise.
  const Picture& picture_of(const HtmlTexture& texture) {
    const auto [found, added] = pictures_.try_emplace(picture_key(texture));
    Picture& picture = found->second;
    if (!added) return picture;
    if (texture.width == 0 || texture.height == 0) {
      picture.reason = "0 x 0";
      return picture;
    }
    if (texture.width > kPngMaxSide || texture.height > kPngMaxSide) {
      picture.reason = "too large to draw";
      return picture;
    }
    pixels_.clear();
    if (!source_(texture, pixels_) ||
        !encode_indexed_png(std::span<const uint8_t>(pixels_), texture.width, texture.height,
                            palette_of(texture), has_transparent_index(texture.name), png_)) {
      picture.reason = "data could not be read";
      return picture;
    }
    picture.drawn = true;
    picture.uri = "data:image/png;base64,";
    append_base64(picture.uri, png_);
    return picture;
  }

  void picture(const HtmlTexture& texture) {
    const Picture& shown = picture_of(texture);
    if (shown.drawn) {
      uint64_t width = 0;
      uint64_t height = 0;
      shown_size(texture.width, texture.height, width, height);
      m_.empty("img").attribute("class", "pic").attribute("tabindex", "0");
      m_.attribute("src", shown.uri).attribute("width", width).attribute("height", height);
      m_.attribute("alt", texture.name);
    } else {
      m_.open("span").attribute("class", "pic none").attribute("role", "img");
    }
    place_attributes(texture);
    m_.attribute("data-width", texture.width).attribute("data-height", texture.height);
    if (!shown.drawn) m_.text("no picture: ").text(shown.reason).close();
  }

  void size_text(const HtmlTexture& texture) {
    m_.number(texture.width).text(" x ").number(texture.height).text(" px, ");
    m_.number(texture.disk_size).text(" bytes");
  }

  // "archive #entry name" of a texture.
  void texture_place(const HtmlTexture& texture) {
    archive_name(texture.archive);
    m_.text(" #").number(texture.entry).text(" ").text(texture.name);
  }

  // A member's row up to its own cells: archive, number, name.
  void open_member_row(const HtmlTexture& texture, std::string_view mark) {
    m_.open("tr").attribute("class", "member");
    place_attributes(texture);
    if (!mark.empty()) m_.attribute(mark, "1");
    m_.open("td");
    archive_name(texture.archive);
    m_.close();
    m_.open("td").attribute("class", "n").text("#").number(texture.entry).close();
    m_.element("td", texture.name);
  }

  // A cell of a number, right-aligned.
  void number_cell(uint64_t value) { m_.open("td").attribute("class", "n").number(value).close(); }

  void summary() {
    open_plain_section("summary", "Summary");
    m_.open("table").attribute("class", "figures").line();
    for (const HtmlFigure& figure : report_.figures) {
      m_.open("tr").attribute("data-figure", figure.key);
      m_.element("th", figure.label);
      number_cell(figure.value);
      m_.close().line();
    }
    m_.close().line();
    m_.open("p").text("Options: ");
    if (report_.options.empty()) {
      m_.text("none");
    } else {
      m_.element("code", report_.options);
    }
    m_.close().line();
    m_.close().line();  // section
  }

  void archives() {
    open_plain_section("archives", "Archives");
    m_.open("table").line();
    m_.open("thead").open("tr");
    m_.open("th").attribute("class", "n").text("#").close();
    m_.element("th", "archive");
    const bool kinds = report_.archive_kinds.size() == report_.archives.size() &&
                       !report_.archives.empty();
    if (kinds) m_.element("th", "kind");
    for (const std::string_view heading : {"textures", "bytes", "wasted inside", "wasted elsewhere"}) {
      m_.open("th").attribute("class", "n").text(heading).close();
    }
    m_.close().close().line();  // tr, thead
    m_.open("tbody").line();
    const auto order = largest_first(report_.archives, [](const HtmlArchive& archive) {
      return archive.wasted_inside + archive.wasted_elsewhere;
    });
    for (const std::size_t k : order) {
      const HtmlArchive& archive = report_.archives[k];
      m_.open("tr").attribute("data-archive", archive.number);
      number_cell(archive.number);
      m_.element("td", archive.shown_name);
      if (kinds) m_.element("td", report_.archive_kinds[k]);
      number_cell(archive.textures);
      number_cell(static_cast<uint64_t>(std::max<int64_t>(0, archive.file_size)));
      number_cell(archive.wasted_inside);
      number_cell(archive.wasted_elsewhere);
      m_.close().line();
    }
    m_.close().line();  // tbody
    m_.close().line();  // table
    if (report_.archives.empty()) m_.element("p", "None.").line();
    m_.close().line();  // section
  }

  // Identical sets show one picture (the members are the same bytes) and
  // the member a merge keeps; same-pixels sets a picture per member.
  void texture_sets(std::string_view id, std::string_view title,
                    const std::vector<HtmlTextureSet>& sets, bool identical) {
    const std::size_t shown = open_section(id, title, sets.size());
    uint64_t members = 0;
    uint64_t wasted = 0;
    for (const HtmlTextureSet& set : sets) {
      members += set.members.size();
      wasted += set.wasted_bytes;
    }
    m_.open("p").number(sets.size()).text(sets.size() == 1 ? " set, " : " sets, ");
    m_.number(members).text(" textures, ").number(wasted).text(" bytes wasted.").close().line();
    const auto order =
        largest_first(sets, [](const HtmlTextureSet& set) { return set.wasted_bytes; });
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlTextureSet& set = sets[order[place]];
      if (set.members.empty()) continue;
      open_set(place, &set.wasted_bytes);
      m_.open("div").attribute("class", "pics");
      if (identical) {
        picture(set.members.front());
      } else {
        for (const HtmlTexture& member : set.members) figure(member);
      }
      m_.close().line();
      m_.open("div").open("p");
      if (identical) {
        size_text(set.members.front());
        m_.text(" each; ");
      }
      m_.number(set.members.size()).text(" textures, ").number(set.wasted_bytes);
      m_.text(" bytes wasted").close().line();
      m_.open("table").line();
      for (std::size_t m = 0; m < set.members.size(); ++m) {
        const HtmlTexture& member = set.members[m];
        const bool kept = identical && m == set.kept;
        open_member_row(member, kept ? "data-kept" : "");
        if (kept) {
          m_.open("td").attribute("class", "mark").text("kept by a merge").close();
        } else if (identical) {
          m_.element("td", "copy");
        } else {
          m_.open("td");
          size_text(member);
          m_.close();
        }
        m_.close().line();  // tr
      }
      m_.close().close().line();  // table, div
      m_.close().line();          // set
    }
    close_section(sets.size(), shown);
  }

  // Groups the members of a clash by their data: `group[m]` is the number
  // of member m's group, from 0 in the order of first members, whose first
  // members are `leaders`. The clash's data groups say which members hold
  // equal data where the run gave them, so that only the leaders are read
  // and drawn. Otherwise members of one name share the transparency rule,
  // so equal PNG encodings (which hold the size) mean equal level 0 bytes,
  // and no texture is read twice; a member that cannot be drawn is a group
  // of its own.
  std::vector<std::size_t> data_groups(const HtmlNameClash& clash,
                                       std::vector<std::size_t>& leaders) {
    std::vector<std::size_t> group(clash.members.size(), 0);
    leaders.clear();
    if (clash.same) {
      if (!clash.members.empty()) leaders.push_back(0);
      return group;
    }
    if (clash.data_group.size() == clash.members.size()) {
      std::unordered_map<uint32_t, std::size_t> by_data;
      for (std::size_t m = 0; m < clash.members.size(); ++m) {
        const auto [found, added] = by_data.try_emplace(clash.data_group[m], leaders.size());
        group[m] = found->second;
        if (added) leaders.push_back(m);
      }
      return group;
    }
    std::unordered_map<std::string_view, std::size_t> by_picture;
    for (std::size_t m = 0; m < clash.members.size(); ++m) {
      const HtmlTexture& member = clash.members[m];
      const Picture& shown = picture_of(member);
      if (shown.drawn) {
        const auto [found, added] = by_picture.try_emplace(shown.uri, leaders.size());
        if (!added) {
          group[m] = found->second;
          continue;
        }
      }
      group[m] = leaders.size();
      leaders.push_back(m);
    }
    return group;
  }

  void name_clashes(const std::vector<HtmlNameClash>& clashes) {
    const std::size_t shown = open_section("name-clashes", "Name clashes", clashes.size());
    m_.open("p").number(clashes.size()).text(clashes.size() == 1 ? " name" : " names");
    m_.text(" used more than once, the largest shadowed bytes first; the winner is the texture a "
            "map compiler takes.");
    m_.close().line();
    const auto order = largest_first(clashes, clash_weight);
    std::vector<std::size_t> leaders;
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlNameClash& clash = clashes[order[place]];
      if (clash.members.empty()) continue;
      const std::vector<std::size_t> group = data_groups(clash, leaders);
      open_set(place, nullptr);
      m_.open("div").attribute("class", "pics");
      for (std::size_t g = 0; g < leaders.size(); ++g) {
        const HtmlTexture& leader = clash.members[leaders[g]];
        m_.open("figure");
        picture(leader);
        m_.open("figcaption");
        if (leaders.size() > 1) m_.text("data ").number(g + 1).text(": ");
        size_text(leader);
        m_.close().close();
      }
      m_.close().line();
      m_.open("div").open("p").element("b", clash.name).text(" ");
      m_.open("span").attribute("class", clash.same ? "tag same" : "tag diff");
      m_.text(clash.same ? "same data" : "different data").close();
      m_.close().line();  // p
      m_.open("table").line();
      for (std::size_t m = 0; m < clash.members.size(); ++m) {
        const HtmlTexture& member = clash.members[m];
        const bool winner = m == clash.winner;
        open_member_row(member, winner ? "data-winner" : "");
        m_.open("td");
        size_text(member);
        if (leaders.size() > 1) m_.text(", data ").number(group[m] + 1);
        m_.close();
        if (winner) {
          m_.open("td").attribute("class", "mark").text("winner").close();
        } else {
          m_.element("td", "");
        }
        m_.close().line();  // tr
      }
      m_.close().close().line();  // table, div
      m_.close().line();          // set
    }
    close_section(clashes.size(), shown);
  }

  void places(std::string_view label, const std::vector<HtmlTexture>& textures) {
    if (textures.empty()) return;
    m_.open("p").text(label).text(": ");
    for (std::size_t k = 0; k < textures.size(); ++k) {
      if (k > 0) m_.text(", ");
      m_.open("span").attribute("class", "place");
      place_attributes(textures[k]);
      texture_place(textures[k]);
      m_.close();
    }
    m_.close().line();
  }

  // One row per texture of the status archive, in its order, never cut.
  void status(const std::vector<HtmlStatusRow>& rows) {
    const std::size_t sets = rows.size();
    m_.open("section").attribute("id", "status").attribute("data-section", "status");
    m_.attribute("data-sets", sets).attribute("data-shown", sets).line();
    m_.open("h2").text("Status of ").text(report_.status_archive).close().line();
    for (std::size_t place = 0; place < rows.size(); ++place) {
      const HtmlStatusRow& row = rows[place];
      open_set(place, nullptr);
      m_.open("div").attribute("class", "pics");
      picture(row.texture);
      m_.close().line();
      m_.open("div").open("p").attribute("class", "member");
      place_attributes(row.texture);
      m_.attribute("data-status", row.status);
      m_.element("b", row.texture.name).text(" #").number(row.texture.entry).text(", ");
      size_text(row.texture);
      m_.close().line();
      m_.open("p").text("(").number(row.status).text(") ").text(row.text).close().line();
      places("Copies", row.copies);
      places("Same name", row.namesakes);
      places("Same pixels", row.same_pixels);
      m_.close().line();  // div
      m_.close().line();  // set
    }
    if (rows.empty()) m_.element("p", "None.").line();
    m_.close().line();  // section
  }

  void look_alikes() {
    const auto& groups = report_.look_alikes;
    const std::size_t shown = open_section("look-alikes", "Look-alikes", groups.size());
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlLookAlikeGroup& group = groups[place];
      open_set(place, nullptr);
      m_.open("div").attribute("class", "pics");
      for (const HtmlLookAlike& member : group.members) figure(member.texture);
      m_.close().line();
      m_.open("div").open("table").line();
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        const HtmlLookAlike& member = group.members[m];
        open_member_row(member.texture, "");
        m_.open("td");
        size_text(member.texture);
        m_.close();
        if (m == 0) {
          m_.open("td").attribute("class", "mark").text("leader").close();
        } else {
          m_.open("td").text("distance ").number(member.distance).close();
        }
        m_.close().line();  // tr
      }
      m_.close().close().line();  // table, div
      m_.close().line();          // set
    }
    close_section(groups.size(), shown);
  }

  void warnings() {
    open_plain_section("warnings", "Warnings");
    if (report_.warnings.empty()) {
      m_.element("p", "None.").line();
    } else {
      m_.open("ul").line();
      for (const std::string& warning : report_.warnings) m_.element("li", warning).line();
      m_.close().line();
    }
    m_.close().line();  // section
  }

  const HtmlReport& report_;
  const TexturePixelSource& source_;
  const Palette& palette_;
  const std::vector<Palette>* palettes_;
  std::size_t sets_per_kind_;
  std::vector<std::string> archive_names_;  // by archive number
  std::unordered_map<uint64_t, Picture> pictures_;
  std::vector<uint8_t> pixels_;
  std::string png_;
  std::string out_;
  HtmlMarkup m_{out_};
};

}  // namespace

std::string write_html_page(const HtmlReport& report, const TexturePixelSource& source,
                            const HtmlPageOptions& options) {
  return PageWriter(report, source, options).page();
}

}  // namespace twinex
