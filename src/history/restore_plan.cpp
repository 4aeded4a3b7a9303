/*
 * Sorts the chosen files of one night's index into those taken from an archive, held in none, lost
 * or refused. A first pass gathers the chosen paths and a second places each file, because the
 * check for a path below another must know them all, whatever their order in the index. Only files
 * taken from an archive count in the totals.
 */
#include "history/restore_plan.h"

#include <algorithm>
#include <unordered_set>

namespace kvd {

RestorePlan PlanRestore(const std::vector<IndexEntry>& files, const std::function<bool(const std::string&)>& chosen,
                        const std::function<std::optional<std::int32_t>(const IndexEntry&)>& holder) {
  std::vector<const IndexEntry*> taken;
  std::unordered_set<std::string> paths;
  for (const IndexEntry& e : files) {
    // An empty chosen function takes every file.
    if (chosen && !chosen(e.path)) continue;
    if (!paths.insert(e.path).second) continue;  // an index lists a path once; a second line adds nothing
    taken.push_back(&e);
  }

  RestorePlan plan;
  for (const IndexEntry* e : taken) {
    // Once a.txt is a link to a folder, tar would write a.txt/b through it.
    std::string below;
    // For a/b/c this tests a, then a/b, so the reason names the shortest planned path above.
    for (std::size_t slash = e->path.find('/'); slash != std::string::npos; slash = e->path.find('/', slash + 1)) {
      if (paths.contains(e->path.substr(0, slash))) {
        below = e->path.substr(0, slash);
        break;
      }
    }
    if (!below.empty()) {
      plan.refused.emplace_back(e->path, "lies below " + below + ", which this night holds as a file or link");
      continue;
    }
    if (e->holder == 0) {
      plan.inNoArchive.push_back(e->path);
      continue;
    }
    const std::optional<std::int32_t> night = holder(*e);
    if (!night) {
      plan.lost[e->holder].push_back(e->path);
      continue;
    }
    plan.members[*night].push_back(e->path);
    ++plan.files;
    plan.bytes += e->size;
  }
  std::sort(plan.inNoArchive.begin(), plan.inNoArchive.end());
  std::sort(plan.refused.begin(), plan.refused.end());
  return plan;
}

}  // namespace kvd
