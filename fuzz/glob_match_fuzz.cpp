// Feeds a pattern and a path (split at the first line break) to the
// exclusion matcher and checks its answer against a slow reference that
// follows the rules word for word, remembering what it has decided so it
// stays polynomial. The list's parse gets the pattern too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "selection/exclusions.h"

namespace {

char Fold(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Gives the index of the closing bracket, or npos when there is none. A ']' right after '[' or
// after the negation sign is a member, not the end: in "[]a]" the search starts at 2 and finds 3.
std::size_t ClassEnd(std::string_view glob, std::size_t open) {
  std::size_t i = open + 1;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
  if (i < glob.size() && glob[i] == ']') ++i;
  return glob.find(']', i);
}

// Needs the end that ClassEnd found, which guarantees a character after the '['.
bool InClass(std::string_view glob, std::size_t open, std::size_t end, char c, bool ignoreCase) {
  std::size_t i = open + 1;
  const bool negated = glob[i] == '!' || glob[i] == '^';
  if (negated) ++i;
  // Compared as unsigned, so bytes above 127 sort after ASCII in a range.
  const auto x = static_cast<unsigned char>(Fold(c, ignoreCase));
  bool found = false;
  for (; i < end; ++i) {
    const auto low = static_cast<unsigned char>(Fold(glob[i], ignoreCase));
    // A '-' makes a range only with a character on both sides inside the brackets. In "[a-]" end
    // is 3, so at i = 1 the test 3 < 3 fails and 'a' and '-' are each taken literally.
    if (i + 2 < end && glob[i + 1] == '-') {
      const auto high = static_cast<unsigned char>(Fold(glob[i + 2], ignoreCase));
      found = found || (low <= x && x <= high);
      i += 2;
    } else {
      found = found || low == x;
    }
  }
  return found != negated;
}

class Reference {
 public:
  Reference(std::string_view glob, std::string_view text, bool ignoreCase)
      : glob_(glob), text_(text), ignoreCase_(ignoreCase), memo_((glob.size() + 1) * (text.size() + 1), 0) {}

  // The memo holds 0 for undecided, 1 for a match and 2 for none. Every recursive call has a
  // larger gi, so no cell is asked for while it is being decided, and the depth stays within the
  // pattern's length.
  bool Match(std::size_t gi, std::size_t ti) {
    char& known = memo_[gi * (text_.size() + 1) + ti];
    if (known == 0) known = Decide(gi, ti) ? 1 : 2;
    return known == 1;
  }

 private:
  bool Decide(std::size_t gi, std::size_t ti) {
    if (gi == glob_.size()) return ti == text_.size();
    if (glob_[gi] == '*') {
      std::size_t after = gi;
      while (after < glob_.size() && glob_[after] == '*') ++after;
      if (after - gi == 1) {  // within one name
        for (std::size_t k = ti;; ++k) {
          if (Match(gi + 1, k)) return true;
          if (k == text_.size() || text_[k] == '/') return false;
        }
      }
      if (after == glob_.size()) return true;
      if (glob_[after] == '/' && (gi == 0 || glob_[gi - 1] == '/')) {  // none or whole folders
        if (Match(after + 1, ti)) return true;
        for (std::size_t k = ti; k < text_.size(); ++k) {
          if (text_[k] == '/' && Match(after + 1, k + 1)) return true;
        }
        return false;
      }
      // Any other run of stars also crosses slashes: "a**b" matches "a/x/b".
      for (std::size_t k = ti; k <= text_.size(); ++k) {
        if (Match(after, k)) return true;
      }
      return false;
    }
    // Stands after the stars because they can still match an empty rest.
    if (ti == text_.size()) return false;
    const char c = glob_[gi];
    if (c == '?') return text_[ti] != '/' && Match(gi + 1, ti + 1);
    if (c == '[') {
      const std::size_t end = ClassEnd(glob_, gi);
      // An unclosed '[' falls through and is compared as a plain character.
      if (end != std::string_view::npos) {
        return text_[ti] != '/' && InClass(glob_, gi, end, text_[ti], ignoreCase_) && Match(end + 1, ti + 1);
      }
    }
    return Fold(c, ignoreCase_) == Fold(text_[ti], ignoreCase_) && Match(gi + 1, ti + 1);
  }

  std::string_view glob_, text_;
  bool ignoreCase_;
  std::vector<char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reference costs pattern length times path length squared.
  if (size > 320) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  if (cut == std::string_view::npos || cut > 64) return 0;
  const std::string_view glob = input.substr(0, cut);
  const std::string_view text = input.substr(cut + 1);
  for (const bool ignoreCase : {false, true}) {
    // The memo's answers hold for one case setting, so each gets its own Reference.
    const bool expected = Reference(glob, text, ignoreCase).Match(0, 0);
    if (kvd::GlobMatches(glob, text, ignoreCase) != expected) __builtin_trap();
  }
  try {
    const kvd::ExclusionList list = kvd::ExclusionList::Parse(glob);
    if (!text.empty() && text.find('/') != 0) {
      (void)list.ExcludesFile(text);
      (void)list.ExcludesFolder(text);
    }
  } catch (const kvd::ExclusionError&) {
  }
  return 0;
}
