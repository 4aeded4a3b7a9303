#include "selection/exclusions.h"

#include <algorithm>
#include <string>
#include <vector>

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

enum class StepKind {
  kTake,        // one byte: a character, "?" or "[...]"
  kStayInName,  // "*"
  kStayAny,     // "**" not followed by "/" at the start of a name
  kFolders,     // "**/" at the start of a name: none or whole folders
};

struct Step {
  StepKind kind;
  std::size_t begin = 0;  // the glob's characters of a kTake
  std::size_t end = 0;
};

std::vector<Step> StepsOf(std::string_view glob) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < glob.size();) {
    if (glob[i] == '*') {
      std::size_t after = i;
      while (after < glob.size() && glob[after] == '*') ++after;
      if (after - i == 1) {
        steps.push_back({StepKind::kStayInName});
      } else if (after < glob.size() && glob[after] == '/' && (i == 0 || glob[i - 1] == '/')) {
        // "**/**/" takes what one "**/" takes.
        if (steps.empty() || steps.back().kind != StepKind::kFolders) steps.push_back({StepKind::kFolders});
        ++after;
      } else {
        steps.push_back({StepKind::kStayAny});
      }
      i = after;
      continue;
    }
    std::size_t end = i + 1;
    if (glob[i] == '[') {
      if (const std::size_t close = ClassEnd(glob, i); close != std::string_view::npos) end = close + 1;
    }
    steps.push_back({StepKind::kTake, i, end});
    i = end;
  }
  return steps;
}

bool Takes(std::string_view glob, const Step& step, unsigned char byte, bool ignoreCase) {
  const char c = static_cast<char>(byte);
  if (step.end - step.begin > 1) return c != '/' && InClass(glob, step.begin, step.end - 1, c, ignoreCase);
  if (glob[step.begin] == '?') return c != '/';
  return Fold(glob[step.begin], ignoreCase) == Fold(c, ignoreCase);
}

void SetBit(std::uint64_t* words, std::size_t bit) { words[bit / 64] |= std::uint64_t{1} << (bit % 64); }

// Adds the places reached by matching nothing at a skippable step.
std::uint64_t Closed(std::uint64_t places, std::uint64_t skippable) {
  for (;;) {
    const std::uint64_t more = places | ((places & skippable) << 1);
    if (more == places) return places;
    places = more;
  }
}

}  // namespace

GlobMatcher::GlobMatcher(std::string_view glob, bool ignoreCase) : ignoreCase_(ignoreCase) {
  const std::vector<Step> steps = StepsOf(glob);
  steps_ = steps.size();
  words_ = (steps_ + 1 + 63) / 64;
  advance_.assign(256 * words_, 0);
  stayAny_.assign(words_, 0);
  stayInName_.assign(words_, 0);
  skippable_.assign(words_, 0);
  folders_.assign(words_, 0);
  for (std::size_t i = 0; i < steps_; ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case StepKind::kTake:
        for (unsigned byte = 0; byte < 256; ++byte) {
          if (Takes(glob, step, static_cast<unsigned char>(byte), ignoreCase)) SetBit(&advance_[byte * words_], i);
        }
        break;
      case StepKind::kStayInName:
        SetBit(stayInName_.data(), i);
        SetBit(skippable_.data(), i);
        break;
      case StepKind::kFolders:
        // Stays on every byte; a "/" also ends a whole folder.
        SetBit(&advance_[static_cast<unsigned char>('/') * words_], i);
        SetBit(folders_.data(), i);
        [[fallthrough]];
      case StepKind::kStayAny:
        SetBit(stayAny_.data(), i);
        SetBit(skippable_.data(), i);
        break;
    }
  }
  openEnd_ = steps_ > 0 && steps.back().kind == StepKind::kStayAny;
  for (std::size_t i = steps_; i-- > 0;) {
    const Step& step = steps[i];
    if (step.kind != StepKind::kTake || step.end - step.begin != 1 || glob[step.begin] == '?') break;
    tail_.insert(tail_.begin(), Fold(glob[step.begin], ignoreCase));
  }
}

