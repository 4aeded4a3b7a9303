// Preloaded into kvd by the e2e tests to make a file system misbehave
// without privileges or FUSE. Each fault is switched on by a variable and
// applies to kvd itself only (its tools inherit the variables):
//   KVD_SHIM_CUT_DIR=NAME    a listing of a folder named NAME gives its first
//                            few entries, then fails with EIO
//   KVD_SHIM_SLOW_DIR=TEXT   each listing call on a folder whose path holds
//                            TEXT first sleeps KVD_SHIM_DELAY_MS
//   KVD_SHIM_SLOW_READ=END   each read of a file whose path ends in END first
//                            sleeps KVD_SHIM_DELAY_MS
//   KVD_SHIM_HANG_RESOLVER=1 a name look-up never returns, as behind a DNS
//                            server that never answers; with
//   KVD_SHIM_HANG_MARK=FILE  FILE is written as the hang begins, so that a
//                            test knows kvd is in it
//   KVD_SHIM_TORN_WRITE=END  the KVD_SHIM_TORN_AT'th write to a file whose
//                            path ends in END takes half its bytes and the
//                            next one fails with ENOSPC, as a disk that
//                            fills in the middle of a write
// and one for the archiver (tar, started by kvd):
//   KVD_SHIM_TAR_EIO=END     tar's reads of a file whose path ends in END
//                            fail with EIO, as on a failing disk
//   KVD_SHIM_TAR_DENY=END    tar may not open a file whose path ends in END
//                            (EACCES), as for a backup account without rights
//   KVD_SHIM_TAR_CUT=END     tar's reads of a file whose path ends in END end
//                            after its first half, as of a file cut while it
//                            is copied in (tar pads it and warns)
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <string>

namespace {

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool InKvd() {
  return std::strcmp(program_invocation_short_name, "kvd") == 0;
}

bool InTar() {
  return std::strcmp(program_invocation_short_name, "tar") == 0;
}

std::string PathOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

void Delay() {
  const char* ms = Setting("KVD_SHIM_DELAY_MS");
  if (ms != nullptr) usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("getdents64");
  static const bool inKvd = InKvd();
  if (inKvd) {
    const std::string path = PathOf(fd);
    if (const char* slow = Setting("KVD_SHIM_SLOW_DIR"); slow && path.find(slow) != std::string::npos) Delay();
    if (const char* cut = Setting("KVD_SHIM_CUT_DIR");
        cut && path.size() > std::strlen(cut) && path.ends_with(std::string("/") + cut)) {
      // The first call of a listing starts at offset 0: a few entries; any
      // later call is the failing disk.
      if (lseek(fd, 0, SEEK_CUR) != 0) {
        errno = EIO;
        return -1;
      }
      return real(fd, buffer, size < 160 ? size : 160);
    }
  }
  return real(fd, buffer, size);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  static const bool inKvd = InKvd();
  static const char* slow = Setting("KVD_SHIM_SLOW_READ");
  static const char* failing = InTar() ? Setting("KVD_SHIM_TAR_EIO") : nullptr;
  static const char* cut = InTar() ? Setting("KVD_SHIM_TAR_CUT") : nullptr;
  if (inKvd && slow != nullptr && PathOf(fd).ends_with(slow)) Delay();
  if (failing != nullptr && PathOf(fd).ends_with(failing)) {
    errno = EIO;
    return -1;
  }
  if (cut != nullptr && PathOf(fd).ends_with(cut)) {
    // What the writer had put there when tar came to it.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t whole = lseek(fd, 0, SEEK_END);
    lseek(fd, at, SEEK_SET);
    if (at >= whole / 2) return 0;
    size = std::min<size_t>(size, static_cast<size_t>(whole / 2 - at));
  }
  return real(fd, buffer, size);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  static const char* denied = InTar() ? Setting("KVD_SHIM_TAR_DENY") : nullptr;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (denied != nullptr && std::string_view(path).ends_with(denied)) {
    errno = EACCES;
    return -1;
  }
  return real(dirfd, path, flags, mode);
}

// What a fortified build (Debian's tar) calls for an openat without O_CREAT.
extern "C" int __openat_2(int dirfd, const char* path, int flags) {
  static const auto real = Real<int (*)(int, const char*, int)>("__openat_2");
  static const char* denied = InTar() ? Setting("KVD_SHIM_TAR_DENY") : nullptr;
  if (denied != nullptr && std::string_view(path).ends_with(denied)) {
    errno = EACCES;
    return -1;
  }
  return real(dirfd, path, flags);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  static const char* torn = InKvd() ? Setting("KVD_SHIM_TORN_WRITE") : nullptr;
  static int writes = 0;
  if (torn != nullptr && PathOf(fd).ends_with(torn)) {
    const char* at = Setting("KVD_SHIM_TORN_AT");
    const int tornAt = at != nullptr ? std::atoi(at) : 1;
    ++writes;
    if (writes == tornAt && size > 1) return real(fd, buffer, size / 2);
    if (writes == tornAt + 1) {
      errno = ENOSPC;
      return -1;
    }
  }
  return real(fd, buffer, size);
}

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
  static const auto real =
      Real<int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**)>("getaddrinfo");
  if (InKvd() && Setting("KVD_SHIM_HANG_RESOLVER") != nullptr) {
    if (const char* mark = Setting("KVD_SHIM_HANG_MARK")) {
      const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!write(fd, "hanging\n", 8);
        close(fd);
      }
    }
    for (;;) pause();
  }
  return real(node, service, hints, result);
}
