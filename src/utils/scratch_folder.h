// A folder of one process alone, for the files of a verification or a
// restore (the fetched archive, its digest file, a client's script): made
// new and owner-only in the current directory (the program folder), and
// removed with everything in it when the object goes, also on a throw.
#pragma once

#include <string>

namespace kvd {

class ScratchFolder {
 public:
  // Makes "STEM.1", or the next free number. Raises Exception when no
  // folder can be made.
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

}  // namespace kvd
