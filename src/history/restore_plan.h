// The plan of a restore by date: which archive gives which files of the
// night's index, so that each file is taken once, from the archive that
// holds its version, and each archive is read once. Pure: the indexes and
// the server's listing come from the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/index.h"

namespace kvd {

// A kept night's files by path, for finding where a version went when the
// archive its night's index names has left the server.
struct RestorePlan {
  // Archive night -> the paths (below the folder) taken from it.
  std::map<std::int32_t, std::vector<std::string>> members;
  std::int64_t files = 0;
  std::uint64_t bytes = 0;
  // Files of the night kept in no archive (a folder not backed up whole).
  std::vector<std::string> inNoArchive;
  // Named holder -> the files whose archive is gone from the server with
  // no newer copy of that version.
  std::map<std::int32_t, std::vector<std::string>> lost;
  // Paths left out with the reason: a file below another planned path
  // (which is a file or a link, never a folder) would be written through
  // what an earlier archive made there.
  std::vector<std::pair<std::string, std::string>> refused;
};

// Plans the files of a night's index for which chosen says true; holder
// gives the archive night for a version (VersionLookup, bound).
RestorePlan PlanRestore(const std::vector<IndexEntry>& files, const std::function<bool(const std::string&)>& chosen,
                        const std::function<std::optional<std::int32_t>(const IndexEntry&)>& holder);

}  // namespace kvd
