// The directory search that expands an archive name pattern.
//
// A pattern is a path whose last component may hold "*" (any run of
// characters, dots and the empty run included) and "?" (exactly one
// character); every other character matches itself, A to Z in either case.
// Only ordinary files match: regular files and links to them. Names that
// begin with "." are hidden unless the pattern's last component begins with
// ".". Matches come in byte order of their names. A pattern without
// wildcards names at most one entry: the one of exactly that spelling, else
// the first case variant in byte order.
//
// A file argument is such a pattern when its last component holds "*" or
// "?". Otherwise it is a name: of an archive, or of a directory, which
// stands for the archives in it ("directory/*.wad"); a name that names
// neither is refused rather than skipped.
#ifndef TWINEX_PLATFORM_DIRECTORY_SEARCH_H_
#define TWINEX_PLATFORM_DIRECTORY_SEARCH_H_

#include <string>
#include <string_view>
#include <vector>

namespace twinex {

// True when `name` matches the wildcard `pattern`, ignoring the case of A-Z.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Every match of `pattern`, each as the pattern's directory part (as typed)
// followed by the entry's name as found on disk. A directory part that does
// not exist or cannot be read gives no match.
std::vector<std::string> search_directory(const std::string& pattern);

// How directory arguments are expanded.
struct DirectoryOptions {
  // Directories stand for their files ending in ".bsp" and ".pak" too.
  bool all_formats = false;
  // Directories stand for the files of their subdirectories too.
  bool recursive = false;
};

// What one file argument stands for.
struct ArgumentMatches {
  std::vector<std::string> matches;
  // Set when the matches were found by walking a directory tree: a match
  // that holds no archive the run reads is passed over, not refused.
  bool walked = false;
  // A name without wildcards that names no archive: nothing of that name
  // (in any case of A-Z), no such directory part, or an entry that is
  // neither an ordinary file nor a directory (a FIFO, a device, a dead link).
  bool names_nothing = false;
};

// Expands a file argument: a pattern with wildcards into its matches (none
// is no fault); a name of an ordinary file into that file, found as a
// pattern without wildcards is found; a name of a directory (found so, or
// ".", "..", or ending in "/") into the archives in it: the ordinary files
// whose names end in ".wad" (also ".bsp" and ".pak" with `all_formats`),
// in any case of A-Z, in byte order. With `recursive` the archives of its
// subdirectories come too, in byte order of the whole path below the
// directory; hidden entries are left out, links to directories are not
// followed (the argument itself may be one), and a directory that cannot
// be read or was seen already is passed over.
ArgumentMatches expand_file_argument(const std::string& argument,
                                     const DirectoryOptions& options = {});

}  // namespace twinex

#endif  // TWINEX_PLATFORM_DIRECTORY_SEARCH_H_
