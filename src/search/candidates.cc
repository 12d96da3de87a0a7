#include "search/candidates.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>

#include "search/ordered_parts.h"
#include "search/texture_index.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

// The pieces of a line naming two textures and their archives, handed to
// `take` (which writes or appends them).
template <typename Take>
void pair_name_pieces(const Take& take, std::string_view lead, std::string_view first,
                      std::string_view first_wad, std::string_view separator,
                      std::string_view joiner, std::string_view second,
                      std::string_view second_wad) {
  take({{lead},
        {first, true},
        {separator},
        {first_wad, true},
        {joiner},
        {second, true},
        {separator},
        {second_wad, true},
        {"\r\n"}});
}

void write_pair_names(Console& console, std::string_view lead, std::string_view first,
                      std::string_view first_wad, std::string_view separator,
                      std::string_view joiner, std::string_view second,
                      std::string_view second_wad) {
  pair_name_pieces([&](std::initializer_list<Console::Piece> pieces) { console.write_pieces(pieces); }, lead,
                   first, first_wad, separator, joiner, second, second_wad);
}

}  // namespace

bool quick_match_passes(const WadCatalogue& catalogue, const SearchOptions& options,
                        TextureRef first, TextureRef second) {
  return keys_equal(catalogue, options.quick_key, first, second);
}

bool names_match(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                 TextureRef second) {
  return keys_equal(catalogue, options.name_key, first, second);
}

void visit_pair(const WadCatalogue& catalogue, const SearchOptions& options, TextureRef first,
                TextureRef second, bool quick, bool names, CandidateList& candidates,
                SearchTotals& totals, Diagnostics& diagnostics) {
  // The names are looked up only for a line: most visited pairs write none.
  const ArchiveRecord& a = catalogue.archive(first.wad);
  const ArchiveRecord& b = catalogue.archive(second.wad);
  Console& console = diagnostics.console;
  if (quick) {
    if (options.show_similar) {
      const std::string_view name_a = catalogue.name(first).view();
      const std::string_view name_b = catalogue.name(second).view();
      write_pair_names(console, "Similar:", name_a, a.file_name, " / ", " = ", name_b, b.file_name);
    }
    if (!options.no_limits && candidates.pairs.size() >= kMaxCandidates) {
      fail_with_hint(diagnostics, Message("Too many similar textures (max. 10920)."),
                     "--no-limits lifts the limit of 10920 similar textures");
    }
    candidates.pairs.push_back({first, second});
  }
  if (names && options.name_check) {
    if (options.pair_lines) {
      const std::string_view name_a = catalogue.name(first).view();
      const std::string_view name_b = catalogue.name(second).view();
      if (options.case_sensitive) {
        write_pair_names(console, "Identical names: ", name_a, a.file_name, "@", "=", name_b,
                         b.file_name);
      } else {
        write_pair_names(console, "Identical names: ", name_a, a.file_name, " / ", " = ", name_b,
                         b.file_name);
      }
    }
    ++totals.identical_name_count;
  }
}

