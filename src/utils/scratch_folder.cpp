#include "utils/scratch_folder.h"

#include <vector>

#include "platform/directory.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "utils/errors.h"
#include "utils/secret_files.h"

namespace kvd {

ScratchFolder::ScratchFolder(const std::string& stem) {
  // The lock first: a folder bearing our number without it is a leftover.
  HoldOwnerLock();
  // Made new, never an existing one: what another process left or planted
  // at a name is not ours to write into.
  const std::string own = stem + "-" + std::to_string(platform::CurrentProcessId());
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? own : own + "-" + std::to_string(n);
    if (platform::MakeNewOwnerOnlyDirectory(name)) {
      folder_ = name;
      return;
    }
  }
  throw Exception("Cannot make a private folder " + own + " in the program's folder");
}

ScratchFolder::~ScratchFolder() { RemoveFolderAndFiles(folder_); }

void RemoveFolderAndFiles(const std::string& folder) {
  std::vector<std::string> names;
  {
    platform::DirectoryReader reader;
    if (!platform::Failed(reader.Open(folder))) {
      platform::DirectoryEntry entry;
      while (reader.Next(entry)) {
        if (!(entry.attributes & platform::kAttrDirectory)) names.emplace_back(entry.name);
      }
    }
  }
  for (const std::string& name : names) platform::RemoveFile(platform::JoinPath(folder, name));
  platform::RemoveEmptyFolder(folder);
}

std::string ScratchFolder::Path(const std::string& name) const { return platform::JoinPath(folder_, name); }

}  // namespace kvd
