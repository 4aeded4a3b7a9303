// Packing the listed files: the archiver runs on the list file and writes
// the dated archive. Writes no log lines; the run puts its own around it.
#pragma once

#include <string>

namespace kvd {

inline constexpr char kGzipOption[] = "--gzip";

// "--create --file=ARCHIVE --gzip --files-from=LIST", unquoted: a blank in a
// name splits it into two arguments. compression replaces "--gzip".
std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName,
                             const std::string& compression = kGzipOption);

// tar's compression option for the configured compressor: "gzip" is
// "--gzip"; "pigz" has tar compress through pigz on every core (the same
// gzip format, read by tar -xzf and gzip -t); "auto" (or empty) is pigz
// when it is installed, else gzip. Raises ToolStepError "Archiving failed:
// ..." for pigz chosen but missing, and for any other name.
std::string CompressionOption(const std::string& compressor, unsigned cores);

// Deletes the old archive (silently) and runs "tar.exe" on the list file.
// Both names are relative to the current directory. An archiver that cannot
// start, ends with status 2 or more, or is ended by a signal raises
// ToolStepError "Archiving failed: ..."; status 1 (files changed while they
// were read) is a warning.
void ArchiveFiles(const std::string& archiveName, const std::string& listFileName,
                  const std::string& compressor = "gzip");

}  // namespace kvd
