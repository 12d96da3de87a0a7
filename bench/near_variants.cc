// The helper of bench/near:
//
//   twinex-bench-near-variants --write OUT --wads DIR [--originals N] [--seed S]
//     chooses N distinct, structured textures of at least 16 x 16 from the
//     archives in DIR (never writing there) and writes, for every kind of
//     variant, a folder OUT/<kind> holding originals.wad (the originals),
//     variants.wad (entry k the variant of original k) and a key file.
//   twinex-bench-near-variants --score KEYFILE JSONFILE
//     counts the variants that twinex's JSON report puts in one look-alike
//     group, or one set of identical textures, with their original.
//   twinex-bench-near-variants --pairs JSONFILE
//     counts the look-alike groups, members and pairs of a JSON report.
//   twinex-bench-near-variants --index-check PATH... [--limit M]
//     reads the textures of the archives named (or of the archives in the
//     folders named), the first M of them (default 20000), computes their
//     signatures on one thread, timed per size, and compares the pairs the
//     index finds with those found by comparing every pair.
//
// Every result is a line of tab-separated fields led by its name, for the
// script to lay out.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/near_kit.h"
#include "catalogue/palette.h"
#include "near/near_groups.h"
#include "near/near_signature.h"
#include "tools/wad_writer.h"

namespace twinex {
namespace {

namespace fs = std::filesystem;
using bench::Picture;

// The folder of each kind, in the order of bench::Kind, and the share of
// its variants that the search should find.
constexpr std::array<const char*, bench::kKinds> kKindFolders = {
    "shade",       "scaled-x2",    "scaled-half", "re-dithered", "retouched-1",  "retouched-5",
    "retouched-10", "mirrored",    "rotated-90",  "cyclic-shift", "mip-1-copy"};

double target_percent(bench::Kind kind) { return kind == bench::kRetouch10 ? 90.0 : 95.0; }

constexpr const char* kOriginalsFile = "originals.wad";
constexpr const char* kVariantsFile = "variants.wad";
constexpr const char* kKeyFile = "key";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A numbered texture name that fits the name field: the originals and the
// variants get neutral names, so that no two of them pass for frames of one
// animation.
std::string entry_name(char lead, std::size_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return lead + digits;
}

void write_archive(const fs::path& path, const std::vector<Picture>& pictures, char lead) {
  std::vector<testing::TextureSpec> entries;
  entries.reserve(pictures.size());
  for (std::size_t k = 0; k < pictures.size(); ++k) entries.push_back(bench::written_texture(pictures[k], entry_name(lead, k + 1)));
  testing::write_file(path.string(), testing::build_wad2(testing::make_archive(std::move(entries))));
}

int write_folders(const fs::path& out, const fs::path& wads, int originals, uint32_t seed) {
  const Palette& palette = standard_palette();
  const std::vector<Picture> real = bench::distinct_real_textures(wads);
  std::mt19937 rng(seed);
  const bench::VariantSet set = bench::choose_with_variants(real, originals, rng, palette);
  // An original or a variant of sides the format refuses would end the
  // program's run: it is left out, and its pair with it.
  std::vector<Picture> kept;
  std::vector<int> entry_of(set.originals.size(), 0);  // in originals.wad, 0 when left out
  for (std::size_t k = 0; k < set.originals.size(); ++k)
    if (bench::format_allows(set.originals[k].width, set.originals[k].height)) {
      kept.push_back(set.originals[k]);
      entry_of[k] = static_cast<int>(kept.size());
    }
  if (kept.empty()) throw Failure("no structured texture of at least 16 x 16 in " + wads.string());
  std::printf("chosen\t%zu\t%zu\t%zu\t%zu\n", kept.size(), set.originals.size(), real.size(),
              bench::archives_in(wads).size());
  for (int kind = 0; kind < bench::kKinds; ++kind) {
    const fs::path dir = out / kKindFolders[static_cast<std::size_t>(kind)];
    const std::vector<Picture>& made = set.variants[static_cast<std::size_t>(kind)];
    std::vector<Picture> variants;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // variant, original, as indexes
    for (std::size_t k = 0; k < made.size(); ++k)
      if (entry_of[k] != 0 && bench::format_allows(made[k].width, made[k].height)) {
        pairs.emplace_back(variants.size(), k);
        variants.push_back(made[k]);
      }
    fs::create_directories(dir);
    write_archive(dir / kOriginalsFile, kept, 'o');
    write_archive(dir / kVariantsFile, variants, 'v');
    std::ofstream key(dir / kKeyFile);
    key << "# Which variant belongs to which original; entries count from 1.\n"
        << "kind\t" << bench::kKindNames[kind] << "\n"
        << "target\t" << target_percent(static_cast<bench::Kind>(kind)) << "\n"
        << "originals\t" << kOriginalsFile << "\n"
        << "variants\t" << kVariantsFile << "\n"
        << "# variants of sides the format refuses, not written\n"
        << "left_out\t" << kept.size() - variants.size() << "\n"
        << "# pair, variant entry, original entry, the original's source archive, entry and name\n";
    for (const auto& [v, k] : pairs) {
      const Picture& o = set.originals[k];
      key << "pair\t" << v + 1 << "\t" << entry_of[k] << "\t" << o.archive << "\t" << o.entry << "\t" << o.name
          << "\n";
    }
    if (!key) throw Failure("cannot write " + (dir / kKeyFile).string());
    std::printf("folder\t%s\n", kKindFolders[static_cast<std::size_t>(kind)]);
  }
  return 0;
}

// ------------------------------------------------------------ JSON report --

// A texture as the report names it: its archive's number and its entry.
struct Place {
  int archive = 0;
  int entry = 0;
  auto operator<=>(const Place&) const = default;
};

struct ReportMember {
  Place place;
  std::string kind;  // empty in the identical sets
};

struct ReportGroup {
  std::vector<ReportMember> members;  // a look-alike group's leader first
};

// What the scoring reads of twinex's JSON document, which writes every
// archive, and every member of a group, on a line of its own.
struct Report {
  std::map<std::string, int> archive_number;  // by file name
  std::vector<ReportGroup> identical;
  std::vector<ReportGroup> looks_alike;
  long long total_entries = -1;
};

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

// The whole number after `"key": ` in `line`, or -1.
long long number_after(std::string_view line, std::string_view key) {
  const std::string pattern = "\"" + std::string(key) + "\": ";
  const auto at = line.find(pattern);
  if (at == std::string_view::npos) return -1;
  return std::strtoll(std::string(line.substr(at + pattern.size(), 20)).c_str(), nullptr, 10);
}

// The string after the last `"key": "` in `line`, its escapes undone for
// the quote and the backslash.
std::string text_after(std::string_view line, std::string_view key, bool last) {
  const std::string pattern = "\"" + std::string(key) + "\": \"";
  const auto at = last ? line.rfind(pattern) : line.find(pattern);
  if (at == std::string_view::npos) return {};
  std::string text;
  for (std::size_t i = at + pattern.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    text += line[i];
  }
  return text;
}

Report read_report(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw Failure("cannot read " + path.string());
  Report report;
  std::string section;
  std::vector<ReportGroup>* groups = nullptr;
  bool seen_looks_alike = false;
  std::string error;  // the run's error, which ended it
  std::string line;
  while (std::getline(in, line)) {
    // The top-level keys stand two spaces in.
    if (line.rfind("  \"", 0) == 0) {
      section = line.substr(3, line.find('"', 3) - 3);
      if (section == "error") error = text_after(line, "error", false);
      groups = section == "identical" ? &report.identical : section == "looks_alike" ? &report.looks_alike : nullptr;
      seen_looks_alike = seen_looks_alike || section == "looks_alike";
      continue;
    }
    const std::string_view item = trimmed(line);
    if (section == "archives" && item.rfind("{\"number\": ", 0) == 0) {
      report.archive_number[text_after(item, "name", false)] = static_cast<int>(number_after(item, "number"));
    } else if (section == "summary" && item.rfind("\"total_entries\": ", 0) == 0) {
      report.total_entries = number_after(item, "total_entries");
    } else if (groups != nullptr && item.rfind("\"members\": [", 0) == 0) {
      groups->emplace_back();
    } else if (groups != nullptr && item.rfind("{\"archive\": ", 0) == 0) {
      if (groups->empty()) throw Failure(path.string() + ": a member outside a group");
      ReportMember m;
      m.place = {static_cast<int>(number_after(item, "archive")), static_cast<int>(number_after(item, "entry"))};
      m.kind = text_after(item, "kind", true);
      groups->back().members.push_back(std::move(m));
    }
  }
  if (!error.empty()) throw Failure(path.string() + ": the run ended: " + error);
  if (!seen_looks_alike) throw Failure(path.string() + ": no \"looks_alike\" section (was --near given?)");
  return report;
}

// ----------------------------------------------------------------- score --

struct Key {
  std::string kind;
  double target = 0;
  std::string originals, variants;
  int left_out = 0;
  std::vector<std::pair<int, int>> pairs;  // variant entry, original entry
};

Key read_key(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw Failure("cannot read " + path.string());
  Key key;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string what;
    std::getline(fields, what, '\t');
    std::string value;
    std::getline(fields, value, '\t');
    if (what == "kind") key.kind = value;
    else if (what == "target") key.target = std::atof(value.c_str());
    else if (what == "originals") key.originals = value;
    else if (what == "variants") key.variants = value;
    else if (what == "left_out") key.left_out = std::atoi(value.c_str());
    else if (what == "pair") {
      std::string original;
      std::getline(fields, original, '\t');
      key.pairs.emplace_back(std::atoi(value.c_str()), std::atoi(original.c_str()));
    }
  }
  if (key.kind.empty() || key.originals.empty() || key.variants.empty()) throw Failure(path.string() + ": not a key file");
  return key;
}

int score(const fs::path& key_path, const fs::path& json_path) {
  const Key key = read_key(key_path);
  const Report report = read_report(json_path);
  const auto originals = report.archive_number.find(key.originals);
  const auto variants = report.archive_number.find(key.variants);
  if (originals == report.archive_number.end() || variants == report.archive_number.end())
    throw Failure(json_path.string() + ": the report does not list " + key.originals + " and " + key.variants);
  // The group of every texture: look-alike groups, and identical sets.
  std::map<Place, std::size_t> alike_group, identical_set;
  for (std::size_t g = 0; g < report.looks_alike.size(); ++g)
    for (const ReportMember& m : report.looks_alike[g].members) alike_group.emplace(m.place, g);
  for (std::size_t g = 0; g < report.identical.size(); ++g)
    for (const ReportMember& m : report.identical[g].members) identical_set.emplace(m.place, g);
  auto together = [](const std::map<Place, std::size_t>& group_of, const Place& a, const Place& b) {
    const auto ga = group_of.find(a), gb = group_of.find(b);
    return ga != group_of.end() && gb != group_of.end() && ga->second == gb->second;
  };
  int found = 0, identical = 0, half_size = 0;
  for (const auto& [variant_entry, original_entry] : key.pairs) {
    const Place variant{variants->second, variant_entry}, original{originals->second, original_entry};
    if (together(identical_set, variant, original)) {
      ++found;
      ++identical;
    } else if (together(alike_group, variant, original)) {
      ++found;
      // Reported as a half-size copy of its own original, the leader.
      const ReportGroup& group = report.looks_alike[alike_group.at(variant)];
      if (group.members.front().place == original)
        for (const ReportMember& m : group.members)
          if (m.place == variant && m.kind == "half-size copy") ++half_size;
    }
  }
  const auto total = static_cast<int>(key.pairs.size());
  const double recall = total == 0 ? 0.0 : 100.0 * found / total;
  std::vector<std::string> notes;
  if (key.kind == bench::kKindNames[bench::kMipCopy]) notes.push_back(std::to_string(half_size) + " as half-size copy");
  if (identical > 0) notes.push_back(std::to_string(identical) + " byte-identical");
  if (key.left_out > 0) notes.push_back(std::to_string(key.left_out) + " left out (sides refused)");
  std::string note;
  for (const std::string& n : notes) note += (note.empty() ? "" : ", ") + n;
  std::printf("score\t%s\t%d\t%d\t%.1f\t%g\t%s\t%s\n", key.kind.c_str(), found, total, recall, key.target,
              total > 0 && recall >= key.target ? "met" : "NOT met", note.c_str());
  return 0;
}

int count_pairs(const fs::path& json_path) {
  const Report report = read_report(json_path);
  std::size_t members = 0;
  for (const ReportGroup& g : report.looks_alike) members += g.members.size();
  std::printf("pairs\t%zu\t%zu\t%zu\t%lld\t%zu\n", report.looks_alike.size(), members,
              members - report.looks_alike.size(), report.total_entries, report.identical.size());
  return 0;
}

// ----------------------------------------------------------- index check --

// The size classes of the signature's cost, by pixels.
struct SizeClass {
  const char* label;
  int64_t pixels;  // at most
};
constexpr SizeClass kClasses[] = {{"<=16x16", 16 * 16},     {"<=32x32", 32 * 32},     {"<=64x64", 64 * 64},
                                  {"<=128x128", 128 * 128}, {"<=256x256", 256 * 256}, {"<=512x512", 512 * 512},
                                  {"larger", INT64_MAX}};
constexpr std::size_t kClassCount = std::size(kClasses);

std::string describe(const std::vector<Picture>& pictures, const LookAlikePair& p) {
  auto one = [&](uint32_t i) {
    const Picture& t = pictures[i];
    return t.archive + ":" + std::to_string(t.entry) + " " + t.name + " " + std::to_string(t.width) + "x" +
           std::to_string(t.height);
  };
  return one(p.first) + " ~ " + one(p.second) + " distance " + std::to_string(p.distance) +
         (p.shifted ? " shifted" : "") + (p.kind != LookAlikeKind::kAlike ? " mip" : "");
}

int index_check(const std::vector<fs::path>& paths, std::size_t limit) {
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    if (fs::is_directory(path)) {
      for (const fs::path& f : bench::archives_in(path)) files.push_back(f);
    } else {
      files.push_back(path);
    }
  }
  std::vector<Picture> pictures;
  std::vector<NearTexture> textures;
  for (std::size_t f = 0; f < files.size() && pictures.size() < limit; ++f) {
    if (!fs::exists(files[f])) throw Failure("no archive " + files[f].string());
    for (Picture& p : bench::read_archive(files[f])) {
      if (pictures.size() == limit) break;
      // The folder joins the file name when several folders hold the same.
      if (paths.size() > 1) p.archive = (files[f].parent_path().filename() / p.archive).string();
      textures.push_back({static_cast<uint32_t>(f + 1), p.width, p.height});
      pictures.push_back(std::move(p));
    }
  }
  if (pictures.empty()) throw Failure("no textures to check");

