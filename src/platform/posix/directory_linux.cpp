// The folder listing on Linux: getdents64 into one reused buffer, and the
// link-count shortcut that file systems with Unix link counts allow.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "platform/posix/errors_posix.h"

namespace kvd::platform {
namespace {

// Big enough that a folder of a few thousand entries is one system call.
constexpr std::size_t kListingBufferSize = 64 * 1024;

int AttributesOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  if (S_ISREG(mode) || S_ISLNK(mode)) return 0;
  return kAttrSystem;  // fifo, socket, device
}

int HiddenBit(const char* name) { return name[0] == '.' ? kAttrHidden : 0; }

constexpr unsigned long kTmpfsMagic = 0x01021994;

// File systems whose folder link count is 2 + the number of subfolders, so
// a count of 2 proves a folder holds none. Others (btrfs, NFS, FUSE ...)
// may report anything and are always read.
bool LinkCountCountsSubfolders(unsigned long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case kTmpfsMagic:
      return true;
    default:
      return false;
  }
}

// File systems that show the running system rather than stored files.
bool IsSystemViewType(unsigned long type) {
  switch (type) {
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
    case 0x1CD1:      // devpts
    case 0x27E0EB:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x6165676C:  // pstore
    case 0xCAFE4A11:  // bpf
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0x958458F6:  // hugetlbfs
      return true;
    default:
      return false;
  }
}

// devtmpfs reports the tmpfs magic; only the mount table tells it apart.
bool IsDevtmpfs(dev_t device) {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string table;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    table.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE ..."
  const std::string wanted = " " + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + " ";
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + start, end - start);
    start = end + 1;
    const std::size_t firstBlank = line.find(' ');
    if (firstBlank == std::string_view::npos) continue;
    const std::size_t field = line.find(' ', firstBlank + 1);  // before MAJOR:MINOR
    if (field == std::string_view::npos || line.compare(field, wanted.size(), wanted) != 0) continue;
    const std::size_t dash = line.find(" - ");
    if (dash != std::string_view::npos && line.substr(dash + 3).starts_with("devtmpfs ")) return true;
  }
  return false;
}

struct DeviceKind {
  dev_t device;
  bool countsSubfolders;
  bool systemView;
};

}  // namespace

struct DirectoryReader::Impl {
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(kListingBufferSize);
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
  int readError = 0;  // why the listing stopped before its end
  const char* name = nullptr;
  // Set when Next() already had to ask for the entry's status.
  bool haveStatus = false;
  int statusError = 0;  // why Next() could not, if it tried
  struct stat status {};
  // What each device met so far is; most lookups are for the last one.
  std::vector<DeviceKind> deviceKinds;
  std::size_t lastKind = 0;

