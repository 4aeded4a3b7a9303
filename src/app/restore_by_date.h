// kvd --restore without an archive: the folder put back as it was on a
// kept night (the newest, or --as-of's), from that night's index on the
// server. Each file comes from the archive that holds its version; each
// archive is fetched once and checked against its digest file before
// anything is taken from it, and gives only the files the plan names
// (history/restore_plan.h). --path narrows the restore to the matching
// paths, in this form and the one-archive form.
#pragma once

#include <cstdint>
#include <string>

#include "selection/exclusions.h"
#include "tools/unpack_step.h"
#include "upload/remote_store.h"

namespace kvd {

// The list of the night's files kept in no archive, written inside the
// restored folder beside kvd's other marks, never among the folder's files.
inline constexpr const char* kMissingListName = ".kvd-restore-missing.txt";

// --path PATTERN read by the exclusion patterns' rules (";" separates
// several). Raises ExclusionError for a pattern that cannot be used, and
// Exception for an empty one.
ExclusionList RestorePatterns(const std::string& text);

// Whether a path below the folder ("/" between names) is one --path takes:
// the pattern matches it, or one of the folders above it ("docs/" takes
// everything below docs).
bool PathChosen(const ExclusionList& patterns, const std::string& path, bool isFolder);

// The members of an archive of folder that patterns take (for the
// one-archive form): a member's path below the folder is what is matched;
// a member outside the folder is matched by its whole name.
MemberChoice MembersChosen(const ExclusionList& patterns, const std::string& folder);

struct DateRestore {
  std::string backupName;
  std::string folder;    // --to, prepared by PrepareRestoreFolder
  std::string asOf;      // YYYY.MM.DD; empty: the newest night
  std::string identity;  // for encrypted indexes and archives
  const ExclusionList* patterns = nullptr;  // --path; null: every file
  bool force = false;    // an archive whose digest differs is used all the same
};

// Restores as above. Returns 0 after a whole restore (the files in no
// archive counted in a warning), 1 with each problem on standard error:
// a night with no index (the nights that can be restored named), an index
// that cannot be read, an archive that is missing or damaged (named, the
// folder left marked as unfinished).
int RestoreByDate(RemoteStore& store, const DateRestore& request);

}  // namespace kvd
