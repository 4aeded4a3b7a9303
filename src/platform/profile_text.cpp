/*
 * Parses INI text in memory, walking it line by line through string views that copy nothing until
 * a result is built. ProfileLookup returns at the first matching key, while ProfileKeys goes on to
 * the end and collects. Each has its own copy of the line rules, so a change to one must be made
 * in the other too.
 */
#include "platform/profile.h"

#include <string_view>

namespace kvd::platform {
namespace {

// '\r' counts as a blank, so Trim also takes the line ending off CRLF text that was split at '\n'.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One place of bufferSize is held back: 2048 leaves 2047 characters, and 0 or 1 leaves none.
std::string Cut(std::string_view value, std::size_t bufferSize, bool* cut) {
  const std::size_t room = bufferSize == 0 ? 0 : bufferSize - 1;
  if (cut != nullptr) *cut = value.size() > room;
  if (value.size() > room) value = value.substr(0, room);
  return std::string(value);
}

}  // namespace

std::string ProfileLookup(const std::string& content, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize, bool* cut) {
  std::string_view text(content);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);

  // Only the first section of that name is searched, as the Windows reader does.
  enum { kBefore, kInside, kAfter } state = kBefore;
  while (!text.empty() && state != kAfter) {
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Without a last newline end is npos, and end + 1 would wrap to 0, remove nothing and loop for
    // ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (state == kInside) {
        state = kAfter;
        break;
      }
      std::size_t close = line.find(']');
      // For "[mail]" close is 5, so 4 characters from index 1 give "mail"; without a ']' the rest
      // of the line is the name.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      if (SameText(name, wantSection)) state = kInside;
      continue;
    }
    if (state != kInside) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameText(Trim(line.substr(0, eq)), wantKey)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // The size test keeps a lone quote from pairing with itself. Blanks inside the quotes stay, as
    // trimming came first.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return Cut(value, bufferSize, cut);
  }
  // The default is neither trimmed nor unquoted, but it can be cut.
  return Cut(defaultValue, bufferSize, cut);
}

std::vector<ProfileKey> ProfileKeys(const std::string& content) {
  std::string_view text(content);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<ProfileKey> keys;
  std::string section;
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      // A repeated section is listed again here, though the lookup searches only the first.
      section = std::string(
          Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      keys.push_back({section, std::string(line), true, number});
      continue;
    }
    keys.push_back({section, std::string(Trim(line.substr(0, eq))), false, number});
  }
  return keys;
}

bool SameProfileName(const std::string& a, const std::string& b) {
  return SameText(Trim(a), Trim(b));
}

}  // namespace kvd::platform
