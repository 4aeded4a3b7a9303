// Which archive on the server holds a version of a file that a kept
// night's index names. Retention may remove an archive that an older kept
// night's index still names once every file it held for that night was
// carried into a newer archive in the same version; so the version (path,
// size, modification time) lies in the named holder's archive while that
// is on the server, else in the archive of a newer kept night whose index
// has the same version and names a holder that is on the server. --find
// and the restore by date answer the same question here.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/index.h"

namespace kvd {

class VersionLookup {
 public:
  // present: the nights (DayNumbers) whose archives are on the server.
  explicit VersionLookup(std::vector<std::int32_t> present);

  // One line of the index of night, in any order of nights and lines.
  void Add(std::int32_t night, const IndexEntry& entry);

  // The night whose archive on the server holds the version that night's
  // index names in entry; 0 when none does (the version is lost).
  std::int32_t HolderOf(std::int32_t night, const IndexEntry& entry) const;

  bool OnServer(std::int32_t holder) const;

 private:
  struct Seen {
    std::int32_t night;
    std::int32_t holder;
    std::uint64_t size;
    std::int64_t modified;
  };

  std::vector<std::int32_t> present_;  // sorted
  std::unordered_map<std::string, std::vector<Seen>> byPath_;
};

}  // namespace kvd
