/*
 * Turns one command argument into the paths it stands for. An argument with wildcards goes through
 * the pattern search; one that names a directory yields the archives in it, or in the whole tree
 * below it when the options say so; another is looked up by name, ignoring letter case when no
 * entry has the exact spelling. Each route lists a directory, sorts the names and then filters
 * them, so results come out in byte order whatever order the file system returns.
 */
#include "platform/directory_search.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "platform/ascii.h"

namespace twinex {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_letter(a[i]) != fold_letter(b[i])) return false;
  }
  return true;
}

// stat follows links, so a link to a regular file counts as one; a missing path or a dangling link
// gives false.
bool is_ordinary_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Follows links as well, so a link to a directory is opened when the argument itself names it,
// though walk_tree enters none it meets below.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name must be longer than the ending: "a.wad" passes, a bare ".wad" does not. The size test
// also keeps the subtraction from wrapping.
bool ends_with_ignoring_case(std::string_view name, std::string_view ending) {
  return name.size() > ending.size() &&
         equal_ignoring_case(name.substr(name.size() - ending.size()), ending);
}

// True when a directory's entry of this name may hold an archive.
bool archive_name(std::string_view name, const DirectoryOptions& options) {
  if (ends_with_ignoring_case(name, ".wad")) return true;
  return options.all_formats &&
         (ends_with_ignoring_case(name, ".bsp") || ends_with_ignoring_case(name, ".pak"));
}

std::vector<std::string> list_entries(const std::string& directory, bool include_hidden);

// The archives of the tree below `directory` (ending in "/"), each as
// `directory` + its path below it, unsorted. Directories already seen (by
// device and inode) are passed over, which ends every loop of links.
void walk_tree(const std::string& directory, const std::string& below,
               const DirectoryOptions& options, std::vector<std::pair<uint64_t, uint64_t>>& seen,
               std::vector<std::string>& found) {
  // Hidden entries are left out of the listing, so hidden directories are not entered either.
  for (const std::string& name : list_entries(directory + below, false)) {
    const std::string path = directory + below + name;
    struct stat own {};
    // An entry that can't be examined, such as one deleted since the listing, is skipped without
    // ending the walk.
    if (::lstat(path.c_str(), &own) != 0) continue;
    if (S_ISDIR(own.st_mode)) {
      const std::pair<uint64_t, uint64_t> identity{static_cast<uint64_t>(own.st_dev),
                                                   static_cast<uint64_t>(own.st_ino)};
      if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
      seen.push_back(identity);
      // Only `below` grows with depth ("maps/", then "maps/old/"); `directory` stays the root, so
      // what is found can be sorted by its path under it.
      walk_tree(directory, below + name + "/", options, seen, found);
    } else if (archive_name(name, options) && is_ordinary_file(path)) {
      // Links to files are followed; links to directories are not (lstat
      // saw a link, and the link is no ordinary file then).
      found.push_back(below + name);
    }
  }
}

// The archives in a directory, `path` naming it with or without a final "/".
std::vector<std::string> archives_in(const std::string& path, const DirectoryOptions& options) {
  const std::string directory = path.back() == '/' ? path : path + "/";
  if (options.recursive) {
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    struct stat info {};
    if (::stat(directory.c_str(), &info) == 0) {
      // The root counts as seen from the start, so meeting it again further down does not list its
      // archives twice.
      seen.emplace_back(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino));
    }
    std::vector<std::string> below;
    walk_tree(directory, "", options, seen, below);
    // Sorts whole relative paths, not level by level: "a-b.wad" comes before "a/x.wad" because '-'
    // is a lower byte than '/'.
    std::sort(below.begin(), below.end());
    for (std::string& name : below) name.insert(0, directory);
    return below;
  }
  std::vector<std::string> names = list_entries(directory, false);
  std::sort(names.begin(), names.end());
  std::vector<std::string> matches;
  for (const std::string& name : names) {
    if (archive_name(name, options) && is_ordinary_file(directory + name)) {
      matches.push_back(directory + name);
    }
  }
  return matches;
}

