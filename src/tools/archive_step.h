// Packing the listed files: the archiver runs on the list file and the
// dated archive comes out, compressed and, when asked for, encrypted to
// public keys. Its size and MD5 are taken while it is written. Writes no
// log lines; the run puts its own around it.
#pragma once

#include <string>
#include <vector>

#include "digest/growing_file_digest.h"

namespace kvd {

inline constexpr char kGzipOption[] = "--gzip";

// How long the archive may go without growing before the step is stopped.
inline constexpr int kDefaultArchiveTimeoutSeconds = 600;

// What compresses the archive. auto: pigz when it is installed, else gzip.
enum class Compression { kAuto, kGzip, kPigz, kZstd };

struct ArchiveOptions {
  Compression compressor = Compression::kGzip;
  // An age recipients file that RecipientsFileRefusal accepted; empty: the
  // archive is not encrypted.
  std::string recipientsFile;
  // Why the step must not start (a setting that cannot work, judged when
  // the settings were read): raised as "Archiving failed: ..." before any
  // tool starts. Empty: none.
  std::string recipientsRefusal;
  std::string compressorRefusal;
  // The stall bound: seconds the archive may go without growing; 0: none.
  int stallSeconds = kDefaultArchiveTimeoutSeconds;
};

// "--create --file=ARCHIVE --gzip --files-from=LIST", unquoted: a blank in a
// name splits it into two arguments. compression replaces "--gzip"; ARCHIVE
// "-" is tar's standard output.
std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName,
                             const std::string& compression = kGzipOption);

// tar's compression option for the compressor: gzip is "--gzip"; pigz has
// tar compress through pigz on every core (the same gzip format, read by
// tar -xzf and gzip -t); auto is pigz when it is installed, else gzip; zstd
// has tar compress through zstd on every core at its default level 3 (read
// by tar --zstd and zstd -d). Raises ToolStepError "Archiving failed: ..."
// for pigz or zstd chosen but missing.
std::string CompressionOption(Compression compressor, unsigned cores);

// The compressor's name as a user writes it: auto, gzip, pigz or zstd.
const char* CompressionName(Compression compressor);

// Why the recipients file cannot be used for encrypting ("the recipients
// file F was not found", ... holds no public key, holds a secret key), or
// empty when it can: it is readable and holds at least one key line, and no
// secret key, whose place is never the machine being backed up.
std::string RecipientsFileRefusal(const std::string& recipientsFile);

// Why the outside tools this archive needs are not all there ("the
// encryption tool age was not found"), or empty; tar itself is judged when
// it starts.
std::string MissingArchiveTool(Compression compressor, bool encrypting);

// age's arguments for encrypting to the keys in the recipients file.
std::string EncryptionArguments(const std::string& recipientsFile);

// Encrypts the file plain into encrypted (made anew) to the keys in the
// recipients file, as the archive is. Raises ToolStepError "Archiving
// failed: ..." naming what, and leaves no encrypted file behind then.
void EncryptFile(const std::string& plain, const std::string& encrypted, const std::string& recipientsFile,
                 const std::string& what);

// The marker beside an archive while it is being written: a run killed
// outright (kill -9, the out-of-memory killer) cannot remove its cut
// archive, so the marker tells the next run which one it is.
inline constexpr char kUnfinishedSuffix[] = ".unfinished";

// Removes, from the archive folder (a path ending in the separator), each
// archive that has the marker beside it, with its marker, and returns
// their names. Call only while holding the run's lock: another run's
// archive in progress has a marker too.
std::vector<std::string> RemoveUnfinishedArchives(const std::string& archiveFolder);

// Deletes the old archive (silently), runs the archiver on the list file and
// returns the new archive's size and MD5. Both names are relative to the
// current directory. Without a recipients file tar writes the archive
// itself; with one, tar's output goes through age to kvd, which
// writes the archive (no unencrypted archive ever touches the disk) and
// deletes it again when the step fails; the archive tar writes itself is
// deleted the same way when the step fails or is stopped, so no cut
// archive is left under a valid name. Refusals come before any tool
// starts: the recipients file's, a missing compressor or age, then the
// compressor's. A tool that cannot start, a tar that ends with status 2 or more,
// an age that ends with any status but 0, or one ended by a signal raises
// ToolStepError "Archiving failed: ..."; tar's status 1 (files changed
// while they were read) is a warning. What the tools print on standard
// error is sorted (ArchiverMessages): each listed file that could not be
// read whole is a warning of its own. An archive that does not grow for
// options.stallSeconds (0: no bound) stops every tool of the step and raises
// ToolStepError "Archiving failed: the archive did not grow for N s".
// warnedFiles, when given, receives the files warned about, as the tool
// named them: they are not saved whole tonight.
FileFingerprint ArchiveFiles(const std::string& archiveName, const std::string& listFileName,
                             const ArchiveOptions& options = {}, std::vector<std::string>* warnedFiles = nullptr);

}  // namespace kvd
