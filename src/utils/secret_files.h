// Names of the files that hold a secret while a tool reads it (the FTP
// client's scripts, curl's configuration). Each process writes its own,
// "BASE-PID.txt" (or "BASE-PID-SLOT.txt") in the current directory, so a --check never deletes or
// rewrites a running backup's file, nor one run another's.
//
// A killed run or check leaves its files, password and all; the next run,
// verification, restore or check removes them, and only those whose owner
// no longer holds its lock file "kvd-PID.lock": a process makes and locks
// that file before its first secret file or private folder and holds it
// to its end. The lock, not the number, tells: numbers are reused, and a
// kvd that ran as a container's first process was number 1, which always
// runs.
#pragma once

#include <string>
#include <vector>

#include "platform/non_copyable.h"

namespace kvd {

// The bases in use: the upload's script, the session scripts (listing,
// removing, renaming), the check's script, the fetch's script, curl's
// configuration for FTPS and SFTP, and for S3.
inline constexpr char kFtpScriptBase[] = "commandlist";
inline constexpr char kFtpSessionScriptBase[] = "commandlist-session";
inline constexpr char kFtpCheckScriptBase[] = "commandlist-check";
inline constexpr char kFtpFetchScriptBase[] = "commandlist-fetch";
inline constexpr char kCurlConfigBase[] = "curlconfig";
inline constexpr char kS3ConfigBase[] = "s3config";

// "BASE-PID.txt" for this process; with a slot above 0, "BASE-PID-SLOT.txt",
// for files of one base that are in use at once (curl runs side by side).
std::string OwnSecretFileName(const std::string& base, int slot = 0);

// The secret file of one tool run: OwnSecretFileName(base, slot) with these
// lines, written as WriteSecretFile writes (utils/text_file.h), for as long
// as the object lives. Raises InOutError, and leaves nothing, when it cannot
// be written.
class SecretFile : platform::NonCopyable {
 public:
  SecretFile(const std::string& base, const std::vector<std::string>& lines, int slot = 0);
  ~SecretFile();
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// "kvd-PID.lock", the lock file of the process of that number.
std::string OwnerLockFileName(int pid);

// Makes and takes this process's lock file in the current directory, once;
// it is held until the process ends and removed at a normal end. The
// secret files and private folders call it before they are made. Raises
// Exception when the lock cannot be had (a process of the same number in
// another container, working in the same folder, holds it).
void HoldOwnerLock();

// Deletes, in the current directory, every secret file and private folder
// (utils/scratch_folder.h) whose owner does not hold its lock file, those
// lock files, and the names earlier versions used for all processes
// ("commandlist.txt", "curlconfig.txt", ...). Before this process holds
// its own lock, what bears its number is an earlier process's too.
// Failures are silent.
void RemoveLeftoverSecretFiles();

}  // namespace kvd
