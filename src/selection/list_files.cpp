/*
 * Lists one folder's entries that pass an attribute request and a wildcard mask. FolderListing
 * pulls entries from its reader one at a time and hands out those that pass both tests. ListFiles
 * splits a path mask into folder and pattern, then runs such a listing to its end, copying each
 * name because the view dies at the next call.
 */
#include "selection/list_files.h"

#include "platform/file_system.h"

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
      // Lets the last star take one more character and retries the pattern after it. With "a*c" on
      // "abcc" the star grows from nothing to "b", then to "bc" when the pattern runs out too
      // early, and the last "c" matches.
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
  // As a plain pattern "*.*" would demand a dot, so it is answered here and names without one
  // match too.
  if (pattern == "*" || pattern == "*.*") return true;
  return Glob(name, pattern);
}

platform::ErrorCode FolderListing::Open(const std::string& folder, int attributes,
                                        std::string_view pattern) {
  attributes_ = attributes;
  pattern_.assign(pattern);
  return reader_.Open(folder);
}

bool FolderListing::Next(std::string_view& name) {
  while (reader_.Next(entry_)) {
    if (PassesAttributeFilter(entry_.attributes, attributes_) && MatchesMask(entry_.name, pattern_)) {
      name = entry_.name;
      return true;
    }
  }
  return false;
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
  FolderListing listing;
  if (platform::Failed(listing.Open(folder, attributes, pattern))) return;
  std::string_view name;
  while (listing.Next(name)) names.emplace_back(name);
}

}  // namespace kvd
