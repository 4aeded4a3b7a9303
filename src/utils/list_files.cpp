#include "platform/directory.h"
#include "platform/file_system.h"
#include "utils/adv_sys_utils.h"

namespace kvd {
namespace {

constexpr int kSpecialAttributes = platform::kAttrHidden | platform::kAttrSystem |
                                   platform::kAttrVolumeLabel | platform::kAttrDirectory;

// Backtracking only to the last "*" keeps this linear for ordinary masks.
bool Glob(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool PassesAttributeFilter(int entryAttributes, int requested) {
  return (entryAttributes & kSpecialAttributes & ~requested) == 0;
}

bool MatchesMask(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  return Glob(name, pattern);
}

void ListFiles(const std::string& mask, int attributes, std::vector<std::string>& names) {
  const std::size_t cut = mask.rfind(platform::kPathDelim);
  std::string folder;
  std::string_view pattern = mask;
  if (cut == std::string::npos) {
    folder = ".";
  } else {
    folder = cut == 0 ? mask.substr(0, 1) : mask.substr(0, cut);
    pattern.remove_prefix(cut + 1);
  }
  platform::DirectoryReader reader;
  if (reader.Open(folder) != 0) return;
  platform::DirectoryEntry entry;
  while (reader.Next(entry)) {
    if (PassesAttributeFilter(entry.attributes, attributes) && MatchesMask(entry.name, pattern)) {
      names.emplace_back(entry.name);
    }
  }
}

}  // namespace kvd