namespace {

// The first step runs on up to this many threads.
constexpr unsigned kMaxCandidateThreads = 8;
// The parts of the first step are cut for about this many for each
// thread, and none smaller than this many textures and pairs.
constexpr uint64_t kPartsPerThread = 4;
constexpr uint64_t kLeastPartWork = 1024;
// The pairs of each archive are counted from the chains in catalogues of
// at most this many textures, whose links stay in the cache while the
// chains are walked; in larger ones (at the format's limit) walking them
// at random costs more than growing the lists.
constexpr uint32_t kCountedChainTextures = 1u << 18;

// The partners of every texture of archives [first_wad, end_wad), in
// enumeration order: calls visit(first, second, quick, names) for each.
template <typename Visit>
void visit_archives(const WadCatalogue& catalogue, const SearchOptions& options,
                    const std::vector<uint32_t>& next_quick, const std::vector<uint32_t>& next_name,
                    uint32_t first_wad, uint32_t end_wad, Visit visit) {
  for (uint32_t wad = first_wad; wad < end_wad; ++wad) {
    const ArchiveRecord& record = catalogue.archive(wad);
    const uint32_t archive_end = record.first_texture + record.texture_count;
    for (uint32_t i = 0; i < record.texture_count; ++i) {
      const uint32_t self = record.first_texture + i;
      uint32_t quick = next_quick[self];
      uint32_t name = options.name_check ? next_name[self] : kNoTexture;
      // Both chains ascend in catalogue order; merging them visits the
      // partners in enumeration order.
      while (quick != kNoTexture || name != kNoTexture) {
        const uint32_t partner = quick < name ? quick : name;
        const bool is_quick = partner == quick;
        const bool is_name = partner == name;
        if (is_quick) quick = next_quick[quick];
        if (is_name) name = next_name[name];
        const bool same_archive = partner < archive_end;
        if (options.inside_only && !same_archive) break;
        if (options.across_only && same_archive) continue;
        const TextureRef other =
            same_archive ? TextureRef{wad, partner - record.first_texture} : catalogue.ref_of(partner);
        visit(TextureRef{wad, i}, other, is_quick, is_name);
      }
    }
  }
}

// What one part of the archives gives: its candidates, its lines as the
// console would write them, and its count of equal names.
struct CandidatePart {
  std::vector<CandidatePair> pairs;
  std::string lines;
  uint64_t names = 0;
};

// Appends the line write_pair_names writes.
void append_pair_names(const Console& console, std::string& out, std::string_view lead,
                       std::string_view first, std::string_view first_wad,
                       std::string_view separator, std::string_view joiner,
                       std::string_view second, std::string_view second_wad) {
  pair_name_pieces([&](std::initializer_list<Console::Piece> pieces) { console.append_pieces(out, pieces); },
                   lead, first, first_wad, separator, joiner, second, second_wad);
}

// visit_pair for a part made on a thread of its own: the lines and the
// candidates go to the part, none is refused for the list's limit.
void collect_pair(const WadCatalogue& catalogue, const SearchOptions& options,
                  const Console& console, TextureRef first, TextureRef second, bool quick,
                  bool names, CandidatePart& out) {
  const ArchiveRecord& a = catalogue.archive(first.wad);
  const ArchiveRecord& b = catalogue.archive(second.wad);
  const bool lines = !console.silent();
  if (quick) {
    if (options.show_similar && lines) {
      append_pair_names(console, out.lines, "Similar:", catalogue.name(first).view(), a.file_name,
                        " / ", " = ", catalogue.name(second).view(), b.file_name);
    }
    out.pairs.push_back({first, second});
  }
  if (names && options.name_check) {
    if (options.pair_lines && lines) {
      const std::string_view name_a = catalogue.name(first).view();
      const std::string_view name_b = catalogue.name(second).view();
      if (options.case_sensitive) {
        append_pair_names(console, out.lines, "Identical names: ", name_a, a.file_name, "@", "=",
                          name_b, b.file_name);
      } else {
        append_pair_names(console, out.lines, "Identical names: ", name_a, a.file_name, " / ",
                          " = ", name_b, b.file_name);
      }
    }
    ++out.names;
  }
}

// The pairs of each archive's textures (by archive number) with the later
// members of their chains of equal quick-test keys: its candidates, where
// neither -i nor -x leaves pairs out.
std::vector<uint64_t> chain_pairs_of_archives(const WadCatalogue& catalogue,
                                              const std::vector<uint32_t>& next_quick) {
  std::vector<uint64_t> pairs(std::size_t{catalogue.wad_count()} + 1, 0);
  // The textures that follow another in their chain: the others head one.
  std::vector<bool> follows(next_quick.size(), false);
  for (const uint32_t next : next_quick) {
    if (next != kNoTexture) follows[next] = true;
  }
  for (uint32_t head = 0; head < next_quick.size(); ++head) {
    if (follows[head] || next_quick[head] == kNoTexture) continue;
    uint64_t length = 0;
    for (uint32_t member = head; member != kNoTexture; member = next_quick[member]) ++length;
    uint64_t later = length;
    for (uint32_t member = head; member != kNoTexture; member = next_quick[member]) {
      pairs[catalogue.wad_of(member)] += --later;
    }
  }
  return pairs;
}

// The capacity the list reaches when grown one pair at a time from
// `capacity` to `size` pairs: the memory figure counts what the list holds,
// so it is grown to just that, however the pairs are added.
std::size_t grown_capacity(std::size_t capacity, std::size_t size) {
  while (capacity < size) capacity = capacity == 0 ? 1 : 2 * capacity;
  return capacity;
}

}  // namespace

void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics,
                     uint32_t part_textures) {
  std::vector<uint32_t> next_quick;
  std::vector<uint32_t> next_name;
  find_candidates(catalogue, options, candidates, totals, diagnostics, next_quick, next_name,
                  part_textures);
}