  // The kind of the device of folder `child` of the open folder (nullptr:
  // the open folder itself). A folder that cannot be asked counts as an
  // ordinary one whose link count says nothing.
  DeviceKind KindOf(dev_t device, const char* child) {
    if (lastKind < deviceKinds.size() && deviceKinds[lastKind].device == device) {
      return deviceKinds[lastKind];
    }
    for (std::size_t i = 0; i < deviceKinds.size(); ++i) {
      if (deviceKinds[i].device == device) {
        lastKind = i;
        return deviceKinds[i];
      }
    }
    DeviceKind kind{device, false, false};
    int cfd = child == nullptr ? fd
                               : openat(fd, child, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (cfd >= 0) {
      struct statfs fs;
      struct stat st;
      // Only trust the answer when it is about the device asked for.
      if (fstatfs(cfd, &fs) == 0 && fstat(cfd, &st) == 0 && st.st_dev == device) {
        const auto type = static_cast<unsigned long>(fs.f_type);
        kind.countsSubfolders = LinkCountCountsSubfolders(type);
        kind.systemView = IsSystemViewType(type) || (type == kTmpfsMagic && IsDevtmpfs(device));
        if (kind.systemView) kind.countsSubfolders = false;
        lastKind = deviceKinds.size();
        deviceKinds.push_back(kind);
      }
      if (child != nullptr) close(cfd);
    }
    return kind;
  }

  bool Fill() {
    if (atEnd) return false;
    for (;;) {
      ssize_t n;
#if defined(__linux__)
      n = getdents64(fd, buffer.data(), buffer.size());
#else
#error "the listing needs getdents64; add a readdir path for this system"
#endif
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A network or failing disk can end a listing half-way (EIO,
        // ESTALE); that is no end of the folder.
        if (n < 0) readError = errno;
        atEnd = true;
        return false;
      }
      pos = 0;
      len = static_cast<std::size_t>(n);
      return true;
    }
  }
};

DirectoryReader::DirectoryReader() : impl_(std::make_unique<Impl>()) {}

DirectoryReader::~DirectoryReader() { Close(); }

ErrorCode DirectoryReader::Open(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix::FileErrorCode(errno);
  impl_->fd = fd;
  impl_->pos = impl_->len = 0;
  impl_->atEnd = false;
  impl_->readError = 0;
  impl_->name = nullptr;
  impl_->haveStatus = false;
  return ErrorCode::kNone;
}

bool DirectoryReader::IsOpen() const { return impl_->fd >= 0; }

ErrorCode DirectoryReader::ReadError() const {
  return impl_->readError == 0 ? ErrorCode::kNone : posix::FileErrorCode(impl_->readError);
}

void DirectoryReader::Close() {
  if (impl_->fd >= 0) close(impl_->fd);
  impl_->fd = -1;
  impl_->name = nullptr;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
  Impl& d = *impl_;
  if (d.fd < 0) return false;
  d.haveStatus = false;
  d.statusError = 0;
  while (d.pos < d.len || d.Fill()) {
    const auto* raw = reinterpret_cast<const dirent64*>(d.buffer.data() + d.pos);
    d.pos += raw->d_reclen;
    if (raw->d_ino == 0) continue;  // a deleted slot some file systems report
    d.name = raw->d_name;
    int attributes;
    switch (raw->d_type) {
      case DT_DIR: attributes = kAttrDirectory; break;
      case DT_REG:
      case DT_LNK: attributes = 0; break;
      case DT_UNKNOWN:
        // The file system does not say; this status call serves Status() too.
        if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // gone
          // Listed as a file, so that Status() reports why it is left out.
          d.statusError = errno;
          attributes = 0;
          break;
        }
        d.haveStatus = true;
        attributes = AttributesOfMode(d.status.st_mode);
        break;
      default: attributes = kAttrSystem; break;
    }
    entry.name = std::string_view(d.name, std::strlen(d.name));
    entry.attributes = attributes | HiddenBit(d.name);
    return true;
  }
  d.name = nullptr;
  return false;
}

ErrorCode DirectoryReader::Status(std::int64_t& lastWriteUnix, int& attributes, std::uint64_t* size) {
  Impl& d = *impl_;
  if (d.name == nullptr) return ErrorCode::kFileNotFound;
  if (d.statusError != 0) return posix::FileErrorCode(d.statusError);
  if (!d.haveStatus) {
    if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) {
      return posix::FileErrorCode(errno);  // ENOENT: vanished
    }
    d.haveStatus = true;
  }
  lastWriteUnix = static_cast<std::int64_t>(d.status.st_mtim.tv_sec);
  attributes = AttributesOfMode(d.status.st_mode) | HiddenBit(d.name);
  if (size != nullptr) {
    *size = S_ISREG(d.status.st_mode) ? static_cast<std::uint64_t>(d.status.st_size) : 0;
  }
  return ErrorCode::kNone;
}

bool DirectoryReader::SubfolderStatus(FolderInfo& info) {
  Impl& d = *impl_;
  if (d.name == nullptr) return false;
  if (!d.haveStatus) {
    if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    d.haveStatus = true;
  }
  if (!S_ISDIR(d.status.st_mode)) return false;
  info.identity.device = static_cast<std::uint64_t>(d.status.st_dev);
  info.identity.inode = static_cast<std::uint64_t>(d.status.st_ino);
  const DeviceKind kind = d.KindOf(d.status.st_dev, d.name);
  info.systemView = kind.systemView;
  info.mayHaveSubfolders = d.status.st_nlink != 2 || !kind.countsSubfolders;
  return true;
}

bool DirectoryReader::OpenFolderStatus(FolderInfo& info) {
  struct stat st;
  if (impl_->fd < 0 || fstat(impl_->fd, &st) != 0) return false;
  info.identity.device = static_cast<std::uint64_t>(st.st_dev);
  info.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  info.systemView = impl_->KindOf(st.st_dev, nullptr).systemView;
  info.mayHaveSubfolders = true;
  return true;
}

bool FolderIdentityOf(const std::string& path, FolderIdentity& identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool ResolveFolderRoot(const std::string& text, std::string& rootText, std::string& path) {
  // Only absolute paths: a scheduled run has no meaningful current folder.
  rootText = text;
  if (text.empty() || text.front() != '/') return false;
  struct stat st;
  if (stat(text.c_str(), &st) != 0) return false;
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  path.assign(text, 0, end);
  return true;
}

}  // namespace kvd::platform
