// What the backup leaves out: the patterns of [settings] exclude, matched
// against a path relative to the backup folder with "/" between folders.
// "*", "?" and "[...]" ("[!...]" or "[^...]" negated, ranges with "-")
// match within one name, "**" across folders ("**/" also none). A pattern
// without "/" (a trailing one does not count) matches any one name at any
// depth; one with "/" matches from the backup folder down (a leading "/"
// changes nothing). A pattern ending in "/" matches folders only; an
// excluded folder is not walked at all. The backup folder itself is never
// excluded. Where the system's names ignore case, so do the patterns.
//
// Cost: a match never backtracks. It reads the text once, left to right,
// carrying the set of pattern places reached so far, so it takes time
// linear in the text's length (times the pattern's length over 64) for
// every pattern, "**" included: depth adds only to the length of the path.
#pragma once

#include <cstdint>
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

// One glob ready to match (the rules above; "/" separates names). A "["
// without its "]" is a plain character here (Parse refuses it).
class GlobMatcher {
 public:
  // ignoreCase folds ASCII letters.
  GlobMatcher(std::string_view glob, bool ignoreCase);
  bool Matches(std::string_view text) const;

 private:
  bool MatchesInOneWord(std::string_view text) const;
  bool MatchesInWords(std::string_view text) const;

  // Pattern places are bits: bit i set means the first i steps have
  // matched; bit steps_ means the whole glob has.
  std::size_t steps_ = 0;
  std::size_t words_ = 1;
  // By byte, words_ apiece: the steps that take that byte and move on.
  std::vector<std::uint64_t> advance_;
  // Steps that stay where they are on any byte ("**", "**/"), on any
  // byte but "/" ("*"), and steps that may match nothing (all of these).
  std::vector<std::uint64_t> stayAny_, stayInName_, skippable_;
  // The "**/" steps: they match nothing only where they begin, since
  // once inside a name only its "/" ends them.
  std::vector<std::uint64_t> folders_;
  // The plain characters the glob ends with, folded: a quick refusal.
  std::string tail_;
  bool ignoreCase_ = false;
  // The last step is "**" with nothing after it: once reached, a match.
  bool openEnd_ = false;
};

// A pattern that is read but cannot leave out what it seems to name, and
// why (for --check; a run takes it as it is).
struct ExclusionDoubt {
  std::string pattern;  // as configured
  std::string why;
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
  // Patterns that can never match, or only below the backup folder what
  // they seem to name above it: a "." or ".." name ("../x"), the backup
  // folder's own path ("/srv/data/cache" for /srv/data) or its own name
  // followed by "/" ("data/cache", "data/"). root: the backup folder with
  // "/" between folders.
  std::vector<ExclusionDoubt> Doubts(std::string_view root) const;

  // relativePath: below the backup folder, "/" between folders, never empty.
  bool ExcludesFolder(std::string_view relativePath) const { return Excludes(relativePath, true); }
  bool ExcludesFile(std::string_view relativePath) const { return Excludes(relativePath, false); }

 private:
  struct Pattern {
    std::string text;     // as configured
    std::string glob;     // without the leading and trailing "/"
    bool anyDepth = false;  // no "/" inside: matched against the last name
    bool foldersOnly = false;
    GlobMatcher matcher;
  };

  bool Excludes(std::string_view relativePath, bool folder) const;

  std::vector<Pattern> patterns_;
};

// Whether text matches glob by the rules above ("/" separates names).
// ignoreCase folds ASCII letters. Compiles the glob on each call; a list
// keeps its GlobMatchers.
bool GlobMatches(std::string_view glob, std::string_view text, bool ignoreCase);

}  // namespace kvd