void find_candidates(const WadCatalogue& catalogue, const SearchOptions& options,
                     CandidateList& candidates, SearchTotals& totals, Diagnostics& diagnostics,
                     std::vector<uint32_t>& next_quick, std::vector<uint32_t>& next_name,
                     uint32_t part_textures) {
  next_quick = link_equal_keys(catalogue, options.quick_key);
  next_name.clear();
  if (options.name_check) next_name = link_equal_keys(catalogue, options.name_key);

  // Parts of whole archives, each visited on any thread; their lines and
  // candidates are taken in order, as one thread would make them. A part
  // ends after `part_textures` textures, or sooner where its archives'
  // textures and pairs (where counted) make a share of the work: the
  // archives that come first pair with all the later ones.
  const bool counted = catalogue.total_textures <= kCountedChainTextures;
  const std::vector<uint64_t> archive_pairs =
      counted ? chain_pairs_of_archives(catalogue, next_quick)
              : std::vector<uint64_t>(std::size_t{catalogue.wad_count()} + 1, 0);
  const unsigned cores = static_cast<unsigned>(
      std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxCandidateThreads));
  uint64_t all_work = 0;
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    all_work += catalogue.archive(wad).texture_count + archive_pairs[wad];
  }
  const uint64_t part_work = std::max<uint64_t>(kLeastPartWork, all_work / (kPartsPerThread * cores));
  std::vector<uint32_t> part_start{1};
  std::vector<uint64_t> part_pairs{0};
  uint32_t textures = 0;
  uint64_t work = 0;
  for (uint32_t wad = 1; wad <= catalogue.wad_count(); ++wad) {
    textures += catalogue.archive(wad).texture_count;
    work += catalogue.archive(wad).texture_count + archive_pairs[wad];
    part_pairs.back() += archive_pairs[wad];
    if ((textures >= part_textures || work >= part_work) && wad < catalogue.wad_count()) {
      part_start.push_back(wad + 1);
      part_pairs.push_back(0);
      textures = 0;
      work = 0;
    }
  }
  part_start.push_back(catalogue.wad_count() + 1);
  const std::size_t part_count = part_start.size() - 1;
  auto visit_serially = [&](uint32_t first_wad, uint32_t end_wad) {
    visit_archives(catalogue, options, next_quick, next_name, first_wad, end_wad,
                   [&](TextureRef first, TextureRef second, bool quick, bool names) {
                     visit_pair(catalogue, options, first, second, quick, names, candidates,
                                totals, diagnostics);
                   });
  };
  if (part_count == 1) {
    visit_serially(1, catalogue.wad_count() + 1);
    return;
  }
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(cores, part_count));
  WorkerPool pool(threads);
  Console& console = diagnostics.console;
  // Where every chain's pairs are candidates, each part's list, and the
  // whole list, are made as large as they will be at once: a list grown
  // pair by pair is copied at each growth and fills new pages each time.
  const bool every_pair = counted && !options.inside_only && !options.across_only;
  if (every_pair) {
    uint64_t total = candidates.pairs.size();
    for (const uint64_t pairs : part_pairs) total += pairs;
    if (options.no_limits || total <= kMaxCandidates) {
      candidates.pairs.reserve(grown_capacity(candidates.pairs.capacity(), total));
    }
  }
  // Past the list's limit the part is visited again on this thread, which
  // writes its lines up to the candidate the list refuses.
  std::atomic<bool> refused{false};
  make_in_order<CandidatePart>(
      pool, part_count,
      [&](std::size_t part, CandidatePart& out) {
        out.pairs.clear();
        out.lines.clear();
        out.names = 0;
        if (refused.load()) return;
        if (every_pair) out.pairs.reserve(part_pairs[part]);
        visit_archives(catalogue, options, next_quick, next_name, part_start[part],
                       part_start[part + 1],
                       [&](TextureRef first, TextureRef second, bool quick, bool names) {
                         collect_pair(catalogue, options, console, first, second, quick, names,
                                      out);
                       });
      },
      [&](std::size_t part, const CandidatePart& out) {
        if (refused.load()) return;
        if (!options.no_limits && candidates.pairs.size() + out.pairs.size() > kMaxCandidates) {
          refused.store(true);
          visit_serially(part_start[part], part_start[part + 1]);
          return;
        }
        console.write(out.lines);
        // Grown as when one thread fills it pair by pair.
        candidates.pairs.reserve(
            grown_capacity(candidates.pairs.capacity(), candidates.pairs.size() + out.pairs.size()));
        candidates.pairs.insert(candidates.pairs.end(), out.pairs.begin(), out.pairs.end());
        totals.identical_name_count += out.names;
      });
}

void report_name_count(const SearchOptions& options, const SearchTotals& totals, Console& console) {
  if (!options.name_check) return;
  console.write("Number of identical texture names: ");
  console.write_number(static_cast<int64_t>(totals.identical_name_count));
  console.write("\r\n");
}

}  // namespace twinex
