// The folder listing on Linux: getdents64 into one reused buffer, and the
// link-count shortcut that file systems with Unix link counts allow.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// File systems whose folder link count is 2 + the number of subfolders, so
// a count of 2 proves a folder holds none. Others (btrfs, NFS, FUSE ...)
// may report anything and are always read.
bool LinkCountCountsSubfolders(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

}  // namespace

struct DirectoryReader::Impl {
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(kListingBufferSize);
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
  const char* name = nullptr;
  // Set when Next() already had to ask for the entry's status.
  bool haveStatus = false;
  struct stat status {};
  // Per device: does the link count of its folders count their subfolders?
  std::vector<std::pair<dev_t, bool>> deviceKinds;

  bool CountsSubfolders(dev_t device, const char* child) {
    for (const auto& [dev, counts] : deviceKinds) {
      if (dev == device) return counts;
    }
    bool counts = false;
    int cfd = openat(fd, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (cfd >= 0) {
      struct statfs fs;
      struct stat st;
      // Only trust the answer when it is about the device asked for.
      if (fstatfs(cfd, &fs) == 0 && fstat(cfd, &st) == 0 && st.st_dev == device) {
        counts = LinkCountCountsSubfolders(fs.f_type);
        deviceKinds.emplace_back(device, counts);
      }
      close(cfd);
    }
    return counts;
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
  impl_->name = nullptr;
  impl_->haveStatus = false;
  return ErrorCode::kNone;
}

bool DirectoryReader::IsOpen() const { return impl_->fd >= 0; }

void DirectoryReader::Close() {
  if (impl_->fd >= 0) close(impl_->fd);
  impl_->fd = -1;
  impl_->name = nullptr;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
  Impl& d = *impl_;
  if (d.fd < 0) return false;
  d.haveStatus = false;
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
        if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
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

bool DirectoryReader::Status(std::int64_t& lastWriteUnix, int& attributes) {
  Impl& d = *impl_;
  if (d.name == nullptr) return false;
  if (!d.haveStatus) {
    if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    d.haveStatus = true;
  }
  lastWriteUnix = static_cast<std::int64_t>(d.status.st_mtim.tv_sec);
  attributes = AttributesOfMode(d.status.st_mode) | HiddenBit(d.name);
  return true;
}

bool DirectoryReader::SubfolderStatus(FolderIdentity& identity, bool& mayHaveSubfolders) {
  Impl& d = *impl_;
  if (d.name == nullptr) return false;
  if (!d.haveStatus) {
    if (fstatat(d.fd, d.name, &d.status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    d.haveStatus = true;
  }
  if (!S_ISDIR(d.status.st_mode)) return false;
  identity.device = static_cast<std::uint64_t>(d.status.st_dev);
  identity.inode = static_cast<std::uint64_t>(d.status.st_ino);
  mayHaveSubfolders = d.status.st_nlink != 2 || !d.CountsSubfolders(d.status.st_dev, d.name);
  return true;
}

bool DirectoryReader::Identity(FolderIdentity& identity) const {
  struct stat st;
  if (impl_->fd < 0 || fstat(impl_->fd, &st) != 0) return false;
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

std::string JoinPath(const std::string& parent, std::string_view name) {
  std::string result(parent);
  if (result.empty() || result.back() != '/') result.push_back('/');
  result.append(name);
  return result;
}

}  // namespace kvd::platform
