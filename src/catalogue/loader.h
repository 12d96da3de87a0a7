// `load_wad`: reads one archive, checks it, writes its listing line and adds
// it to the catalogue.
#ifndef TWINEX_CATALOGUE_LOADER_H_
#define TWINEX_CATALOGUE_LOADER_H_

#include <string>
#include <string_view>

namespace twinex {

struct RunContext;

// Loads the archive at `path` (opened as given; shown, stored and compared
// lower-cased). A file already in the catalogue (same device and inode) is
// skipped without a word. Writes the listing line, complaints and with -t
// one line per texture; raises the file totals. Ends the run through `fail`
// on unusable archives and through `complain` (without -w) on damaged ones.
void load_wad(RunContext& run, const std::string& path);

// The label of an archive in listing and -t lines: the last component of
// its shown name, padded with spaces or cut to 12 characters.
std::string archive_label(std::string_view file_name);

// The number of characters the -r check finds strange.
int count_strange_characters(std::string_view name);

}  // namespace twinex

#endif  // TWINEX_CATALOGUE_LOADER_H_