  // Signatures one at a time on this thread, each timed.
  const Palette& palette = standard_palette();
  std::vector<NearSignature> signatures(pictures.size());
  std::array<double, kClassCount> seconds{};
  std::array<uint64_t, kClassCount> count{}, pixels{};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const TextureView view = bench::view_of(pictures[i]);
    const auto start = std::chrono::steady_clock::now();
    signatures[i] = compute_signature(view, palette);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t size = int64_t{pictures[i].width} * pictures[i].height;
    std::size_t c = 0;
    while (size > kClasses[c].pixels) ++c;
    seconds[c] += took;
    ++count[c];
    pixels[c] += static_cast<uint64_t>(size);
  }

  NearCallbacks callbacks;
  callbacks.name = [&](uint32_t i) { return std::string_view(pictures[i].name); };
  const NearOptions options;
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<LookAlikePair> indexed = find_look_alike_pairs(signatures, textures, options, callbacks);
  const auto t1 = std::chrono::steady_clock::now();
  const std::vector<LookAlikePair> every = find_look_alike_pairs_exhaustive(signatures, textures, options, callbacks);
  const auto t2 = std::chrono::steady_clock::now();

  // Both lists are sorted by (first, second).
  std::size_t common = 0, differing = 0;
  std::vector<const LookAlikePair*> only_indexed, only_every;
  for (std::size_t a = 0, b = 0; a < indexed.size() || b < every.size();) {
    if (b == every.size() || (a < indexed.size() && std::pair(indexed[a].first, indexed[a].second) <
                                                         std::pair(every[b].first, every[b].second))) {
      only_indexed.push_back(&indexed[a++]);
    } else if (a == indexed.size() || std::pair(every[b].first, every[b].second) <
                                          std::pair(indexed[a].first, indexed[a].second)) {
      only_every.push_back(&every[b++]);
    } else {
      ++common;
      differing += indexed[a].distance != every[b].distance || indexed[a].kind != every[b].kind ||
                   indexed[a].shifted != every[b].shifted;
      ++a;
      ++b;
    }
  }
  const double share = every.empty() ? 100.0 : 100.0 * static_cast<double>(common) / static_cast<double>(every.size());
  const bool met = only_indexed.empty() && only_every.empty() && differing == 0;
  std::printf("index\t%zu\t%zu\t%zu\t%zu\t%.2f\t%s\t%.2f\t%.2f\t%zu\n", pictures.size(), indexed.size(), every.size(),
              common, share, met ? "met" : "NOT met", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), differing);
  constexpr std::size_t kShown = 5;
  for (std::size_t k = 0; k < only_indexed.size() && k < kShown; ++k)
    std::printf("only\tindex\t%s\n", describe(pictures, *only_indexed[k]).c_str());
  for (std::size_t k = 0; k < only_every.size() && k < kShown; ++k)
    std::printf("only\texhaustive\t%s\n", describe(pictures, *only_every[k]).c_str());
  if (only_indexed.size() > kShown || only_every.size() > kShown)
    std::printf("only\tmore\t%zu only by the index and %zu only by the exhaustive search, the first %zu of each shown\n", only_indexed.size(),
                only_every.size(), kShown);

  double all_seconds = 0;
  uint64_t all_count = 0, all_pixels = 0;
  for (std::size_t c = 0; c < kClassCount; ++c) {
    if (count[c] == 0) continue;
    std::printf("signature\t%s\t%llu\t%.2f\t%.2f\n", kClasses[c].label, static_cast<unsigned long long>(count[c]),
                seconds[c] * 1e6 / static_cast<double>(count[c]), seconds[c] * 1e9 / static_cast<double>(pixels[c]));
    all_seconds += seconds[c];
    all_count += count[c];
    all_pixels += pixels[c];
  }
  std::printf("signature\tall\t%llu\t%.2f\t%.2f\n", static_cast<unsigned long long>(all_count),
              all_seconds * 1e6 / static_cast<double>(all_count), all_seconds * 1e9 / static_cast<double>(all_pixels));
  return 0;
}

