// File-system services the program needs: its own path, the current
// directory, existence tests, single-level folder creation, deletion and a
// raw output file. Failures are returned as the portable (Windows) error
// codes so every caller reports the same numbers on every system.
#pragma once

#include <cstddef>
#include <cstdint>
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
