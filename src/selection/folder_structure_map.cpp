#include "selection/folder_structure_map.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/directory.h"

namespace kvd {
namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

FolderRootError::FolderRootError(const std::string& rootText)
    : Exception("Error setting path: \"" + rootText + "\"") {}

bool FolderNameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void FolderStructureMap::SetRoot(const std::string& root) {
  std::string rootText, path;
  if (!platform::ResolveFolderRoot(root, rootText, path)) throw FolderRootError(rootText);
  paths_.clear();
  starts_.clear();
  pending_.clear();
  walked_.clear();
  Append(path);
  Folder top;
  top.path = std::move(path);
  Expand(top, true);
}

void FolderStructureMap::FullExpand() {
  while (!pending_.empty()) {
    Folder folder = std::move(pending_.back());
    pending_.pop_back();
    Append(folder.path);
    if (folder.mayHaveSubfolders) Expand(folder, false);
  }
}

void FolderStructureMap::Append(const std::string& path) {
  starts_.push_back(paths_.size());
  paths_.append(path);
  paths_.push_back('\0');
}

void FolderStructureMap::Expand(const Folder& folder, bool isRoot) {
  // A folder that cannot be read keeps its entry; the listing of its files
  // fails the same way and warns about it.
  if (platform::Failed(reader_.Open(folder.path))) return;
  platform::FolderIdentity identity = folder.identity;
  if (isRoot) reader_.Identity(identity);  // no parent has seen it
  if (!walked_.insert(identity).second) {
    reader_.Close();
    platform::ShowWarning("Folder reached again, not walked twice: " + folder.path);
    return;
  }
  children_.clear();
  platform::DirectoryEntry entry;
  while (reader_.Next(entry)) {
    // Hidden covers "." and ".."; links to folders carry no directory bit.
    if ((entry.attributes & platform::kAttrDirectory) == 0 ||
        (entry.attributes & platform::kAttrHidden) != 0) {
      continue;
    }
    Folder child;
    if (!reader_.SubfolderStatus(child.identity, child.mayHaveSubfolders)) continue;  // gone
    child.path.assign(entry.name);
    children_.push_back(std::move(child));
  }
  reader_.Close();
  std::sort(children_.begin(), children_.end(),
            [](const Folder& a, const Folder& b) { return FolderNameLess(a.path, b.path); });
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    it->path = platform::JoinPath(folder.path, it->path);
    pending_.push_back(std::move(*it));
  }
}

int FolderStructureMap::Count() const { return static_cast<int>(starts_.size()); }

std::string_view FolderStructureMap::PathView(int index) const {
  const std::size_t start = starts_.at(static_cast<std::size_t>(index));
  const std::size_t end = static_cast<std::size_t>(index) + 1 < starts_.size()
                              ? starts_[static_cast<std::size_t>(index) + 1] - 1
                              : paths_.size() - 1;
  return std::string_view(paths_).substr(start, end - start);
}

std::string FolderStructureMap::PathName(int index) const { return std::string(PathView(index)); }

}  // namespace kvd
