// The folders a run works in, beside the program: archive/ and log/.
#pragma once

#include <string>

namespace kvd {

// Creates "archive" and "log" below programFolder (which ends with the path
// separator) when they are missing; one level each, failures are silent.
// The archive folder is made, or narrowed, for its owner alone.
void CreateWorkFolders(const std::string& programFolder);

}  // namespace kvd
