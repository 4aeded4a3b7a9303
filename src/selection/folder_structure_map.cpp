/*
 * Walks the tree below a root and keeps the folder paths in one string, with the offset where each
 * starts. SetRoot enters the root and reads its first level; FullExpand then works through the
 * stack of pending folders, where Expand puts the subfolders it finds. Each folder is followed by
 * its whole subtree, with siblings in name order. Exclusions and the folder to leave out act while
 * subfolders are read, so they must be set before SetRoot.
 */
#include "selection/folder_structure_map.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "utils/terminate_request.h"
#include "utils/text_utils.h"

namespace kvd {

FolderRootError::FolderRootError(const std::string& rootText)
    : Exception("Error setting path: \"" + rootText + "\"") {}

FolderReadError::FolderReadError(const std::string& rootText, platform::ErrorCode code)
    : Exception("Cannot read the backup folder \"" + rootText + "\": " + InOutError::MessageFor(code)) {}

// Ignores ASCII case first, then puts the shorter name first, so "ab" precedes "abc". The last
// comparison is by bytes and gives "Foo" and "foo" a fixed order, whatever order the system lists
// them in.
bool FolderNameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
    const unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Keeps the identity, not the path, so the folder is recognised under another path too. When the
// identity cannot be read, leftOut_ stays as it was.
void FolderStructureMap::LeaveOut(const std::string& folder) {
  platform::FolderIdentity identity;
  if (platform::FolderIdentityOf(folder, identity)) leftOut_ = identity;
}

bool FolderStructureMap::LeftOut(const std::string& path, const platform::FolderInfo& info) const {
  if (info.systemView) {
    platform::ShowWarning("Folder left out, it shows the running system, not stored files: " + path);
    return true;
  }
  if (leftOut_ && info.identity == *leftOut_) {
    // Else every backup would hold the ones before it.
    platform::ShowWarning("Folder left out, it holds this program's archives: " + path);
    return true;
  }
  return false;
}

void FolderStructureMap::SetRoot(const std::string& root) {
  std::string rootText, path;
  if (!platform::ResolveFolderRoot(root, rootText, path)) throw FolderRootError(rootText);
  // walked_ must go as well, or a second SetRoot on the same folder would take it for one reached
  // again.
  paths_.clear();
  starts_.clear();
  pending_.clear();
  walked_.clear();
  Folder top;
  top.path = std::move(path);
  // A root that names a file is an entry of its own with nothing below.
  if (const auto code = reader_.Open(top.path); platform::Failed(code)) {
    if (platform::DirectoryExists(top.path)) throw FolderReadError(rootText, code);
    Append(top.path);
    return;
  }
  const bool known = reader_.OpenFolderStatus(top.info);
  reader_.Close();
  // The map is then empty and Count gives 0.
  if (known && LeftOut(top.path, top.info)) return;
  Append(top.path);
  if (!known) return;
  if (const auto code = Expand(top); platform::Failed(code)) throw FolderReadError(rootText, code);
}

void FolderStructureMap::FullExpand() {
  while (!pending_.empty()) {
    Folder folder = std::move(pending_.back());
    pending_.pop_back();
    // A slow or hung file system must not hold a stop request.
    StopIfTerminating();
    // Entered when taken from the stack, not when found: a root with a and b, and c inside a,
    // gives root, a, c, b.
    Append(folder.path);
    if (!folder.info.mayHaveSubfolders) continue;
    if (const auto code = Expand(folder); platform::Failed(code)) {
      platform::ShowWarning("Folder not read to its end, its subfolders may be left out: " + folder.path +
                            " (" + InOutError::MessageFor(code) + ")");
    }
  }
}

// With "/d" and "/d/a" the offsets are 0 and 3, as the closing NUL counts too.
void FolderStructureMap::Append(const std::string& path) {
  starts_.push_back(paths_.size());
  paths_.append(path);
  paths_.push_back('\0');
}

platform::ErrorCode FolderStructureMap::Expand(const Folder& folder) {
  // A folder that cannot be opened keeps its entry; the listing of its
  // files fails the same way and warns about it.
  if (platform::Failed(reader_.Open(folder.path))) return platform::ErrorCode::kNone;
  // Guards against endless walks where a folder turns up inside itself. The entry made before this
  // call stays; only the subfolders are not read again.
  if (!walked_.insert(folder.info.identity).second) {
    reader_.Close();
    platform::ShowWarning("Folder reached again, not walked twice: " + folder.path);
    return platform::ErrorCode::kNone;
  }
  children_.clear();
  platform::DirectoryEntry entry;
  while (reader_.Next(entry)) {
    // "." and ".." are no subfolders (Windows does not mark them hidden);
    // links to folders carry no directory bit.
    if ((entry.attributes & platform::kAttrDirectory) == 0 ||
        (entry.attributes & platform::kAttrHidden) != 0 || entry.name == "." || entry.name == "..") {
      continue;
    }
    Folder child;
    if (!reader_.SubfolderStatus(child.info)) continue;  // gone
    // Only the bare name for now, as the sort compares names; the full path is joined after it.
    child.path.assign(entry.name);
    children_.push_back(std::move(child));
  }
  // The subfolders read before an error are walked all the same.
  const platform::ErrorCode readError = reader_.ReadError();
  reader_.Close();
  std::sort(children_.begin(), children_.end(),
            [](const Folder& a, const Folder& b) { return FolderNameLess(a.path, b.path); });
  std::size_t kept = 0;
  for (Folder& child : children_) {
    child.path = platform::JoinPath(folder.path, child.path);
    // Tested before LeftOut, so an excluded folder gives no warning. RelativePath needs the root
    // as entry 0, which SetRoot appends before it calls Expand.
    if (!exclusions_.Empty() && exclusions_.ExcludesFolder(RelativePath(child.path))) continue;
    if (LeftOut(child.path, child.info)) continue;
    // Moving a folder onto itself could lose its path.
    if (&children_[kept] != &child) children_[kept] = std::move(child);
    ++kept;
  }
  // Pushed last to first, because FullExpand takes from the back: a is walked before b.
  for (std::size_t i = kept; i-- > 0;) pending_.push_back(std::move(children_[i]));
  return readError;
}

// Expects a path at or below the root and does not compare the two. Root "/data" turns "/data/x/y"
// into "x/y"; a root that already ends in the delimiter, such as "/", skips no extra character.
// The root itself gives an empty string.
std::string FolderStructureMap::RelativePath(std::string_view path) const {
  if (starts_.empty()) return {};
  const std::string_view root = PathView(0);
  std::size_t skip = root.size();
  if (path.size() > skip && !root.empty() && root.back() != platform::kPathDelim) ++skip;
  std::string relative(path.substr(std::min(skip, path.size())));
  if (platform::kPathDelim != '/') std::replace(relative.begin(), relative.end(), platform::kPathDelim, '/');
  return relative;
}

int FolderStructureMap::Count() const { return static_cast<int>(starts_.size()); }

std::string_view FolderStructureMap::PathView(int index) const {
  const std::size_t start = starts_.at(static_cast<std::size_t>(index));
  // Ends one before the next start, or before the end of paths_, to drop the NUL. The view holds
  // only until paths_ changes.
  const std::size_t end = static_cast<std::size_t>(index) + 1 < starts_.size()
                              ? starts_[static_cast<std::size_t>(index) + 1] - 1
                              : paths_.size() - 1;
  return std::string_view(paths_).substr(start, end - start);
}

std::string FolderStructureMap::PathName(int index) const { return std::string(PathView(index)); }

}  // namespace kvd
