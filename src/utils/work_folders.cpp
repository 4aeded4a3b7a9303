#include "utils/work_folders.h"

#include "platform/file_system.h"
#include "utils/errors.h"

namespace kvd {

void CreateWorkFolders(const std::string& programFolder) {
  // The archive holds the contents of files that may be private to their
  // owners, so no one else may enter its folder. A failure shows later,
  // when the list file cannot be written.
  platform::MakeOwnerOnlyDirectory(programFolder + "archive");
  // A failure shows later, when the log cannot be opened.
  const std::string log = programFolder + "log";
  if (!platform::DirectoryExists(log)) platform::MakeDirectory(log);
}

std::string ProgramFolderWriteProblem(const std::string& programFolder) {
  const platform::ErrorCode code = platform::WriteAccessIn(programFolder);
  if (code != platform::ErrorCode::kAccessDenied) return {};
  return "read-only (" + InOutError::MessageFor(code) + ")";
}

void RefuseReadOnlyProgramFolder(const std::string& programFolder) {
  const std::string problem = ProgramFolderWriteProblem(programFolder);
  if (problem.empty()) return;
  std::string shown = programFolder;
  if (shown.size() > 1 && shown.back() == platform::kPathDelim) shown.pop_back();
  throw Exception("the program folder " + shown + " is " + problem);
}

}  // namespace kvd
