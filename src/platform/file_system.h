// File-system services the program needs: its own path, the current
// directory, existence tests, single-level folder creation, deletion and a
// raw output file. Failures are returned as the portable (Windows) error
// codes so every caller reports the same numbers on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/non_copyable.h"

namespace kvd::platform {

// The separator between folder and name ("\\" on Windows, "/" on POSIX).
extern const char kPathDelim;
// What ends a line in the program's text files (CR LF on Windows, LF on POSIX).
extern const char* const kLineEnd;
// Whether the system takes "A" and "a" in a name for the same letter.
extern const bool kNamesIgnoreCase;

// Full path of the running program file; empty when the system cannot
// tell (on Linux, without /proc).
std::string ProgramPath();
bool ChangeCurrentDirectory(const std::string& path);
std::string CurrentDirectory();

bool FileExists(const std::string& path);       // anything but a directory
bool EntryExists(const std::string& path);      // anything at all, links followed
bool DirectoryExists(const std::string& path);
bool MakeDirectory(const std::string& path);  // one level, no parents
// Makes a folder (one level) that only its owner may enter, or narrows an
// existing one to that; false when there is no such folder afterwards.
bool MakeOwnerOnlyDirectory(const std::string& path);
// Makes a new folder (one level) that only its owner may enter; false
// when anything, a link included, is already at the path.
bool MakeNewOwnerOnlyDirectory(const std::string& path);
// A folder at path, not a link (or reparse point) to one.
bool RealDirectoryExists(const std::string& path);
// Why the folder at path is not one that only the running user can
// change, as words that follow its name ("belongs to user 65534, ..."); empty
// when it is: a folder reached without a link at its last name, owned by the
// running user and not writable by group or others, in folders none of which
// anyone but that user or the system's administrator may rename it from.
std::string PrivateFolderRefusal(const std::string& path);
// From now on what this process and the tools it starts make is not
// writable by group or others, whatever the permissions asked for.
void WithholdWriteFromGroupAndOthers();
bool RemoveFile(const std::string& path);
// Removes a folder that holds nothing.
bool RemoveEmptyFolder(const std::string& path);
// Moves the file at from to the path to, replacing what is there in one
// step: a reader opens either the old file or the new one, never a part.
ErrorCode RenameOver(const std::string& from, const std::string& to);

// Whether this process may make and remove entries in the folder: kNone,
// or the code that writing there would fail with (kAccessDenied for a
// folder that is read-only to it or on a read-only medium).
ErrorCode WriteAccessIn(const std::string& folder);

// The bytes this process may still write on the file system that holds
// the folder; nothing when the system cannot tell.
std::optional<std::uint64_t> FreeBytesIn(const std::string& folder);

// A lock file that a process holds for as long as it works with its files,
// so that another process can tell a live owner from what an ended one left
// (a process number proves nothing: it is reused, and every container's
// first process is 1). Only holding it counts, not the file being there;
// the lock goes with the process however it ends.
class FileLock : NonCopyable {
 public:
  FileLock() = default;
  ~FileLock();  // releases the lock; the file stays

  // Opens the file at path (made owner-only when it is not there, never
  // through a link) and takes its lock without waiting: kNone once held,
  // kSharingViolation while another holds it, else the code of the open.
  ErrorCode Take(const std::string& path);
  // Removes the file while its lock is held, so that nobody takes it in
  // between; false when there is nothing held or the path names another file by now.
  bool RemoveWhileHeld(const std::string& path);
  void Release();
  bool Held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

enum class OpenMode {
  kAppend,          // keep the content, write at its end
  kCreate,          // empty the file (or make it)
  kCreateOwnerOnly,  // as kCreate, readable and writable by the owner alone
  // A new file for the owner alone: anything already at the path, a link
  // included, is refused with kFileExists and never opened or followed.
  kCreateNewOwnerOnly,
  // A new file anyone may read (0644 on POSIX, the folder's protection on
  // Windows), for what holds no secret and other programs read; refused
  // like kCreateNewOwnerOnly when anything is at the path.
  kCreateNewShared
};

// A file open for writing that others may read but not write while it is
// open. The functions return kNone or a portable error code.
class OutputFile : NonCopyable {
 public:
  OutputFile() = default;
  ~OutputFile();

  ErrorCode Open(const std::string& path, OpenMode mode);
  // written, when given, is how many bytes reached the file, also when
  // the write failed part way.
  ErrorCode Write(const char* data, std::size_t size, std::size_t* written = nullptr);
  ErrorCode Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace kvd::platform

namespace kvd::platform {

// The folder a run backs up when the configuration names none.
std::string DefaultRootFolder();

}  // namespace kvd::platform
