#include "run/run_sequence.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <new>

#include "catalogue/catalogue.h"
#include "catalogue/load_pool.h"
#include "catalogue/loader.h"
#include "console/diagnostics.h"
#include "platform/directory_search.h"
#include "platform/files.h"
#include "near/near_search.h"
#include "platform/report_file.h"
#include "report/html_input.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/merge_plan.h"
#include "report/merge_writer.h"
#include "report/sets_text.h"
#include "run/options.h"
#include "run/summary.h"
#include "search/candidates.h"
#include "search/sets.h"
#include "search/status_report.h"
#include "search/verification.h"
#include "search/worker_pool.h"

namespace twinex {
namespace {

constexpr std::string_view kUsage =
    "Usage: TWINEX [filename.wad] [options]\r\n"
    "You can use (multiple) wildcards\r\n"
    "Options: -? this help\r\n"
    "         -l only wadfile list and info\r\n"
    "         -t print all texture info\r\n"
    "         -w treat non-fatal errors as warnings\r\n"
    "         -s show also similar textures\r\n"
    "         -x find dupes only across wads\r\n"
    "         -i find dupes only inside wads\r\n"
    "         -n different duplicate listing\r\n"
    "         -a check for duplicate texture names\r\n"
    "         -c be case sensitive (use with -a)\r\n"
    "         -e \"Intelligent\" compares\r\n"
    "         -r check for suspicious things\r\n"
    "         -u[name.wad] print status for wad\r\n"
    "         -p compare by pixel-content\r\n";

constexpr std::string_view kUsageLimits =
    "Limits:max 4095 textures/wad, max 512 wadfiles, max 10920 similar textures\r\n"
    "       max filesize 2 GB, max texture size 2 GB\r\n";

// The column the long options' sentences start in, after two spaces and
// the option with its argument.
constexpr std::size_t kLongOptionColumn = 20;

void write_long_options(Console& console) {
  console.write("Long options:\r\n");
  for (const LongOption& option : kLongOptions) {
    std::string line = "  ";
    line += option.name;
    if (!option.argument.empty()) {
      // An optional argument joins the option ("--near[=D]").
      if (option.argument.front() != '[') line += ' ';
      line += option.argument;
    }
    line.append(line.size() < kLongOptionColumn ? kLongOptionColumn - line.size() : 1, ' ');
    line += option.summary;
    line += "\r\n";
    console.write(line);
  }
}

// A path in a line for people: control bytes as "?", as names are shown on
// a terminal.
std::string shown_path(std::string_view path) {
  std::string shown(path);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

// A message as one line: its line breaks as spaces, the last one left out.
std::string one_line_message(std::string_view message) {
  std::string line;
  for (const char c : message) {
    if (c == '\n') {
      line.push_back(' ');
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return shown_path(line);
}

// Memory the run asks for besides the catalogue's tables.
constexpr int64_t kTransferBuffersBytes = 2 * static_cast<int64_t>(kTransferBufferSize);
constexpr int64_t kCandidateListBytes = 65520;
constexpr int64_t kStatusBytes = 10920;

// Held from the start of a run and given back when the heap runs out, so
// that the message and the report collected so far can still be written.
constexpr std::size_t kMemoryReserve = 1 << 20;

void write_banner(Console& console, std::string_view build_line) {
  console.write("WAD2 duplicate textures finder v1.2 by the TWINEX developers\r\n");
  console.write("Email: twinex@example.org  WWW: https://example.org/twinex\r\n");
  console.write("type TWINEX -? for help\r\n");
  console.write(build_line);
  console.write("\r\n");
}

void write_compare_header(uint64_t total_entries, Console& console) {
  console.write("Checking for duplicate textures/names:");
  if (total_entries <= 46339) {
    console.write("Total compares:");
    console.write_number(static_cast<int64_t>((total_entries * total_entries + total_entries) / 2));
    console.write("\r\n");
  } else {
    console.write("Total compares: more than 1 073 720 969\r\n");
  }
}

// The look-alike signatures are computed on one thread a core, at most 8.
unsigned near_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

template <typename Block>
int64_t held_bytes(const Block& block) {
  return static_cast<int64_t>(block.capacity() * sizeof(block[0]));
}

// One run: the run's records, owned here, and its phases in order. Each
// phase hands the operations the records they read and write.
class RunSequence {
 public:
  explicit RunSequence(const RunEnvironment& environment)
      : environment_(environment),
        standard_error_(environment.errors),
        console_(environment.output, &standard_error_),
        diagnostics_(console_, standard_error_),
        clock_(environment.clock) {}

  int run(const std::vector<std::string>& arguments, std::string_view build_line);

 private:
  void phases(const std::vector<std::string>& arguments, std::string_view build_line);
  void load_archives(const CommandLine& line);
  void search();
  // Without the 16-bit limits the lists have no fixed sizes: the memory
  // total counts the blocks the run really holds besides the catalogue's
  // tables.
  int64_t held_memory() const;
  void complete();
  ReportFigures figures() const;
  // The JSON document of the run, written as the sets are formed; with
  // `hold`, formed beside the second step and held until it is through.
  void make_json_stream(bool hold);
  // Writes the rest of the JSON document where the run asked for one.
  void write_json(bool ended_early);
  // Reads the palette of --palette; a file that is none ends the run.
  void read_palette();
  // True when the findings are shown as sets in the text report.
  bool sets_shown() const { return options_.sets && options_.status_wad.empty(); }
  // The textures a merge keeps, for the marks of --sets and for --merge.
  void select_kept_textures();
  // Reads the kept textures' headers again for the JSON report of --merge,
  // once the report is formed; a failure is kept for the refusal.
  void check_merge();
  // Writes the page of --html and the archive of --merge for a complete
  // run, each through a temporary file, and renames them over their targets
  // only when both are whole; returns the run's status, 1 when either was
  // refused or could not be written.
  int write_report_files(int status);
  // Makes the page of --html in `file`; false, with the line written, when
  // it was refused or could not be written.
  bool prepare_html(PendingReportFile& file);
  // Makes the merged archive in `file`, or has the merge begun beside the
  // search end; false as above.
  bool prepare_merge(PendingReportFile& file);
  // True when the merge can be written beside the search: the textures are
  // not checked for a report first, and the target is no input.
  bool merge_goes_beside() const;
  // Begins the merge beside the search, once the kept textures are known;
  // where no thread can be had it is made after the reports instead.
  void begin_merge_beside(uint32_t descriptors);
  // True when `path` names one of the run's input files.
  bool is_input_file(const std::string& path) const;

  const RunEnvironment& environment_;
  StandardError standard_error_;
  Console console_;
  Diagnostics diagnostics_;
  ClockSource clock_;
  RunOptions options_;
  RunTotals totals_;
  WadCatalogue catalogue_;
  TransferBuffers transfer_;
  LoadBuffers load_buffers_{transfer_, {}};
  CandidateList candidates_;
  // Made for the second step, once the catalogue is complete.
  std::unique_ptr<TextureData> texture_data_;
  StatusReport status_;
  FindingSets findings_;
  std::unique_ptr<JsonReportStream> json_stream_;
  MergePlan merge_plan_;
  bool kept_selected_ = false;
  // Why the merged archive cannot be made, once its textures were checked.
  std::string merge_failure_;
  // The merge written while the search runs, if it was begun.
  std::unique_ptr<MergeBeside> merge_beside_;
  NearFindings near_findings_;
  Palette palette_ = standard_palette();
  // The options as given, and every file the run read, for the page.
  std::string options_text_;
  std::vector<std::string> input_paths_;
  uint64_t descriptor_limit_ = 0;
  // Set when the status archive became archive 1.
  bool status_archive_catalogued_ = false;
  // Set when the run got to its summary.
  bool completed_ = false;
  // The run writes text only: no --json, or the usage text or version asked.
  bool text_only_ = false;
};

void RunSequence::phases(const std::vector<std::string>& arguments, std::string_view build_line) {
  totals_.start_time = clock_();
  totals_.memory_allocated = 0;
  // The usage text and the version stay text, also where --json is given.
  if (long_option_given(arguments, "--json") && !version_requested(arguments) &&
      !usage_requested(arguments)) {
    console_.set_silent(true);
  } else {
    text_only_ = true;
  }
  write_banner(console_, build_line);
  if (version_requested(arguments)) return;

  const CommandLine line = parse_options(arguments, options_, diagnostics_);
  diagnostics_.warnings_only = options_.warnings_only;
  if (line.usage_requested) {
    console_.write(kUsage);
    if (!line.long_usage) fail(diagnostics_, Message(kUsageLimits), kExitComplete);
    console_.write(kUsageLimits);
    write_long_options(console_);
    throw RunEnd{kExitComplete};
  }
  if (line.refused) fail(diagnostics_, line.refusal);
  if (!line.conflict.empty()) {
    standard_error_.line(line.conflict);
    diagnostics_.error_message = line.conflict;
    throw RunEnd{kExitError};
  }
  options_text_ = line.options_text;
  if (options_.inside_only && options_.across_only) {
    fail(diagnostics_, Message("-x and -i together doesn't make sense.\r\n"));
  }
  if (arguments.empty()) fail(diagnostics_, Message("No parameters given\r\n"));
  if (line.file_arguments.empty() || line.file_arguments.back().empty()) {
    fail(diagnostics_, Message("No filename given\r\n"));
  }
  read_palette();
  catalogue_.palettes[kRunColours] = palette_;

  // Archives stay open through the second step: as many as the process
  // may hold.
  descriptor_limit_ = raise_descriptor_limit();
  transfer_.a.assign(kTransferBufferSize, 0);
  transfer_.b.assign(kTransferBufferSize, 0);
  totals_.memory_allocated += kTransferBuffersBytes;

  load_archives(line);
  if (options_.list_only) {
    complete();
    return;
  }
  if (environment_.after_loading) environment_.after_loading();
  search();
  complete();
}

void RunSequence::load_archives(const CommandLine& line) {
  const LoaderOptions loader = loader_options(options_);
  // Every argument is expanded first, so that progress can be shown as a
  // share of all archives; a name that names no archive ends the run at
  // its place among them.
  std::vector<ArgumentMatches> expanded;
  std::vector<std::string> paths;
  std::vector<char> walked;
  if (!options_.status_wad.empty()) paths.push_back(options_.status_wad);
  uint64_t archive_count = 0;
  DirectoryOptions directories;
  directories.all_formats = options_.all_formats;
  directories.recursive = options_.recursive;
  for (const std::string& argument : line.file_arguments) {
    expanded.push_back(expand_file_argument(argument, directories));
    archive_count += expanded.back().matches.size();
    walked.resize(paths.size(), 0);
    paths.insert(paths.end(), expanded.back().matches.begin(), expanded.back().matches.end());
    walked.resize(paths.size(), expanded.back().walked ? 1 : 0);
  }
  // Archives are read ahead on other threads; each is replayed here in
  // argument order, which writes and decides what a load on this thread
  // alone would.
  const unsigned threads = environment_.load_threads != 0 ? environment_.load_threads
                                                          : load_threads_for(paths.size());
  ArchiveLoadPool pool(std::move(paths), std::move(walked), loader, threads, load_buffers_);
  std::size_t next = 0;
  if (!options_.status_wad.empty()) {
    console_.write("Getting status for wad:");
    console_.write_name(options_.status_wad);
    console_.write("\r\n");
    input_paths_.push_back(options_.status_wad);
    ArchiveLoad load = pool.take(next++);
    if (load.container) {
      // A container holds archives; the status report is of one archive.
      const std::string refusal = "cannot report the status of \"" + shown_path(load.name) +
                               "\": it is a PAK file; name one of the archives it holds "
                               "as a file of its own";
      standard_error_.line(refusal);
      diagnostics_.error_message = refusal;
      diagnostics_.error_archive = load.name;
      throw RunEnd{kExitError};
    }
    replay_wad(load, loader, catalogue_, totals_.load, diagnostics_);
    status_archive_catalogued_ = catalogue_.wad_count() == 1;
  }
  uint64_t loaded = 0;
  for (std::size_t k = 0; k < expanded.size(); ++k) {
    if (expanded[k].names_nothing) {
      const std::string name = lowercased(line.file_arguments[k]);
      diagnostics_.archive = name;
      fail(diagnostics_, Message("Error opening file \"").name(name).text("\"!\r\n"));
    }
    for (std::size_t match = 0; match < expanded[k].matches.size(); ++match) {
      input_paths_.push_back(expanded[k].matches[match]);
      ArchiveLoad load = pool.take(next++);
      replay_wad(load, loader, catalogue_, totals_.load, diagnostics_);
      standard_error_.progress("archives loaded:", ++loaded, archive_count);
    }
  }
}

void RunSequence::search() {
  SearchOptions search = search_options(options_);
  search.set_part_textures = environment_.set_part_textures;
  if (search.status_report && !status_archive_catalogued_) {
    diagnostics_.archive = lowercased(options_.status_wad);
    fail(diagnostics_, Message("Error: status wad \"")
                           .name(lowercased(options_.status_wad))
                           .text("\" could not be loaded.\r\n"));
  }
  if (catalogue_.wad_count() == 0) {
    fail(diagnostics_, Message("Error: No specified wadfiles found.\r\n"));
  }
  // Only catalogued textures are compared: entries passed over, missing
  // slots and references of maps are none.
  write_compare_header(catalogue_.total_textures, console_);
  if (!options_.no_limits) candidates_.pairs.reserve(kMaxCandidates);
  status_.status_bytes.assign(kStatusBytes, 0);
  if (!options_.no_limits) totals_.memory_allocated += kCandidateListBytes + kStatusBytes;

  // The merge is written while the search runs, on archives it opens on
  // descriptors of its own, taken out of the step's.
  uint32_t step_descriptors = environment_.descriptor_budget != 0
                                  ? environment_.descriptor_budget
                                  : descriptor_budget(descriptor_limit_);
  uint32_t merge_descriptors = 0;
  if (merge_goes_beside()) {
    if (environment_.descriptor_budget != 0) {
      merge_descriptors = step_descriptors;
    } else if (step_descriptors >= 2) {
      merge_descriptors = std::min(kMergeDescriptors, std::max(1u, step_descriptors / 4));
      step_descriptors -= merge_descriptors;
    }
  }
  texture_data_ = std::make_unique<TextureData>(
      catalogue_, search.pixel_compare, step_descriptors,
      environment_.class_batch_budget != 0 ? environment_.class_batch_budget : kClassBatchBudget,
      environment_.class_threads != 0 ? environment_.class_threads : near_threads());
  TextureData& data = *texture_data_;
  // The textures a merge keeps follow from the catalogue alone: the set
  // blocks and the merge have them made on a thread of their own while the
  // search runs here. The set blocks are formed from the first step's
  // chains of equal keys; where every pair of a group is a candidate (not
  // with -x or -i), that thread forms them once the second step is
  // through, in parts on the step's threads, and writes them. The JSON
  // document's sets are formed there too, where they are many each group
  // as soon as the step has classified it.
  const bool blocks_streamed = sets_shown() && !options_.json;
  const bool every_pair = !options_.across_only && !options_.inside_only;
  const bool blocks_beside = blocks_streamed && every_pair;
  const bool json_beside = options_.json && options_.status_wad.empty() && every_pair;
  const bool kept_needed = sets_shown() || !options_.merge_file.empty();
  const unsigned parts = kept_needed || json_beside ? 2 : 1;
  std::optional<SetBlockWriter> blocks;
  if (blocks_streamed) {
    // The sets are kept only for a page.
    blocks.emplace(catalogue_, merge_plan_.is_kept, console_,
                   options_.html_file.empty() ? nullptr : &findings_, blocks_beside);
  }
  if (json_beside) make_json_stream(true);
  SetChains chains;
  int64_t held = 0;
  run_parts(parts, [&](unsigned part) {
    if (part + 1 < parts) {
      // Beside the second step the marks are made once the first step,
      // which links chains of its own, is through; the set blocks or the
      // JSON document's sets are formed there.
      if (!blocks_beside && !json_beside) {
        select_kept_textures();
        if (merge_descriptors != 0) begin_merge_beside(merge_descriptors);
      } else if (data.progress.wait_for_chains()) {
        if (kept_needed) select_kept_textures();
        if (merge_descriptors != 0) begin_merge_beside(merge_descriptors);
        const SetsBeside beside{&data.progress, &candidates_};
        FindingSink& sink = json_beside ? static_cast<FindingSink&>(*json_stream_) : *blocks;
        form_finding_sets(catalogue_, search, options_.first_wins, data, diagnostics_, sink,
                          std::move(chains), &beside);
      }
      return;
    }
    try {
      if (search.status_report) {
        run_status_report(catalogue_, search, status_, data, totals_.search, diagnostics_);
      } else if (blocks_streamed || json_beside) {
        find_candidates(catalogue_, search, candidates_, totals_.search, diagnostics_,
                        chains.quick, chains.names);
        // Where the sets are few, they are formed beside the pairs'
        // decisions, once every texture is classified. The set blocks are
        // formed then too, in parts on the step's threads: the lines they
        // are made into, not the forming, cost them the time, and the step
        // is faster in one piece.
        if ((blocks_beside || json_beside) &&
            (environment_.follow_every_step ||
             (json_beside && sets_worth_following(candidates_)))) {
          data.progress.watch();
        }
        data.progress.chains_given();
      } else {
        find_candidates(catalogue_, search, candidates_, totals_.search, diagnostics_);
      }
      report_name_count(search, totals_.search, console_);
      verify_candidates(catalogue_, search, candidates_, data, totals_.search, diagnostics_);
    } catch (...) {
      data.progress.abandon();
      throw;
    }
    // The memory total leaves out what forming the sets holds, which only
    // the reports that list them need: taken before the sets formed beside
    // classify what the step left.
    held = held_memory();
    data.progress.finish();
  });
  if (options_.no_limits) totals_.memory_allocated += held;
  // The page forms them after the text report, which is the same with or
  // without it.
  if (options_.json) {
    // The sets are written as they are formed, and kept only for a page or
    // the set blocks.
    if (!json_beside) {
      make_json_stream(false);
      form_finding_sets(catalogue_, search, options_.first_wins, data, diagnostics_,
                        *json_stream_);
    }
    findings_.formed = !options_.html_file.empty() || sets_shown();
    if (sets_shown()) {
      write_set_blocks(catalogue_, findings_, merge_plan_.is_kept, console_);
      totals_.identical_sets = findings_.identical.size();
      totals_.identical_set_members = identical_set_members(findings_);
    }
  } else if (blocks_streamed) {
    // The blocks are written as the sets are formed.
    if (!blocks_beside) {
      form_finding_sets(catalogue_, search, options_.first_wins, data, diagnostics_, *blocks,
                        std::move(chains), nullptr);
    }
    blocks->finish();
    findings_.formed = !options_.html_file.empty();
    totals_.identical_sets = blocks->identical_sets();
    totals_.identical_set_members = blocks->identical_members();
  }
  if (sets_shown()) totals_.sets_shown = true;
  if (options_.near) {
    NearSearchOptions near;
    near.max_distance = options_.near_distance;
    near.scope = options_.across_only   ? PairScope::kAcrossArchives
                 : options_.inside_only ? PairScope::kInsideArchives
                                        : PairScope::kAll;
    near.status_only = search.status_report;
    near.pixel_compare = options_.pixel_compare;
    near.threads = environment_.near_threads != 0 ? environment_.near_threads : near_threads();
    near.batch_bytes = environment_.near_batch_bytes;
    near_findings_ = find_near_groups(catalogue_, palette_, near, data);
    write_near_lines(catalogue_, near_findings_, console_);
    totals_.near_groups = near_findings_.groups.size();
    totals_.near_members = near_findings_.members;
    totals_.memory_allocated += near_findings_.held_bytes;
  }
}

int64_t RunSequence::held_memory() const {
  return held_bytes(candidates_.pairs) + held_bytes(status_.status_bytes) +
         totals_.load.read_window_bytes +
         (texture_data_ ? texture_data_->classes.held_bytes() : 0);
}

void RunSequence::complete() {
  totals_.memory_allocated += totals_.load.catalogue_bytes;
  totals_.errors_found = diagnostics_.errors_found;
  completed_ = true;
  write_summary(totals_, options_.list_only, options_.near, clock_(), console_);
}

ReportFigures RunSequence::figures() const {
  ReportFigures figures;
  figures.files_processed = totals_.load.files_processed;
  figures.total_file_size = totals_.load.total_file_size;
  figures.total_entries = totals_.load.total_entries;
  figures.errors_found = diagnostics_.errors_found;
  figures.identical_count = totals_.search.identical_count;
  figures.duplicate_bytes = totals_.search.duplicate_bytes;
  figures.wasted_bytes_estimate = wasted_bytes_estimate(totals_.search.duplicate_bytes);
  figures.pixel_similar_count = totals_.search.pixel_similar_count;
  figures.identical_name_count = totals_.search.identical_name_count;
  figures.candidates = candidates_.pairs.size();
  return figures;
}

void RunSequence::make_json_stream(bool hold) {
  ReportSections sections;
  sections.same_pixels = options_.pixel_compare;
  sections.name_clashes = options_.name_check;
  sections.status = !options_.status_wad.empty();
  sections.archive_kinds = options_.all_formats;
  // The text report stays silent around the document's blocks.
  json_stream_ = std::make_unique<JsonReportStream>(
      catalogue_, sections,
      [this](std::string_view bytes) {
        console_.set_silent(false);
        console_.write(bytes);
        console_.set_silent(true);
      },
      options_.html_file.empty() && !sets_shown() ? nullptr : &findings_, hold);
}

void RunSequence::write_json(bool ended_early) {
  if (text_only_) return;
  // A run that ends before the sets are formed reports none of them, nor
  // those formed beside a second step that ended it.
  if (json_stream_ && json_stream_->holding()) json_stream_.reset();
  if (!json_stream_) make_json_stream(false);
  const NearFindings no_near;
  MergeSummary merge;
  if (merge_plan_.checked) merge = merge_summary(catalogue_, merge_plan_, options_.merge_file);
  json_stream_->finish(options_.near ? (completed_ ? &near_findings_ : &no_near) : nullptr,
                       status_, figures(), diagnostics_, ended_early,
                       merge_plan_.checked ? &merge : nullptr);
  console_.set_silent(false);
}

void RunSequence::read_palette() {
  if (options_.palette_file.empty()) return;
  input_paths_.push_back(options_.palette_file);
  std::string reason;
  if (load_palette(options_.palette_file, palette_, reason)) return;
  const std::string line = "cannot use the palette \"" + shown_path(options_.palette_file) +
                           "\": " + reason;
  standard_error_.line(line);
  diagnostics_.error_message = line;
  throw RunEnd{kExitError};
}

bool RunSequence::is_input_file(const std::string& path) const {
  FileIdentity target;
  if (!look_up_identity(path, target)) return false;
  for (const ArchiveRecord& archive : catalogue_.archives) {
    if (archive.identity == target) return true;
  }
  for (const std::string& input : input_paths_) {
    FileIdentity identity;
    if (look_up_identity(input, identity) && identity == target) return true;
  }
  return false;
}

void RunSequence::select_kept_textures() {
  if (kept_selected_) return;
  // Without a merge only the marks of the set blocks are needed.
  merge_plan_ =
      select_merge_textures(catalogue_, options_.first_wins, !options_.merge_file.empty());
  kept_selected_ = true;
}

void RunSequence::check_merge() {
  select_kept_textures();
  // Whatever a failure writes goes nowhere: the text report is complete.
  console_.set_silent(true);
  try {
    check_merge_textures(catalogue_, texture_data_->files, merge_plan_, diagnostics_);
  } catch (const RunEnd&) {
    merge_failure_ = one_line_message(diagnostics_.error_message);
  } catch (const std::bad_alloc&) {
    merge_failure_ = "not enough memory";
  }
  console_.set_silent(!text_only_);
}

bool RunSequence::prepare_html(PendingReportFile& file) {
  const std::string& path = options_.html_file;
  const std::string refusal = "cannot write the HTML report \"" + shown_path(path) + "\": ";
  if (is_input_file(path)) {
    standard_error_.line(refusal + "it is one of the input files");
    return false;
  }
  std::string page;
  try {
    // The sets are formed here where --json did not form them: whatever
    // that writes goes nowhere, since the text report is complete.
    console_.set_silent(true);
    if (!findings_.formed && texture_data_ != nullptr) {
      findings_ = form_finding_sets(catalogue_, search_options(options_), options_.first_wins,
                                    *texture_data_, diagnostics_);
    }
    HtmlRunRecords records{catalogue_, findings_, status_, diagnostics_, {}, figures(), nullptr, {},
                           {}, {}};
    records.sections.same_pixels = options_.pixel_compare && !options_.list_only;
    records.sections.name_clashes = options_.name_check && !options_.list_only;
    records.sections.status = !options_.status_wad.empty() && !options_.list_only;
    records.sections.archive_kinds = options_.all_formats;
    if (texture_data_ != nullptr) records.classes = &texture_data_->classes;
    records.name_key = search_options(options_).name_key;
    records.first_wins = options_.first_wins;
    records.options = options_text_;
    if (options_.near) records.near = &near_findings_;
    const HtmlReport report = html_report_of(records);
    HtmlPageOptions page_options;
    page_options.sets_per_kind = options_.html_sets;
    page_options.palette = &palette_;
    page_options.palettes = &catalogue_.palettes;
    if (texture_data_ != nullptr) {
      page = write_html_page(report, level0_pixels(catalogue_, texture_data_->files), page_options);
    } else {
      // A listing (-l) shows no sets, so no picture.
      page = write_html_page(
          report, [](const HtmlTexture&, std::vector<uint8_t>&) { return false; }, page_options);
    }
  } catch (const RunEnd&) {
    standard_error_.line(refusal + one_line_message(diagnostics_.error_message));
    return false;
  } catch (const std::bad_alloc&) {
    standard_error_.line(refusal + "not enough memory");
    return false;
  }
  int error = file.begin(path);
  if (error == 0) error = file.append(page);
  if (error == 0) error = file.finish();
  if (error != 0) {
    standard_error_.line(refusal + std::strerror(error));
    return false;
  }
  return true;
}

bool RunSequence::merge_goes_beside() const {
  return !options_.merge_file.empty() && !options_.json && !is_input_file(options_.merge_file);
}

void RunSequence::begin_merge_beside(uint32_t descriptors) {
  MergeSetup setup;
  setup.path = options_.merge_file;
  setup.max_textures = options_.no_limits ? 0 : kMaxTexturesPerWad;
  setup.batch_bytes =
      environment_.merge_batch_bytes != 0 ? environment_.merge_batch_bytes : kMergeBatchBytes;
  setup.threads = environment_.class_threads != 0 ? environment_.class_threads : near_threads();
  setup.descriptor_budget = descriptors;
  try {
    merge_beside_ = std::make_unique<MergeBeside>(catalogue_, merge_plan_, std::move(setup));
  } catch (const std::system_error&) {
    // No thread to be had: the merge is made after the reports.
  }
}

bool RunSequence::prepare_merge(PendingReportFile& file) {
  const std::string& path = options_.merge_file;
  const std::string refusal = "cannot write the merged archive \"" + shown_path(path) + "\": ";
  if (merge_beside_ != nullptr) {
    const MergeOutcome& outcome = merge_beside_->wait();
    if (outcome.error == 0) return true;
    const std::string reason =
        !outcome.failure.empty() ? one_line_message(outcome.failure) : outcome.reason;
    standard_error_.line(refusal + (reason.empty() ? std::string(std::strerror(outcome.error)) : reason));
    return false;
  }
  if (is_input_file(path)) {
    standard_error_.line(refusal + "it is one of the input files");
    return false;
  }
  if (!merge_failure_.empty()) {
    standard_error_.line(refusal + merge_failure_);
    return false;
  }
  const uint32_t max_textures = options_.no_limits ? 0 : kMaxTexturesPerWad;
  // Where the textures were checked for the JSON report, the layout is
  // known before anything is written.
  if (merge_plan_.checked) {
    if (const std::string too_large = merge_refusal(merge_plan_, max_textures);
        !too_large.empty()) {
      standard_error_.line(refusal + too_large);
      return false;
    }
  }
  select_kept_textures();
  std::string reason;
  int error = file.begin(path, kMergeWrites);
  console_.set_silent(true);
  try {
    if (error == 0) {
      error = write_merged_archive(
          catalogue_, merge_plan_, texture_data_->files, file, max_textures, reason, diagnostics_,
          environment_.merge_batch_bytes != 0 ? environment_.merge_batch_bytes : kMergeBatchBytes,
          environment_.class_threads != 0 ? environment_.class_threads : near_threads());
    }
  } catch (const RunEnd&) {
    reason = one_line_message(diagnostics_.error_message);
    error = EIO;
  } catch (const std::bad_alloc&) {
    reason = "not enough memory";
    error = ENOMEM;
  }
  if (error == 0) error = file.finish();
  if (error != 0) {
    standard_error_.line(refusal + (reason.empty() ? std::string(std::strerror(error)) : reason));
    return false;
  }
  return true;
}

int RunSequence::write_report_files(int status) {
  PendingReportFile page;
  PendingReportFile merged;
  if (!options_.html_file.empty() && !prepare_html(page)) return kExitError;
  if (!options_.merge_file.empty() && !prepare_merge(merged)) return kExitError;
  if (!options_.html_file.empty()) {
    if (const int error = page.commit(); error != 0) {
      standard_error_.line("cannot write the HTML report \"" + shown_path(options_.html_file) +
                           "\": " + std::strerror(error));
      return kExitError;
    }
  }
  if (!options_.merge_file.empty()) {
    if (const int error = merge_beside_ != nullptr ? merge_beside_->commit() : merged.commit();
        error != 0) {
      standard_error_.line("cannot write the merged archive \"" +
                           shown_path(options_.merge_file) + "\": " + std::strerror(error));
      return kExitError;
    }
  }
  return status;
}

int RunSequence::run(const std::vector<std::string>& arguments, std::string_view build_line) {
  std::unique_ptr<char[]> reserve(new char[kMemoryReserve]);
  int status = kExitComplete;
  try {
    phases(arguments, build_line);
  } catch (const RunEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    reserve.reset();
    status = kExitError;
    try {
      diagnostics_.error_message = "Not enough memory.";
      console_.write("Not enough memory.\r\n");
    } catch (const RunEnd&) {
    } catch (const std::bad_alloc&) {
    }
  }
  // A run that ended early writes no merged archive.
  if (!completed_ && merge_beside_ != nullptr) merge_beside_->cancel();
  if (status == kExitComplete && completed_ && options_.fail_on_dupes &&
      (totals_.search.identical_count > 0 ||
       (options_.pixel_compare && totals_.search.pixel_similar_count > 0))) {
    status = kExitDuplicatesFound;
  }
  // The JSON document tells of the merge before it is written: its
  // textures are checked first, after the whole report is formed.
  if (completed_ && options_.json && !options_.merge_file.empty() && texture_data_ != nullptr) {
    check_merge();
  }
  // Everything written reaches standard output before the run returns.
  try {
    write_json(!completed_);
  } catch (const RunEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    // No room for the rest of the document: where none was written yet, a
    // short one that says why.
    console_.set_silent(false);
    if (!json_stream_ || !json_stream_->started()) {
      console_.write("{\"error\": \"Not enough memory.\"}\n");
    }
    status = kExitError;
  }
  standard_error_.clear_progress();
  try {
    console_.flush();
  } catch (const RunEnd& end) {
    status = end.status;
  }
  // The page and the merged archive follow the complete standard output
  // report.
  if (completed_ && (!options_.html_file.empty() || !options_.merge_file.empty()) &&
      (status == kExitComplete || status == kExitDuplicatesFound)) {
    status = write_report_files(status);
  }
  // A merge not committed leaves no file behind.
  merge_beside_.reset();
  return status;
}

}  // namespace

std::string_view usage_text() { return kUsage; }

int run_twinex(const std::vector<std::string>& arguments, const RunEnvironment& environment) {
  if (environment.process_ends_with_run) {
    // Still reachable from here when the process ends, so nothing leaks
    // (volatile: the store is kept although nothing reads it back).
    [[maybe_unused]] static RunSequence* volatile left_to_the_end = nullptr;
    RunSequence* const sequence = new RunSequence(environment);
    left_to_the_end = sequence;
    return sequence->run(arguments, environment.build_line);
  }
  RunSequence sequence(environment);
  return sequence.run(arguments, environment.build_line);
}

}  // namespace twinex
