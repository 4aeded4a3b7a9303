// The header block of a message: ordered header lines in which a field is
// added, replaced or removed by name. Every stored field is folded near 78
// columns, never inside a double-quoted string.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kvd {

inline constexpr int kHeaderFoldLength = 78;

class HeaderList {
 public:
  // Adds the field at the end, or replaces the field of that name (letter
  // case ignored) with its continuation lines in place; an empty value
  // removes the field, or does nothing when it is absent.
  void SetHeader(const std::string& name, const std::string& value);

  void Clear() { lines_.clear(); }
  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t index) const { return lines_[index]; }
  // Every stored line, continuation lines included, without line ends.
  const std::vector<std::string>& Lines() const { return lines_; }
  // The index of the first line of the named field, or -1.
  int IndexOfName(const std::string& name) const;

 private:
  std::vector<std::string> lines_;
};

// One field line ("Name: value") as the lines to store: cut after the last
// TAB, space or comma outside double quotes before column 78, and wherever
// the value already holds CR LF space. Each piece loses its trailing blanks;
// every piece after the first begins with a space.
std::vector<std::string> FoldHeaderLine(const std::string& line);

// line with breakText inserted after the last break character (outside
// double quotes) before each point where the column passes maxColumn. A
// breakText already in the line counts as a break and restarts the count.
std::string WrapAtBreaks(const std::string& line, const std::string& breakText,
                         const std::string& breakChars, int maxColumn);

}  // namespace kvd
