// The HTML report's record made from a run's records: its figures, the
// archives with the bytes their copies waste, the sets of findings with the
// copy a merge keeps, the status rows of -u with where each texture's copies
// and namesakes are, and the warnings. Also the source of mip level 0 bytes
// the page draws its pictures from, read through the archives the search
// held open.
//
// Numbers are those of the JSON report: archives from 1 in load order,
// entries from 1 in directory order.
#ifndef TWINEX_REPORT_HTML_INPUT_H_
#define TWINEX_REPORT_HTML_INPUT_H_

#include <string>

#include "catalogue/catalogue.h"
#include "console/diagnostics.h"
#include "near/near_search.h"
#include "report/html_report.h"
#include "report/report_figures.h"
#include "search/archive_files.h"
#include "search/sets.h"
#include "search/status_report.h"
#include "search/texture_classes.h"
#include "search/texture_index.h"

namespace twinex {

// What the page is made of, as the run holds it.
struct HtmlRunRecords {
  const WadCatalogue& catalogue;
  const FindingSets& findings;
  const StatusReport& status;
  const Diagnostics& diagnostics;
  ReportSections sections;
  ReportFigures figures;
  // The classes of equal data the sets were formed with, which tell the
  // members of a name clash apart without drawing each; null when none.
  const TextureClasses* classes = nullptr;
  IndexKey name_key = IndexKey::kNameFolded;  // how the name check compares names
  bool first_wins = false;                    // a merge keeps the first copy, not the last
  std::string options;                        // the options used, as text
  // The look-alike groups of --near; null without it.
  const NearFindings* near = nullptr;
};

// The page's record. Archives carry the bytes wasted by copies inside them
// (a member of a set in the same archive as an earlier member) and by
// copies of their textures elsewhere (a member in another archive than
// every earlier one counts for the set's first member's archive), so that
// the two columns add up to the JSON summary's wasted bytes.
HtmlReport html_report_of(const HtmlRunRecords& records);

// Level 0 of a texture read from its archive in `files` (opened read-only
// where it is not open); false when the archive cannot be read or holds
// fewer bytes than the texture's size asks.
TexturePixelSource level0_pixels(const WadCatalogue& catalogue, ArchiveFiles& files);

}  // namespace twinex

#endif  // TWINEX_REPORT_HTML_INPUT_H_
