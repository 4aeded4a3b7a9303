/*
 * Collects index lines by path, so that a version whose named archive is gone can be traced
 * through newer nights; an answer draws only on lines added before the question.
 */
#include "history/version_lookup.h"

#include <algorithm>

namespace kvd {

VersionLookup::VersionLookup(std::vector<std::int32_t> present) : present_(std::move(present)) {
  std::sort(present_.begin(), present_.end());
}

bool VersionLookup::OnServer(std::int32_t holder) const {
  return holder > 0 && std::binary_search(present_.begin(), present_.end(), holder);
}

void VersionLookup::Add(std::int32_t night, const IndexEntry& entry) {
  byPath_[entry.path].push_back({night, entry.holder, entry.size, entry.modified});
}

std::int32_t VersionLookup::HolderOf(std::int32_t night, const IndexEntry& entry) const {
  if (OnServer(entry.holder)) return entry.holder;
  const auto found = byPath_.find(entry.path);
  if (found == byPath_.end()) return 0;
  // The nearest newer night first: that is where retention carried it.
  std::int32_t best = 0;
  std::int32_t bestNight = 0;
  for (const Seen& s : found->second) {
    if (s.night <= night || s.size != entry.size || s.modified != entry.modified || !OnServer(s.holder)) continue;
    // For night 10, matches in nights 15 and 12 settle on 12. The result is the holder that night
    // names, which may be an earlier night than 12.
    if (best == 0 || s.night < bestNight) {
      best = s.holder;
      bestNight = s.night;
    }
  }
  return best;
}

}  // namespace kvd