// ----------------------------------------------------------------- main --

[[noreturn]] void usage() {
  std::fputs(
      "usage: twinex-bench-near-variants --write OUT --wads DIR [--originals N] [--seed S]\n"
      "       twinex-bench-near-variants --score KEYFILE JSONFILE\n"
      "       twinex-bench-near-variants --pairs JSONFILE\n"
      "       twinex-bench-near-variants --index-check PATH... [--limit M]\n",
      stderr);
  std::exit(2);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) usage();
  const std::string& mode = args[0];
  if (mode == "--write") {
    std::string wads;
    int originals = 300;
    uint32_t seed = 20261224;
    if (args.size() < 2) usage();
    const std::string out = args[1];
    for (std::size_t i = 2; i < args.size(); i += 2) {
      if (i + 1 == args.size()) usage();
      const std::string& value = args[i + 1];
      if (args[i] == "--wads") wads = value;
      else if (args[i] == "--originals") originals = std::atoi(value.c_str());
      else if (args[i] == "--seed") seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      else usage();
    }
    if (out.empty() || wads.empty() || originals < 1) usage();
    return write_folders(out, wads, originals, seed);
  }
  if (mode == "--score" && args.size() == 3) return score(args[1], args[2]);
  if (mode == "--pairs" && args.size() == 2) return count_pairs(args[1]);
  if (mode == "--index-check") {
    std::vector<fs::path> paths;
    std::size_t limit = 20000;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--limit" && i + 1 < args.size()) limit = std::strtoull(args[++i].c_str(), nullptr, 10);
      else paths.emplace_back(args[i]);
    }
    if (paths.empty() || limit == 0) usage();
    return index_check(paths, limit);
  }
  usage();
}

}  // namespace
}  // namespace twinex

int main(int argc, char** argv) {
  try {
    return twinex::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twinex-bench-near-variants: %s\n", e.what());
    return 1;
  }
}
