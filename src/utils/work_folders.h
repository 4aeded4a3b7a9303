// The folders a run works in, beside the program: archive/ and log/.
#pragma once

#include <string>

namespace kvd {

// Creates "archive" and "log" below programFolder (which ends with the path
// separator) when they are missing; one level each, failures are silent.
// The archive folder is made, or narrowed, for its owner alone.
void CreateWorkFolders(const std::string& programFolder);

// Why kvd may not write in its folder, where the log, the archives, the
// lock file and the secret files go: "read-only (File access denied)";
// empty when it may. The code of the first file that fails would only say
// "Invalid filename" or "File access denied".
std::string ProgramFolderWriteProblem(const std::string& programFolder);

// Raises Exception "the program folder FOLDER is read-only (...)" when
// there is such a problem.
void RefuseReadOnlyProgramFolder(const std::string& programFolder);

}  // namespace kvd
