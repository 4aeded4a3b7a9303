// A folder of one process alone, for the files of a verification or a
// restore (the fetched archive, its digest file): made new and owner-only
// in the current directory (the program folder), and removed with
// everything in it when the object goes, also on a throw. Named by the
// process and covered by its lock file, like the secret files
// (utils/secret_files.h), so that what a killed process left is told apart
// from a live one's and removed by the next run.
#pragma once

#include <string>

namespace kvd {

// The stems in use: a verification (kvd --verify, a run's verify=yes), a
// restore, a check's fetch.
inline constexpr char kVerifyScratchStem[] = "kvd-verify";
inline constexpr char kRestoreScratchStem[] = "kvd-restore";
inline constexpr char kCheckScratchStem[] = "kvd-check";

class ScratchFolder {
 public:
  // Makes "STEM-PID", or "STEM-PID-N" with the next free N from 2. Raises
  // Exception when no folder can be made.
  explicit ScratchFolder(const std::string& stem);
  ~ScratchFolder();  // removes the files in it, then the folder; never raises
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Folder() const { return folder_; }
  // A name inside it.
  std::string Path(const std::string& name) const;

 private:
  std::string folder_;
};

// Removes the files in folder, then the folder; never raises.
void RemoveFolderAndFiles(const std::string& folder);

}  // namespace kvd