bool GlobMatcher::Matches(std::string_view text) const {
  if (text.size() < tail_.size()) return false;
  const std::string_view end = text.substr(text.size() - tail_.size());
  for (std::size_t i = 0; i < tail_.size(); ++i) {
    if (Fold(end[i], ignoreCase_) != tail_[i]) return false;
  }
  return words_ == 1 ? MatchesInOneWord(text) : MatchesInWords(text);
}

bool GlobMatcher::MatchesInOneWord(std::string_view text) const {
  const std::uint64_t skippable = skippable_[0];
  const std::uint64_t folders = folders_[0];
  const std::uint64_t stayOnSlash = stayAny_[0];
  const std::uint64_t stayElse = stayAny_[0] | stayInName_[0];
  const std::uint64_t whole = std::uint64_t{1} << steps_;
  const std::uint64_t open = openEnd_ ? std::uint64_t{1} << (steps_ - 1) : 0;
  std::uint64_t places = Closed(1, skippable);
  for (const char c : text) {
    if ((places & open) != 0) return true;
    const auto byte = static_cast<unsigned char>(c);
    const std::uint64_t stayed = places & (byte == '/' ? stayOnSlash : stayElse);
    places = Closed(((places & advance_[byte]) << 1) | (stayed & ~folders), skippable) | (stayed & folders);
    if (places == 0) return false;
  }
  return (places & whole) != 0;
}

bool GlobMatcher::MatchesInWords(std::string_view text) const {
  const std::size_t n = words_;
  std::vector<std::uint64_t> places(n, 0), next(n, 0), stayed(n, 0), grown(n, 0);
  // Shifts by one place (one step matched) across the words and adds to out.
  const auto addShifted = [n](const std::vector<std::uint64_t>& from, const std::uint64_t* mask,
                              std::vector<std::uint64_t>& out) {
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < n; ++w) {
      const std::uint64_t x = from[w] & mask[w];
      out[w] |= (x << 1) | carry;
      carry = x >> 63;
    }
  };
  const auto close = [&](std::vector<std::uint64_t>& p) {
    grown = p;
    for (;;) {
      addShifted(p, skippable_.data(), grown);
      if (grown == p) return;
      p = grown;
    }
  };
  places[0] = 1;
  close(places);
  const std::size_t lastBit = steps_ - 1;
  for (const char c : text) {
    if (openEnd_ && (places[lastBit / 64] >> (lastBit % 64) & 1) != 0) return true;
    const auto byte = static_cast<unsigned char>(c);
    bool any = false;
    for (std::size_t w = 0; w < n; ++w) {
      stayed[w] = places[w] & (stayAny_[w] | (byte == '/' ? 0 : stayInName_[w]));
      next[w] = stayed[w] & ~folders_[w];
    }
    addShifted(places, &advance_[byte * n], next);
    close(next);
    for (std::size_t w = 0; w < n; ++w) next[w] |= stayed[w] & folders_[w];
    places.swap(next);
    for (const std::uint64_t w : places) any = any || w != 0;
    if (!any) return false;
  }
  return (places[steps_ / 64] >> (steps_ % 64) & 1) != 0;
}

bool GlobMatches(std::string_view glob, std::string_view text, bool ignoreCase) {
  return GlobMatcher(glob, ignoreCase).Matches(text);
}

