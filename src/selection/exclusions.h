// What the backup leaves out: the patterns of [settings] exclude, matched
// against a path relative to the backup folder with "/" between folders.
// "*", "?" and "[...]" ("[!...]" or "[^...]" negated, ranges with "-")
// match within one name, "**" across folders ("**/" also none). A pattern
// without "/" (a trailing one does not count) matches any one name at any
// depth; one with "/" matches from the backup folder down (a leading "/"
// changes nothing). A pattern ending in "/" matches folders only; an
// excluded folder is not walked at all. The backup folder itself is never
// excluded. Where the system's names ignore case, so do the patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/errors.h"

namespace kvd {

// A pattern that cannot be used, with the reason: "the exclude pattern
// "a[b" has a "[" without its "]"".
class ExclusionError : public Exception {
 public:
  using Exception::Exception;
};

class ExclusionList {
 public:
  ExclusionList() = default;
  // The ";"-separated list as configured; blanks around a pattern and
  // empty entries do not count. Raises ExclusionError.
  static ExclusionList Parse(std::string_view text);

  bool Empty() const { return patterns_.empty(); }
  // The patterns as read, for --check.
  std::vector<std::string> Texts() const;

  // relativePath: below the backup folder, "/" between folders, never empty.
  bool ExcludesFolder(std::string_view relativePath) const { return Excludes(relativePath, true); }
  bool ExcludesFile(std::string_view relativePath) const { return Excludes(relativePath, false); }

 private:
  struct Pattern {
    std::string text;     // as configured
    std::string glob;     // without the leading and trailing "/"
    bool anyDepth = false;  // no "/" inside: matched against the last name
    bool foldersOnly = false;
  };

  bool Excludes(std::string_view relativePath, bool folder) const;

  std::vector<Pattern> patterns_;
};

// Whether text matches glob by the rules above ("/" separates names).
// ignoreCase folds ASCII letters.
bool GlobMatches(std::string_view glob, std::string_view text, bool ignoreCase);

}  // namespace kvd
