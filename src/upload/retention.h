// Retention's removals: old archives of this backup, each with what
// belongs to it, from the archive folder and from the remote folder. Which
// names may go is history/retention_choice.h's (names of exactly this
// backup, by the date in the name, nothing while one is dated after
// tonight); which of those the server may lose tonight is the carry plan's
// (history/carry_plan.h). Nothing here runs unless the night's copy was
// proven on the server by its size or content (ProvesCopy); the run
// sequence makes sure of that.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history/retention_choice.h"
#include "upload/remote_store.h"

namespace kvd {

struct RetentionReport {
  // Called with each name right after it was removed, for the log.
  std::function<void(const std::string& name)> removed;
  // Called with the reason of every removal (or listing) that failed.
  std::function<void(const std::string& problem)> failed;
};

// Keeps the newest `keep` archives of this backup in the archive folder
// (a path ending in the separator) and removes the older ones, each with
// its list file, digest file and index beside it. Never raises: a folder that
// cannot be read, a file that cannot be removed, and archives dated after
// tonight ("archives dated after today: NAMES; check the clock") are
// reported through `failed`.
void RemoveOldLocalArchives(const std::string& archiveFolder, const std::string& backupName,
                            const std::string& suffix, const std::string& current, int keep,
                            const RetentionReport& report);

// The same in the remote folder, listed and removed through the store,
// each archive's digest file after it.
// Never raises for a listing or removal that fails (reported through
// `failed`); a terminate request still stops it.
// Removes these archives from the remote folder, each with its digest
// file, its index and the index's digest file where the listing shows
// them. Never raises but for a terminate request.
void RemoveRemoteArchives(RemoteStore& store, const std::vector<std::string>& archives,
                          const RetentionReport& report);

void RemoveOldRemoteArchives(RemoteStore& store, const std::string& backupName,
                             const std::string& suffix, const std::string& current, int keep,
                             const RetentionReport& report);

}  // namespace kvd