ExclusionList ExclusionList::Parse(std::string_view text) {
  ExclusionList list;
  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    const std::string_view entry = Trimmed(text.substr(0, semicolon));
    text.remove_prefix(semicolon == std::string_view::npos ? text.size() : semicolon + 1);
    if (entry.empty()) continue;
    const std::string quoted = "the exclude pattern \"" + std::string(entry) + "\"";
    bool foldersOnly = false;
    std::string_view glob = entry;
    if (glob.find('\\') != std::string_view::npos) {
      throw ExclusionError(quoted + " holds a \"\\\"; write \"/\" between folders");
    }
    while (!glob.empty() && glob.back() == '/') {
      foldersOnly = true;
      glob.remove_suffix(1);
    }
    const bool anyDepth = glob.find('/') == std::string_view::npos;
    while (!glob.empty() && glob.front() == '/') glob.remove_prefix(1);
    if (glob.empty()) throw ExclusionError(quoted + " names the backup folder itself, which is never left out");
    for (std::size_t i = 0; i < glob.size(); ++i) {
      if (glob[i] != '[') continue;
      const std::size_t end = ClassEnd(glob, i);
      if (end == std::string_view::npos) throw ExclusionError(quoted + " has a \"[\" without its \"]\"");
      if (glob.substr(i, end - i).find('/') != std::string_view::npos) {
        throw ExclusionError(quoted + " has a \"/\" inside \"[...]\", which matches within one name");
      }
      i = end;
    }
    list.patterns_.push_back({std::string(entry), std::string(glob), anyDepth, foldersOnly,
                              GlobMatcher(glob, platform::kNamesIgnoreCase)});
  }
  return list;
}

std::vector<std::string> ExclusionList::Texts() const {
  std::vector<std::string> texts;
  for (const Pattern& p : patterns_) texts.push_back(p.text);
  return texts;
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i], platform::kNamesIgnoreCase) != Fold(b[i], platform::kNamesIgnoreCase)) return false;
  }
  return true;
}

// Whether path begins with the names of start, whole names only; rest: what follows.
bool BeginsWith(std::string_view path, std::string_view start, std::string_view& rest) {
  if (start.empty() || path.size() < start.size() || !SameName(path.substr(0, start.size()), start)) return false;
  if (path.size() == start.size()) {
    rest = {};
    return true;
  }
  if (path[start.size()] != '/') return false;
  rest = path.substr(start.size() + 1);
  return true;
}

}  // namespace

std::vector<ExclusionDoubt> ExclusionList::Doubts(std::string_view root) const {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::string_view below = root.substr(root.find_first_not_of('/') == std::string_view::npos
                                                 ? root.size()
                                                 : root.find_first_not_of('/'));
  const std::size_t slash = below.rfind('/');
  const std::string_view ownName = slash == std::string_view::npos ? below : below.substr(slash + 1);
  const std::string shownRoot = std::string(root) + (root.ends_with('/') ? "" : "/");
  std::vector<ExclusionDoubt> doubts;
  for (const Pattern& p : patterns_) {
    std::string why;
    std::string_view rest;
    bool dotName = false;
    for (std::size_t start = 0; start <= p.glob.size();) {
      const std::size_t end = std::min(p.glob.find('/', start), p.glob.size());
      const std::string_view name = std::string_view(p.glob).substr(start, end - start);
      dotName = dotName || name == "." || name == "..";
      start = end + 1;
    }
    if (dotName) {
      why = "can never match: it is matched against paths below the backup folder, which hold no \".\" or \"..\"";
    } else if (BeginsWith(p.glob, below, rest) || (!p.anyDepth && BeginsWith(p.glob, ownName, rest))) {
      // The backup folder's path or name, written where patterns begin below it.
      why = "is matched below the backup folder, so it leaves out \"" + shownRoot + p.glob + "\" and not \"" +
            (rest.empty() ? std::string(root) + "\" itself, which is never left out"
                          : shownRoot + std::string(rest) + "\"; write \"/" + std::string(rest) + "\" for that");
    } else if (p.anyDepth && p.foldersOnly && SameName(p.glob, ownName)) {
      why = "names the backup folder, which is never left out: it leaves out only folders named \"" + p.glob +
            "\" below it";
    }
    if (!why.empty()) doubts.push_back({p.text, std::move(why)});
  }
  return doubts;
}

bool ExclusionList::Excludes(std::string_view relativePath, bool folder) const {
  const std::size_t slash = relativePath.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  for (const Pattern& p : patterns_) {
    if (p.foldersOnly && !folder) continue;
    if (p.matcher.Matches(p.anyDepth ? name : relativePath)) return true;
  }
  return false;
}

}  // namespace kvd
