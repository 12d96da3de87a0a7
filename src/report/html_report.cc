#include "report/html_report.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>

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
        sets_per_kind_(options.sets_per_kind) {
    for (const HtmlArchive& archive : report.archives) {
      if (archive.number >= archive_names_.size()) archive_names_.resize(archive.number + 1);
      archive_names_[archive.number] = archive.shown_name;
    }
  }

  std::string page() {
    draw_shown_pictures();
    out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "img-src data:; style-src ";
    out_ += csp_hash_source(kStyle);
    out_ += "; script-src ";
    out_ += csp_hash_source(kScript);
    out_ += "; base-uri 'none'; form-action 'none'\">\n";
    out_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out_ += "<title>TWINEX report</title>\n<style>";
    out_ += kStyle;
    out_ += "</style>\n</head>\n<body>\n<header>\n<h1>TWINEX report</h1>\n<nav>";
    nav_link("summary", "Summary");
    nav_link("archives", "Archives");
    nav_link("identical", "Identical");
    if (report_.same_pixels) nav_link("same-pixels", "Same pixels");
    if (report_.name_clashes) nav_link("name-clashes", "Name clashes");
    if (report_.status) nav_link("status", "Status");
    if (!report_.look_alikes.empty()) nav_link("look-alikes", "Look-alikes");
    nav_link("warnings", "Warnings");
    out_ += "</nav>\n<div id=\"tools\"></div>\n</header>\n";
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
    out_ += "<script>";
    out_ += kScript;
    out_ += "</script>\n</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  void text(std::string_view bytes) { append_html_escaped(out_, bytes); }
  void number(uint64_t value) { out_ += std::to_string(value); }

  void nav_link(std::string_view id, std::string_view label) {
    out_ += "<a href=\"#";
    out_ += id;
    out_ += "\">";
    out_ += label;
    out_ += "</a>";
  }

  void archive_name(uint32_t archive) {
    if (archive < archive_names_.size() && !archive_names_[archive].empty()) {
      text(archive_names_[archive]);
    } else {
      out_ += "archive ";
      number(archive);
    }
  }

  void place_attributes(const HtmlTexture& texture) {
    out_ += " data-archive=\"";
    number(texture.archive);
    out_ += "\" data-entry=\"";
    number(texture.entry);
    out_ += "\"";
  }

  // Section start, with its number of sets in all and the sets shown.
  std::size_t open_section(std::string_view id, std::string_view title, std::size_t sets) {
    const std::size_t shown =
        sets_per_kind_ == 0 ? sets : std::min(sets, sets_per_kind_);
    out_ += "<section id=\"";
    out_ += id;
    out_ += "\" data-section=\"";
    out_ += id;
    out_ += "\" data-sets=\"";
    number(sets);
    out_ += "\" data-shown=\"";
    number(shown);
    out_ += "\">\n<h2>";
    out_ += title;
    out_ += "</h2>\n";
    return shown;
  }

  void close_section(std::size_t sets, std::size_t shown) {
    if (sets == 0) out_ += "<p>None.</p>\n";
    if (shown < sets) {
      out_ += "<p class=\"more\" data-left-out=\"";
      number(sets - shown);
      out_ += "\">";
      number(sets - shown);
      out_ += sets - shown == 1 ? " more set" : " more sets";
      out_ += " left out (--html-sets 0 shows all; the --json report lists them all).</p>\n";
    }
    out_ += "</section>\n";
  }

  void open_set(std::size_t place, const uint64_t* wasted) {
    out_ += "<div class=\"set\" tabindex=\"-1\" data-set=\"";
    number(place + 1);
    out_ += "\"";
    if (wasted != nullptr) {
      out_ += " data-wasted=\"";
      number(*wasted);
      out_ += "\"";
    }
    out_ += ">\n";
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
                                    job.texture->height, palette_,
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
                            palette_, has_transparent_index(texture.name), png_)) {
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
      out_ += "<img class=\"pic\" tabindex=\"0\" src=\"";
      out_ += shown.uri;
      out_ += "\" width=\"";
      number(width);
      out_ += "\" height=\"";
      number(height);
      out_ += "\" alt=\"";
      text(texture.name);
      out_ += "\"";
    } else {
      out_ += "<span class=\"pic none\" role=\"img\"";
    }
    place_attributes(texture);
    out_ += " data-width=\"";
    number(texture.width);
    out_ += "\" data-height=\"";
    number(texture.height);
    out_ += "\">";
    if (!shown.drawn) {
      out_ += "no picture: ";
      out_ += shown.reason;
      out_ += "</span>";
    }
  }

  void size_text(const HtmlTexture& texture) {
    number(texture.width);
    out_ += " x ";
    number(texture.height);
    out_ += " px, ";
    number(texture.disk_size);
    out_ += " bytes";
  }

  // "archive #entry name" of a texture.
  void texture_place(const HtmlTexture& texture) {
    archive_name(texture.archive);
    out_ += " #";
    number(texture.entry);
    out_ += " ";
    text(texture.name);
  }

  void member_row_start(const HtmlTexture& texture, std::string_view mark_attribute) {
    out_ += "<tr class=\"member\"";
    place_attributes(texture);
    out_ += mark_attribute;
    out_ += "><td>";
    archive_name(texture.archive);
    out_ += "</td><td class=\"n\">#";
    number(texture.entry);
    out_ += "</td><td>";
    text(texture.name);
    out_ += "</td>";
  }

  void summary() {
    out_ += "<section id=\"summary\" data-section=\"summary\">\n<h2>Summary</h2>\n"
            "<table class=\"figures\">\n";
    for (const HtmlFigure& figure : report_.figures) {
      out_ += "<tr data-figure=\"";
      text(figure.key);
      out_ += "\"><th>";
      text(figure.label);
      out_ += "</th><td class=\"n\">";
      number(figure.value);
      out_ += "</td></tr>\n";
    }
    out_ += "</table>\n<p>Options: ";
    if (report_.options.empty()) {
      out_ += "none";
    } else {
      out_ += "<code>";
      text(report_.options);
      out_ += "</code>";
    }
    out_ += "</p>\n</section>\n";
  }

  void archives() {
    out_ += "<section id=\"archives\" data-section=\"archives\">\n<h2>Archives</h2>\n"
            "<table>\n<thead><tr><th class=\"n\">#</th><th>archive</th><th class=\"n\">textures</th>"
            "<th class=\"n\">bytes</th><th class=\"n\">wasted inside</th>"
            "<th class=\"n\">wasted elsewhere</th></tr></thead>\n<tbody>\n";
    const auto order = largest_first(report_.archives, [](const HtmlArchive& archive) {
      return archive.wasted_inside + archive.wasted_elsewhere;
    });
    for (const std::size_t k : order) {
      const HtmlArchive& archive = report_.archives[k];
      out_ += "<tr data-archive=\"";
      number(archive.number);
      out_ += "\"><td class=\"n\">";
      number(archive.number);
      out_ += "</td><td>";
      text(archive.shown_name);
      out_ += "</td><td class=\"n\">";
      number(archive.textures);
      out_ += "</td><td class=\"n\">";
      number(static_cast<uint64_t>(std::max<int64_t>(0, archive.file_size)));
      out_ += "</td><td class=\"n\">";
      number(archive.wasted_inside);
      out_ += "</td><td class=\"n\">";
      number(archive.wasted_elsewhere);
      out_ += "</td></tr>\n";
    }
    out_ += "</tbody>\n</table>\n";
    if (report_.archives.empty()) out_ += "<p>None.</p>\n";
    out_ += "</section>\n";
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
    out_ += "<p>";
    number(sets.size());
    out_ += sets.size() == 1 ? " set, " : " sets, ";
    number(members);
    out_ += " textures, ";
    number(wasted);
    out_ += " bytes wasted.</p>\n";
    const auto order =
        largest_first(sets, [](const HtmlTextureSet& set) { return set.wasted_bytes; });
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlTextureSet& set = sets[order[place]];
      if (set.members.empty()) continue;
      open_set(place, &set.wasted_bytes);
      out_ += "<div class=\"pics\">";
      if (identical) {
        picture(set.members.front());
      } else {
        for (const HtmlTexture& member : set.members) {
          out_ += "<figure>";
          picture(member);
          out_ += "<figcaption>";
          texture_place(member);
          out_ += "</figcaption></figure>";
        }
      }
      out_ += "</div>\n<div><p>";
      if (identical) {
        size_text(set.members.front());
        out_ += " each; ";
      }
      number(set.members.size());
      out_ += " textures, ";
      number(set.wasted_bytes);
      out_ += " bytes wasted</p>\n<table>\n";
      for (std::size_t m = 0; m < set.members.size(); ++m) {
        const HtmlTexture& member = set.members[m];
        const bool kept = identical && m == set.kept;
        member_row_start(member, kept ? " data-kept=\"1\"" : "");
        if (identical) {
          out_ += kept ? "<td class=\"mark\">kept by a merge</td>" : "<td>copy</td>";
        } else {
          out_ += "<td>";
          size_text(member);
          out_ += "</td>";
        }
        out_ += "</tr>\n";
      }
      out_ += "</table></div>\n</div>\n";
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
    out_ += "<p>";
    number(clashes.size());
    out_ += clashes.size() == 1 ? " name" : " names";
    out_ += " used more than once, the largest shadowed bytes first; the winner is the texture a "
            "map compiler takes.</p>\n";
    const auto order = largest_first(clashes, clash_weight);
    std::vector<std::size_t> leaders;
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlNameClash& clash = clashes[order[place]];
      if (clash.members.empty()) continue;
      const std::vector<std::size_t> group = data_groups(clash, leaders);
      open_set(place, nullptr);
      out_ += "<div class=\"pics\">";
      for (std::size_t g = 0; g < leaders.size(); ++g) {
        const HtmlTexture& leader = clash.members[leaders[g]];
        out_ += "<figure>";
        picture(leader);
        out_ += "<figcaption>";
        if (leaders.size() > 1) {
          out_ += "data ";
          number(g + 1);
          out_ += ": ";
        }
        size_text(leader);
        out_ += "</figcaption></figure>";
      }
      out_ += "</div>\n<div><p><b>";
      text(clash.name);
      out_ += clash.same ? "</b> <span class=\"tag same\">same data</span>"
                         : "</b> <span class=\"tag diff\">different data</span>";
      out_ += "</p>\n<table>\n";
      for (std::size_t m = 0; m < clash.members.size(); ++m) {
        const HtmlTexture& member = clash.members[m];
        const bool winner = m == clash.winner;
        member_row_start(member, winner ? " data-winner=\"1\"" : "");
        out_ += "<td>";
        size_text(member);
        if (leaders.size() > 1) {
          out_ += ", data ";
          number(group[m] + 1);
        }
        out_ += winner ? "</td><td class=\"mark\">winner</td></tr>\n" : "</td><td></td></tr>\n";
      }
      out_ += "</table></div>\n</div>\n";
    }
    close_section(clashes.size(), shown);
  }

  void places(std::string_view label, const std::vector<HtmlTexture>& textures) {
    if (textures.empty()) return;
    out_ += "<p>";
    out_ += label;
    out_ += ": ";
    for (std::size_t k = 0; k < textures.size(); ++k) {
      if (k > 0) out_ += ", ";
      out_ += "<span class=\"place\"";
      place_attributes(textures[k]);
      out_ += ">";
      texture_place(textures[k]);
      out_ += "</span>";
    }
    out_ += "</p>\n";
  }

  // One row per texture of the status archive, in its order, never cut.
  void status(const std::vector<HtmlStatusRow>& rows) {
    const std::size_t sets = rows.size();
    out_ += "<section id=\"status\" data-section=\"status\" data-sets=\"";
    number(sets);
    out_ += "\" data-shown=\"";
    number(sets);
    out_ += "\">\n<h2>Status of ";
    text(report_.status_archive);
    out_ += "</h2>\n";
    for (std::size_t place = 0; place < rows.size(); ++place) {
      const HtmlStatusRow& row = rows[place];
      open_set(place, nullptr);
      out_ += "<div class=\"pics\">";
      picture(row.texture);
      out_ += "</div>\n<div><p class=\"member\"";
      place_attributes(row.texture);
      out_ += " data-status=\"";
      number(row.status);
      out_ += "\"><b>";
      text(row.texture.name);
      out_ += "</b> #";
      number(row.texture.entry);
      out_ += ", ";
      size_text(row.texture);
      out_ += "</p>\n<p>(";
      number(row.status);
      out_ += ") ";
      text(row.text);
      out_ += "</p>\n";
      places("Copies", row.copies);
      places("Same name", row.namesakes);
      places("Same pixels", row.same_pixels);
      out_ += "</div>\n</div>\n";
    }
    if (rows.empty()) out_ += "<p>None.</p>\n";
    out_ += "</section>\n";
  }

  void look_alikes() {
    const auto& groups = report_.look_alikes;
    const std::size_t shown = open_section("look-alikes", "Look-alikes", groups.size());
    for (std::size_t place = 0; place < shown; ++place) {
      const HtmlLookAlikeGroup& group = groups[place];
      open_set(place, nullptr);
      out_ += "<div class=\"pics\">";
      for (const HtmlLookAlike& member : group.members) {
        out_ += "<figure>";
        picture(member.texture);
        out_ += "<figcaption>";
        texture_place(member.texture);
        out_ += "</figcaption></figure>";
      }
      out_ += "</div>\n<div><table>\n";
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        const HtmlLookAlike& member = group.members[m];
        member_row_start(member.texture, "");
        out_ += "<td>";
        size_text(member.texture);
        if (m == 0) {
          out_ += "</td><td class=\"mark\">leader</td></tr>\n";
        } else {
          out_ += "</td><td>distance ";
          number(member.distance);
          out_ += "</td></tr>\n";
        }
      }
      out_ += "</table></div>\n</div>\n";
    }
    close_section(groups.size(), shown);
  }

  void warnings() {
    out_ += "<section id=\"warnings\" data-section=\"warnings\">\n<h2>Warnings</h2>\n";
    if (report_.warnings.empty()) {
      out_ += "<p>None.</p>\n";
    } else {
      out_ += "<ul>\n";
      for (const std::string& warning : report_.warnings) {
        out_ += "<li>";
        text(warning);
        out_ += "</li>\n";
      }
      out_ += "</ul>\n";
    }
    out_ += "</section>\n";
  }

  const HtmlReport& report_;
  const TexturePixelSource& source_;
  const Palette& palette_;
  std::size_t sets_per_kind_;
  std::vector<std::string> archive_names_;  // by archive number
  std::unordered_map<uint64_t, Picture> pictures_;
  std::vector<uint8_t> pixels_;
  std::string png_;
  std::string out_;
};

}  // namespace

std::string write_html_page(const HtmlReport& report, const TexturePixelSource& source,
                            const HtmlPageOptions& options) {
  return PageWriter(report, source, options).page();
}

}  // namespace twinex