// The names in `directory` (hidden ones only when asked), unsorted.
std::vector<std::string> list_entries(const std::string& directory,
                                      bool include_hidden) {
  std::vector<std::string> names;
  // An empty directory means the argument had no slash: the current directory is read, and the
  // results carry no "./" prefix.
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  // A directory that can't be opened looks the same to callers as an empty one.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!include_hidden && name[0] == '.') continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

}  // namespace

// On a mismatch the latest "*" takes one more character and matching resumes after it. With "a*b"
// and "aXbYb", the "*" first takes "X" and "b" matches, but name is left over; it then grows to
// "Xb" and "XbY", and the last "b" ends both.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Iterative matching with one backtracking point per "*": linear in
  // practice and never recursive, whatever the pattern.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || fold_letter(pattern[p]) == fold_letter(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may stand for nothing, so they are skipped before asking whether the pattern is
  // used up.
  return p == pattern.size();
}

std::vector<std::string> search_directory(const std::string& pattern) {
  const std::size_t slash = pattern.rfind('/');
  // Keeps the final slash, so directory + name is a full path, also for entries of "/".
  const std::string directory =
      slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::string last = slash == std::string::npos
                               ? pattern
                               : pattern.substr(slash + 1);
  std::vector<std::string> matches;
  if (last.empty()) return matches;
  // As in a shell, hidden names are considered only when the pattern itself starts with a dot.
  const bool include_hidden = last[0] == '.';
  const bool has_wildcards = last.find_first_of("*?") != std::string::npos;

  std::vector<std::string> names = list_entries(directory, include_hidden);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const bool matched = has_wildcards ? wildcard_match(last, name)
                                       : equal_ignoring_case(last, name);
    if (!matched || !is_ordinary_file(directory + name)) continue;
    if (has_wildcards) {
      matches.push_back(directory + name);
    } else if (name == last) {
      // The exact spelling wins over every case variant.
      return {directory + name};
    } else if (matches.empty()) {
      // Keeps the first case variant but goes on looking, since the exact spelling can sort later:
      // for "a.wad", "A.WAD" comes first.
      matches.push_back(directory + name);
    }
  }
  return matches;
}

// `options` matter only where the argument turns out to be a directory; a file named outright or
// matched by a wildcard is taken whatever its ending.
ArgumentMatches expand_file_argument(const std::string& argument,
                                     const DirectoryOptions& options) {
  const std::size_t slash = argument.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : argument.substr(0, slash + 1);
  const std::string last = slash == std::string::npos ? argument : argument.substr(slash + 1);
  ArgumentMatches result;
  if (last.find_first_of("*?") != std::string::npos) {
    result.matches = search_directory(argument);
    return result;
  }
  // "maps/", "." and ".." leave no entry name to look up (list_entries drops the dot names), so
  // the path is tested as it stands.
  if (last.empty() || last == "." || last == "..") {
    if (is_directory(argument)) {
      result.matches = archives_in(argument, options);
      result.walked = options.recursive;
    } else {
      result.names_nothing = true;
    }
    return result;
  }
  // The entry of exactly that spelling, else the first case variant in
  // byte order, whatever it is; then what it is decides.
  std::vector<std::string> names = list_entries(directory, last[0] == '.');
  std::sort(names.begin(), names.end());
  // Points into `names`, which must not change from here on.
  const std::string* found = nullptr;
  for (const std::string& name : names) {
    if (name == last) {
      found = &name;
      break;
    }
    if (found == nullptr && equal_ignoring_case(last, name)) found = &name;
  }
  if (found == nullptr) {
    result.names_nothing = true;
  } else if (is_ordinary_file(directory + *found)) {
    result.matches.push_back(directory + *found);
  } else if (is_directory(directory + *found)) {
    result.matches = archives_in(directory + *found, options);
    result.walked = options.recursive;
  } else {
    // The entry exists but is neither file nor directory, for example a pipe or a dangling link.
    result.names_nothing = true;
  }
  return result;
}

}  // namespace twinex
