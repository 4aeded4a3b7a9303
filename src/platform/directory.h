// Reading one folder at a time: the entry names in the order the system
// returns them, each with its attribute word, and the last-write time of an
// entry asked relative to the open folder. Built for walking whole disks:
// one reader reuses its buffers from folder to folder, and an entry costs at
// most one status call, made only when the listing alone cannot tell.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/non_copyable.h"
#include <string_view>

namespace kvd::platform {

// Attribute bits of a directory entry (the Windows values). On POSIX a name
// starting with "." is hidden, and fifos, sockets and devices are system
// entries. Read-only and archive are not reported there: they never keep an
// entry out of a listing.
inline constexpr int kAttrReadOnly = 1;
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;
inline constexpr int kAttrVolumeLabel = 8;
inline constexpr int kAttrDirectory = 16;
inline constexpr int kAttrArchive = 32;

// Tells a folder reached twice (a bind mount onto an ancestor).
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FolderIdentity&, const FolderIdentity&) = default;
};

// What the walk needs to know of a folder before it reads it.
struct FolderInfo {
  FolderIdentity identity;
  // False only where the file system's link count proves the folder holds
  // no subfolders, so it need not be read.
  bool mayHaveSubfolders = true;
  // The folder shows the running system (processes, kernel objects,
  // devices) rather than stored files: proc, sysfs, devtmpfs and their kin
  // on Linux. Such folders hold nothing to back up, and reading their
  // files may block or never end.
  bool systemView = false;
};

struct DirectoryEntry {
  std::string_view name;  // valid until the next Next() or Close()
  int attributes = 0;
};

class DirectoryReader : NonCopyable {
 public:
  DirectoryReader();
  ~DirectoryReader();

  // Opens a folder for listing (a link as the folder itself is followed).
  // Returns kNone or the portable error code; "." and ".." are listed like any
  // other entry, so callers filter them by their directory attribute.
  ErrorCode Open(const std::string& path);
  // The next entry; false at the end of the folder or on a read error.
  bool Next(DirectoryEntry& entry);
  // Once Next() gave false: kNone when the folder was read to its end,
  // else why the read stopped early (the entries given stay valid).
  ErrorCode ReadError() const;
  // Last-write time, in seconds since 1970-01-01 UTC, and fresh attributes
  // of the entry Next() gave last; a link reports its own. kFileNotFound
  // when the entry vanished since it was listed, else why its status
  // cannot be read. size, when asked, is a file's length in bytes (0 for
  // a link: an archiver stores the link, not what it names).
  ErrorCode Status(std::int64_t& lastWriteUnix, int& attributes, std::uint64_t* size = nullptr);
  // For the walk, about the subfolder entry Next() gave last. One status
  // call relative to the open folder (and one more per file system met);
  // false when the entry vanished or is no folder any more.
  bool SubfolderStatus(FolderInfo& info);
  // The same about the open folder itself.
  bool OpenFolderStatus(FolderInfo& info);
  void Close();
  bool IsOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Resolves a folder-tree root text: an existing absolute path (links
// followed). On success `path` is the root's path as the map shows it (no
// trailing separator except for the file-system root). `rootText` is the
// text the user sees in the failure message.
bool ResolveFolderRoot(const std::string& text, std::string& rootText, std::string& path);

// Identity of the folder at path (links followed); false when there is none.
bool FolderIdentityOf(const std::string& path, FolderIdentity& identity);

// The path of a child of folder `parent`.
std::string JoinPath(const std::string& parent, std::string_view name);

}  // namespace kvd::platform
