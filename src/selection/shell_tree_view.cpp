/*
 * Turns a folder tree into a flat list of paths, each folder ahead of its subfolders. SetRoot must
 * come first: it drops the former map, enters the root and queues the root's subfolders.
 * FullExpand then pops folders off the pending_ stack, enters each and pushes its subfolders,
 * until the stack is empty. The text lies back to back in paths_, and starts_ holds the offset at
 * which each path begins.
 */
#include "selection/shell_tree_view.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/directory.h"

namespace kvd {
namespace {

unsigned char FoldCase(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

EFolderRootError::EFolderRootError(const std::string& rootText)
    : Exception("Error setting path: \"" + rootText + "\"") {}

bool FolderNameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names equal but for case still need a fixed order, so bytes decide: "Docs" comes before
  // "docs".
  return a < b;
}

void TShellTreeView::SetRoot(const std::string& root) {
  std::string rootText, path;
  // Resolved before anything is cleared, so a refused root leaves the former map as it was.
  if (!platform::ResolveFolderRoot(root, rootText, path)) throw EFolderRootError(rootText);
  paths_.clear();
  starts_.clear();
  pending_.clear();
  walked_.clear();
  Append(path);
  ListSubfolders(path);
}

void TShellTreeView::FullExpand() {
  while (!pending_.empty()) {
    std::string path = std::move(pending_.back());
    pending_.pop_back();
    Append(path);
    ListSubfolders(path);
  }
}

void TShellTreeView::Append(const std::string& path) {
  starts_.push_back(paths_.size());
  paths_.append(path);
  paths_.push_back('\0');
}

void TShellTreeView::ListSubfolders(const std::string& path) {
  platform::DirectoryReader reader;
  // A folder that cannot be listed keeps its entry; the listing of its
  // files fails the same way and warns about it.
  if (reader.Open(path) != 0) return;
  std::uint64_t device, inode;
  // The insertion is itself the test: a device and inode pair already in walked_ is refused. The
  // folder keeps its map entry, but its subfolders are not queued. Without an identity the folder
  // is listed unchecked.
  if (reader.Identity(device, inode) && !walked_.emplace(device, inode).second) {
    platform::ShowWarning("Folder reached again, not walked twice: " + path);
    return;
  }
  names_.clear();
  platform::DirectoryEntry entry;
  while (reader.Next(entry)) {
    // Hidden covers "." and ".."; links to folders report no directory bit.
    if ((entry.attributes & platform::kAttrDirectory) != 0 &&
        (entry.attributes & platform::kAttrHidden) == 0) {
      names_.emplace_back(entry.name);
    }
  }
  reader.Close();
  std::sort(names_.begin(), names_.end(),
            [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });
  // Pushed backwards so that the first name ends up on top: a, b, c go in as c, b, a, and a is
  // walked with all below it before b.
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
    pending_.push_back(platform::JoinPath(path, *it));
  }
}

int TShellTreeView::Count() const { return static_cast<int>(starts_.size()); }

std::string_view TShellTreeView::PathView(int index) const {
  // An index out of range throws here. For "/a" and "/a/b" the starts are 0 and 3: entry 0 ends at
  // 3 - 1 = 2, which leaves out its zero byte.
  const std::size_t start = starts_.at(static_cast<std::size_t>(index));
  const std::size_t end = static_cast<std::size_t>(index) + 1 < starts_.size()
                              ? starts_[static_cast<std::size_t>(index) + 1] - 1
                              : paths_.size() - 1;
  return std::string_view(paths_).substr(start, end - start);
}

std::string TShellTreeView::PathName(int index) const { return std::string(PathView(index)); }

}  // namespace kvd
