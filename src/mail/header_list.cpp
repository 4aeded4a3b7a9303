/*
 * Keeps a message's header as a flat list of lines, where a field is its first line plus the
 * continuation lines after it that begin with a space or TAB. SetHeader finds the field by name,
 * has FoldHeaderLine cut the new text and puts the pieces where the old lines stood.
 * FoldHeaderLine first lets WrapAtBreaks insert CR LF space at the folds and then splits at each
 * CR LF, so folds already in the value and new ones take the same path.
 */
#include "mail/header_list.h"

#include <cstddef>

#include "utils/text_utils.h"

namespace kvd {
namespace {

// from must not exceed a.size(), or the unsigned subtraction wraps and the loop reads past the
// end.
bool SameText(const std::string& a, std::size_t from, const std::string& b) {
  if (a.size() - from < b.size()) return false;
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (LowerAscii(a[from + k]) != LowerAscii(b[k])) return false;
  }
  return true;
}

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string NameOf(const std::string& line) { return line.substr(0, line.find(':')); }

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && SameText(a, 0, b);
}

}  // namespace

// A continuation line begins with a blank, so it cannot match a name that does not.
int HeaderList::IndexOfName(const std::string& name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (SameName(NameOf(lines_[i]), name)) return static_cast<int>(i);
  }
  return -1;
}

void HeaderList::SetHeader(const std::string& name, const std::string& value) {
  int found = IndexOfName(name);
  if (value.empty() && found < 0) return;
  std::size_t at = found < 0 ? lines_.size() : static_cast<std::size_t>(found);
  // A new field gets an empty placeholder at the end, so adding and replacing share the code
  // below.
  if (found < 0) lines_.emplace_back();
  std::size_t end = at + 1;
  while (end < lines_.size() && IsContinuation(lines_[end])) ++end;
  if (value.empty()) {
    lines_.erase(lines_.begin() + at, lines_.begin() + end);
    return;
  }
  // Folded before the old lines go, so an exception here leaves an existing field as it was.
  std::vector<std::string> pieces = FoldHeaderLine(name + ": " + value);
  lines_.erase(lines_.begin() + at, lines_.begin() + end);
  lines_.insert(lines_.begin() + at, pieces.begin(), pieces.end());
}

std::vector<std::string> FoldHeaderLine(const std::string& line) {
  const std::string wrapped = WrapAtBreaks(line, "\r\n ", "\t ,", kHeaderFoldLength);
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t cut = wrapped.find("\r\n", from);
    std::string piece = wrapped.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    std::size_t end = piece.size();
    while (end > 0 && static_cast<unsigned char>(piece[end - 1]) <= 32) --end;
    piece.resize(end);
    // Every stored line must stay part of its field: a stray CR or LF
    // would end the line on the wire, a blank line would end the header
    // block, and a piece that does not begin with a blank would read as a
    // field of its own.
    for (char& c : piece) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    // An empty first piece is kept, so the result holds at least one line.
    if (piece.empty() && !pieces.empty()) {
      // the fold carries nothing
    } else {
      if (!pieces.empty() && piece[0] != ' ' && piece[0] != '\t') piece.insert(0, 1, ' ');
      pieces.push_back(std::move(piece));
    }
    if (cut == std::string::npos) break;
    // Only CR LF is skipped; a space after it stays and marks the next piece as a continuation.
    from = cut + 2;
  }
  return pieces;
}

// Positions below are 1-based like the columns they count; line[pos - 1]
// is the character at pos.
std::string WrapAtBreaks(const std::string& line, const std::string& breakText,
                         const std::string& breakChars, int maxColumn) {
  const std::size_t len = line.size();
  std::string result;
  result.reserve(len + len / 16);
  std::size_t col = 1, pos = 1, lineStart = 1, breakPos = 0;
  bool quoted = false, existing = false;
  auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string::npos; };
  while (pos <= len) {
    const char x = line[pos - 1];
    if (!breakText.empty() && x == breakText[0]) {
      if (!quoted) {
        existing = SameText(line, pos - 1, breakText);
        if (existing) {
          pos += breakText.size() - 1;
          breakPos = pos;
        }
      }
    } else if (isBreakChar(x)) {
      if (!quoted) breakPos = pos;
    } else if (x == '"') {
      quoted = !quoted;
    }
    ++pos;
    ++col;
    // The test waits for a closing quote, so a long quoted string is folded at a break before it.
    // With maxColumn 78 and a break at 70, it holds once character 78 is read: 1 to 70 are copied
    // and col becomes 79 - 70 = 9, as eight characters already stand on the new line.
    if (!quoted && (existing || (col > static_cast<std::size_t>(maxColumn) && breakPos > lineStart))) {
      col = pos - breakPos;
      result.append(line, lineStart - 1, breakPos - lineStart + 1);
      // The blanks passed over are not lost: lineStart stays just after the break, so they are
      // copied with the next stretch.
      if (x != '"') {
        while (pos <= len && (isBreakChar(line[pos - 1]) || line[pos - 1] == '\r' || line[pos - 1] == '\n')) ++pos;
      }
      if (!existing && pos < len) result += breakText;
      ++breakPos;
      lineStart = breakPos;
      existing = false;
    }
  }
  if (lineStart <= len) result.append(line, lineStart - 1, std::string::npos);
  return result;
}

}  // namespace kvd
