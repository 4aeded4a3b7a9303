// The hidden folder-tree control of the main window: set its root, expand
// it whole, and it holds the folder structure map, root first, depth-first.
#pragma once

#include <string>
#include <vector>

namespace kvd {

class TShellTreeView {
 public:
  // Raises EFolderRootError when the root cannot be set.
  void SetRoot(const std::string& root);
  void FullExpand();
  // Number of entries in the folder structure map.
  int Count() const;
  // Full path of entry index (0 is the root).
  std::string PathName(int index) const;
};

}  // namespace kvd
