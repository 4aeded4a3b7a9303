// Checks the listing's mask matcher against a plain recursive matcher that
// is obviously right but slow: input is "pattern NUL name".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "selection/list_files.h"

namespace {

// match[i][j]: name's first i bytes against pattern's first j.
bool Reference(std::string_view name, std::string_view pattern) {
  std::vector<std::vector<char>> match(name.size() + 1, std::vector<char>(pattern.size() + 1, 0));
  match[0][0] = 1;
  for (std::size_t j = 1; j <= pattern.size(); ++j) {
    match[0][j] = pattern[j - 1] == '*' && match[0][j - 1];
  }
  for (std::size_t i = 1; i <= name.size(); ++i) {
    for (std::size_t j = 1; j <= pattern.size(); ++j) {
      const char p = pattern[j - 1];
      if (p == '*') {
        match[i][j] = match[i][j - 1] || match[i - 1][j];
      } else {
        match[i][j] = (p == '?' || p == name[i - 1]) && match[i - 1][j - 1];
      }
    }
  }
  return match[name.size()][pattern.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view name = input.substr(cut + 1);
  bool expected = Reference(name, pattern);
  if (pattern == "*.*") expected = true;  // the listing's every-name mask
  if (kvd::MatchesMask(name, pattern) != expected) std::abort();
  return 0;
}
