// The hidden folder-tree control of the main window. Setting its root and
// expanding it whole builds the folder structure map: every folder under the
// root that is not hidden, root first, depth-first pre-order, the subfolders
// of a folder in ascending name order without regard to case. Directory
// links are not walked and a folder reached a second time (a bind mount
// onto an ancestor) is not walked again, so the walk always ends. Folders
// that show the running system (proc, sysfs and their kin) and the folder
// set aside with LeaveOut are not part of the map, with all below them, nor
// are the folders the exclusions leave out (never opened, so one that
// cannot be read gives no warning).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "selection/exclusions.h"
#include "utils/errors.h"

namespace kvd {

// The root text cannot be resolved: "Error setting path: "<root text>"".
class FolderRootError : public Exception {
 public:
  explicit FolderRootError(const std::string& rootText);
};

// The root is a folder that cannot be opened or read to its end: a backup
// of nothing is no backup. "Cannot read the backup folder "<root text>": REASON"
class FolderReadError : public Exception {
 public:
  FolderReadError(const std::string& rootText, platform::ErrorCode code);
};

class FolderStructureMap {
 public:
  // Keeps this folder (the program's own archive folder) and all below it
  // out of every later map; a folder that does not exist changes nothing.
  void LeaveOut(const std::string& folder);
  // Folders and files these patterns match are left out of every later
  // map and list (the list reads them here).
  void Exclude(ExclusionList exclusions) { exclusions_ = std::move(exclusions); }
  const ExclusionList& Exclusions() const { return exclusions_; }
  // The part of a path of this map below its root with "/" between
  // folders: "" for the root itself.
  std::string RelativePath(std::string_view path) const;
  // Replaces the map by the root entry and lists the root's subfolders.
  // Only an existing absolute path resolves; raises FolderRootError. A root
  // folder that cannot be read raises FolderReadError; a root naming a file
  // is an entry with nothing below. A root that is left out itself gives an
  // empty map.
  void SetRoot(const std::string& root);
  // Walks the whole tree below the root into the map. A folder that cannot
  // be read to its end is a warning and keeps what was read; a terminate
  // request raises RunTerminated between folders.
  void FullExpand();
  // Number of entries in the folder structure map.
  int Count() const;
  // Full path of entry index (0 is the root), 0 <= index < Count().
  std::string PathName(int index) const;
  // The same without a copy; valid until the map changes.
  std::string_view PathView(int index) const;

 private:
  struct Folder {
    std::string path;
    platform::FolderInfo info;
  };

  void Append(const std::string& path);
  // Reads the folder and queues its subfolders in sibling order. Returns
  // kNone, or why the folder could not be read to its end.
  platform::ErrorCode Expand(const Folder& folder);
  // True (after a warning) when the folder is not to be part of the map.
  bool LeftOut(const std::string& path, const platform::FolderInfo& info) const;

  // All paths back to back, each ended by a zero byte, so the map costs
  // one allocation per growth step and not one per folder.
  std::string paths_;
  std::vector<std::size_t> starts_;
  // Folders listed but not yet in the map, the next one last.
  std::vector<Folder> pending_;
  // Folders read so far (those that may hold subfolders); a folder met
  // again is not read again, so no mount can make the walk loop.
  std::set<platform::FolderIdentity> walked_;
  std::vector<Folder> children_;
  platform::DirectoryReader reader_;
  std::optional<platform::FolderIdentity> leftOut_;
  ExclusionList exclusions_;
};

// Orders sibling folder names: ascending without regard to (ASCII) case,
// names differing only in case by their bytes.
bool FolderNameLess(std::string_view a, std::string_view b);

}  // namespace kvd
