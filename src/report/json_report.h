// The JSON report of --json: one document on standard output in place of
// the text report, with LF line ends.
//
// The document is written as the run goes: its head and the archives when
// the first set is formed, each set as the search hands it over (sets
// formed beside the second step once it is through: until then they are
// held as member numbers), the rest when the run ends. Only a few blocks of
// text are held at a time, never the whole document.
#ifndef TWINEX_REPORT_JSON_REPORT_H_
#define TWINEX_REPORT_JSON_REPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "near/near_search.h"
#include "report/merge_plan.h"
#include "report/report_figures.h"
#include "search/sets.h"
#include "search/status_report.h"
#include "search/worker_pool.h"

namespace twinex {

// A JSON string literal of the bytes: printable ASCII as is, `"` and `\`
// escaped, control bytes and every byte from 128 up as \u00XX (read as
// Latin-1), so that any name round-trips.
std::string json_string(std::string_view bytes);
void append_json_string(std::string& out, std::string_view bytes);

// Where the document's bytes go, block by block, in order.
using JsonOutput = std::function<void(std::string_view bytes)>;

// The document of one run, written through `output` as it is made. The
// sets arrive as a FindingSink; `finish` writes what follows them. The
// text of the sets is made in parts on up to `threads` threads (0: one a
// core, at most 8) and handed to the output in order.
class JsonReportStream final : public FindingSink {
 public:
  // With `keep`, every set received is also kept there (for a report that
  // needs them all after the document). With `hold`, the identical sets
  // come beside the second step, which owns the output until it is
  // through: they are held, as member numbers, and nothing is written
  // before `step_through`, which comes before any other set.
  JsonReportStream(const WadCatalogue& catalogue, const ReportSections& sections,
                   JsonOutput output, FindingSets* keep = nullptr, bool hold = false,
                   unsigned threads = 0);
  JsonReportStream(const JsonReportStream&) = delete;
  JsonReportStream& operator=(const JsonReportStream&) = delete;

  void identical_set(const TextureSet& set) override;
  void same_pixels_set(const TextureSet& set) override;
  void name_clash(const NameClash& clash) override;
  // Writes the sets held so far; later ones are written as they come.
  void step_through() override;

  // True while the sets are held: the step they came beside did not get
  // through.
  bool holding() const { return holding_; }

  // True once some of the document has been made.
  bool started() const { return part_ != Part::kNotStarted; }

  // Writes the rest of the document: the lists of sets not reached (empty),
  // the look-alike groups (when `near` is given), statuses, warnings, the
  // summary's counters, the merged archive (when `merge` is given) and,
  // when the run ended early (`ended_early`), the message that ended it as
  // `error`. Writes everything still held.
  void finish(const NearFindings* near, const StatusReport& status, const ReportFigures& figures,
              const Diagnostics& diagnostics, bool ended_early,
              const MergeSummary* merge = nullptr);

 private:
  enum class Part { kNotStarted, kIdentical, kSamePixels, kNameClashes, kAfterSets };

  // Writes what comes before `part` and opens its list.
  void move_to(Part part);
  void open_list(std::string_view key);
  void close_list();
  // Starts the next item of the open list.
  void next_item();
  void member(uint32_t global);
  void members(const std::vector<uint32_t>& globals);
  // Takes a set of the open list, written with the next ones.
  void take(const std::vector<uint32_t>& members);
  // Writes the sets received since the last write, on several threads.
  void write_waiting_sets();
  // Hands the text made so far to the output once it is a block.
  void write_block_if_full();

  const WadCatalogue& catalogue_;
  ReportSections sections_;
  JsonOutput output_;
  FindingSets* keep_;
  TextureRefTable ref_of_;
  Part part_ = Part::kNotStarted;
  bool list_open_ = false;
  std::size_t items_ = 0;
  uint64_t wasted_ = 0;  // the identical sets' wasted bytes so far
  std::string text_;
  bool holding_;
  // Sets of the open list not yet written: their members one set after
  // another, and where each set ends.
  std::vector<uint32_t> waiting_members_;
  std::vector<std::size_t> waiting_ends_;
  WorkerPool pool_;
};

}  // namespace twinex

#endif  // TWINEX_REPORT_JSON_REPORT_H_
