/*
 * Turns a ";"-separated string into patterns and tells whether a relative path fits one of them.
 * Parse does the checking once: it strips the outer slashes, notes how each pattern applies and
 * rejects unclosed classes, so Match can step through a glob without checking again. Excludes then
 * tests each pattern against the last name or the whole path, and the first fit decides.
 */
#include "selection/exclusions.h"

#include "platform/file_system.h"

namespace kvd {
namespace {

char Fold(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Without the cast, bytes from 128 up would be negative where char is signed and count as blanks,
// cutting into UTF-8 names.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The index of the "]" that closes the class opened at glob[open], or npos.
// A "]" right after "[", "[!" or "[^" is a member, not the end.
std::size_t ClassEnd(std::string_view glob, std::size_t open) {
  std::size_t i = open + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  // For "[]a]" opened at 0 the search starts at 2 and finds the end at 3.
  if (i < glob.size() && glob[i] == ']') ++i;
  return glob.find(']', i);
}

bool InClass(std::string_view glob, std::size_t open, std::size_t end, char c, bool ignoreCase) {
  std::size_t i = open + 1;
  const bool negated = glob[i] == '!' || glob[i] == '^';
  if (negated) ++i;
  const auto x = static_cast<unsigned char>(Fold(c, ignoreCase));
  bool found = false;
  while (i < end) {
    const auto low = static_cast<unsigned char>(Fold(glob[i], ignoreCase));
    // A "-" makes a range only with a member on both sides: in "[a-]" it stands for itself.
    if (i + 2 < end && glob[i + 1] == '-') {
      const auto high = static_cast<unsigned char>(Fold(glob[i + 2], ignoreCase));
      if (low <= x && x <= high) found = true;
      i += 3;
      continue;
    }
    if (low == x) found = true;
    ++i;
  }
  return found != negated;
}

// Walks both strings from the left and recurses at a star, trying each length it could take. Needs
// a glob whose classes are closed, as Parse leaves them.
bool Match(std::string_view glob, std::size_t gi, std::string_view text, std::size_t ti, bool ignoreCase) {
  while (gi < glob.size()) {
    const char c = glob[gi];
    if (c == '*') {
      if (gi + 1 < glob.size() && glob[gi + 1] == '*') {
        std::size_t after = gi + 2;
        while (after < glob.size() && glob[after] == '*') ++after;
        if (after == glob.size()) return true;  // everything below
        if (glob[after] == '/' && (gi == 0 || glob[gi - 1] == '/')) {
          // "**/": no folder, or any number of whole folders.
          if (Match(glob, after + 1, text, ti, ignoreCase)) return true;
          for (std::size_t k = ti; k < text.size(); ++k) {
            if (text[k] == '/' && Match(glob, after + 1, text, k + 1, ignoreCase)) return true;
          }
          return false;
        }
        for (std::size_t k = ti; k <= text.size(); ++k) {
          if (Match(glob, after, text, k, ignoreCase)) return true;
        }
        return false;
      }
      for (std::size_t k = ti;; ++k) {
        if (Match(glob, gi + 1, text, k, ignoreCase)) return true;
        if (k == text.size() || text[k] == '/') return false;
      }
    }
    if (ti == text.size()) return false;
    if (c == '?') {
      if (text[ti] == '/') return false;
    } else if (c == '[') {
      const std::size_t end = ClassEnd(glob, gi);
      if (text[ti] == '/' || !InClass(glob, gi, end, text[ti], ignoreCase)) return false;
      gi = end;
    } else if (Fold(c, ignoreCase) != Fold(text[ti], ignoreCase)) {
      return false;
    }
    ++gi;
    ++ti;
  }
  return ti == text.size();
}

}  // namespace

bool GlobMatches(std::string_view glob, std::string_view text, bool ignoreCase) {
  return Match(glob, 0, text, 0, ignoreCase);
}

ExclusionList ExclusionList::Parse(std::string_view text) {
  ExclusionList list;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    const std::string_view entry = Trimmed(text.substr(0, semicolon));
    text.remove_prefix(semicolon == std::string_view::npos ? text.size() : semicolon + 1);
    if (entry.empty()) continue;
    const std::string quoted = "the exclude pattern \"" + std::string(entry) + "\"";
    Pattern p;
    p.text = entry;
    std::string_view glob = entry;
    if (glob.find('\\') != std::string_view::npos) {
      throw ExclusionError(quoted + " holds a \"\\\"; write \"/\" between folders");
    }
    while (!glob.empty() && glob.back() == '/') {
      p.foldersOnly = true;
      glob.remove_suffix(1);
    }
    // Decided after the trailing "/" is gone but before the leading one goes: "build/" fits at any
    // depth, "/build" only directly below the backup folder.
    p.anyDepth = glob.find('/') == std::string_view::npos;
    while (!glob.empty() && glob.front() == '/') glob.remove_prefix(1);
    if (glob.empty()) throw ExclusionError(quoted + " names the backup folder itself, which is never left out");
    for (std::size_t i = 0; i < glob.size(); ++i) {
      if (glob[i] != '[') continue;
      const std::size_t end = ClassEnd(glob, i);
      if (end == std::string_view::npos) throw ExclusionError(quoted + " has a \"[\" without its \"]\"");
      if (glob.substr(i, end - i).find('/') != std::string_view::npos) {
        throw ExclusionError(quoted + " has a \"/\" inside \"[...]\", which matches within one name");
      }
      // Jumps past the class, so that a "[" that is a member, as in "[[]", does not open another.
      i = end;
    }
    p.glob = glob;
    list.patterns_.push_back(std::move(p));
  }
  return list;
}

std::vector<std::string> ExclusionList::Texts() const {
  std::vector<std::string> texts;
  for (const Pattern& p : patterns_) texts.push_back(p.text);
  return texts;
}

// Looks at this path alone, not at its parents: "build/" does not fit the file "build/x". That
// file stays out because FolderStructureMap does not enter "build".
bool ExclusionList::Excludes(std::string_view relativePath, bool folder) const {
  const std::size_t slash = relativePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  for (const Pattern& p : patterns_) {
    if (p.foldersOnly && !folder) continue;
    if (GlobMatches(p.glob, p.anyDepth ? name : relativePath, platform::kNamesIgnoreCase)) return true;
  }
  return false;
}

}  // namespace kvd
