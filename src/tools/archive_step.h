// Packing the listed files: the archiver runs on the list file and writes
// the dated archive. Writes no log lines; the run puts its own around it.
#pragma once

#include <string>

namespace kvd {

// "--create --file=ARCHIVE --gzip --files-from=LIST", unquoted: a blank in a
// name splits it into two arguments.
std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName);

// Deletes the old archive (silently) and runs "tar.exe" on the list file.
// Both names are relative to the current directory. An archiver that cannot
// start, ends with status 2 or more, or is ended by a signal raises
// ToolStepError "Archiving failed: ..."; status 1 (files changed while they
// were read) is a warning.
void ArchiveFiles(const std::string& archiveName, const std::string& listFileName);

}  // namespace kvd
