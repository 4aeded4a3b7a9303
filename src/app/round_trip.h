// The round trip: an archive on the server fetched back and checked against
// the digest recorded when it was made (kvd --verify, and a run's
// verify=yes), or restored into a folder (kvd --restore). Each works in a
// private folder of its own beside the program, removed when it ends, and
// writes no log block and sends no mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/settings.h"
#include "upload/remote_store.h"
#include "utils/scratch_folder.h"

namespace kvd {

// The settings as a run reads them, with the program's folder as the
// current directory. Raises Exception when there are none to read.
RunSettings SettingsBesideProgram(const std::string& programPath);

// The digest file of NAME (NAME.md5) on the server, fetched into folder (a
// private one, ending in the separator) and dropped again: its text, or
// nothing when the server has none. Raises DigestFileTooLarge for a file
// far larger than one (a problem of the digest, not of the fetch, so
// --force may pass it), and ToolStepError when it cannot be fetched.
class DigestFileTooLarge : public Exception {
 public:
  using Exception::Exception;
};
std::optional<std::string> FetchDigestFile(RemoteStore& store, const std::string& folder, const std::string& name);

// One archive's verdict.
struct ArchiveCheck {
  std::string name;
  std::int64_t size = 0;
  std::string digest;   // MD5 of what arrived, upper case
  std::string problem;  // empty: OK
  bool refusesRestore = false;  // a digest problem, which --force overrides
};

// "NAME: OK (SIZE bytes, md5 DIGEST)" or "NAME: PROBLEM: reason".
std::string ArchiveCheckText(const ArchiveCheck& check);

// Fetches NAME into scratch, its MD5 taken while it arrives, and judges it,
// the first that applies: not found; cannot be fetched; cut short (fewer
// bytes than the local archive localArchive, where it still exists); a
// digest file on the server too large to be one; none there; a digest that differs from the server's
// digest file or the local one (localArchive + ".md5"); and, where it can
// (not encrypted, or identityFile given), an archive that does not
// decompress or list to its end. The fetched file stays in scratch when
// keepFetched. Raises RunTerminated; every other failure is the verdict.
// The local archive counts only where its digest file is beside it: that
// one was proven (a run that failed since may have made it again).
// knownDigest (hex, when given) is what the run took of the archive it
// made: where the server holds no digest file, the copy is judged by it.
ArchiveCheck CheckStoredArchive(RemoteStore& store, const ScratchFolder& scratch, const std::string& name,
                                const std::string& localArchive, const std::string& identityFile,
                                bool readThrough, bool keepFetched, const std::string& knownDigest = "");

// Once the archive's copy is proven: NAME.md5 beside it in the archive
// folder and in the remote folder. What fails is a warning; the archive is
// safe without it. True when it reached the server.
bool StoreDigestFile(RemoteStore& store, const std::string& archiveName, const std::string& hexDigest);

// For kvd --check: fetches the digest file of the newest archive of this
// backup in the remote folder into a private folder and drops it again.
// Returns the name it fetched, empty when the folder holds no digest file
// of this backup. Raises ToolStepError when the fetch fails.
std::string TryFetch(RemoteStore& store, const std::string& backupName);

// What the commands were given; paths are absolute (made so before the
// program's folder became the current directory).
struct RoundTripRequest {
  std::string archive;   // a name in the remote folder; empty: every archive of this backup
  std::string folder;    // --to
  std::string identity;  // --identity, an age identity file
  bool force = false;
  bool json = false;     // --json: one JSON document on standard output
  std::string asOf;      // --as-of YYYY.MM.DD, for a restore without ARCHIVE
  std::string path;      // --path PATTERN; empty: every file
};

// kvd --verify [ARCHIVE] [--identity FILE] [--json]: one line per archive
// on standard output; without ARCHIVE also a PROBLEM line for every archive
// the newest index names that is missing or damaged. 0 when every line is
// OK, 1 otherwise.
int VerifyCommand(const std::string& programPath, const RoundTripRequest& request);

// kvd --restore [ARCHIVE] [--as-of YYYY.MM.DD] --to FOLDER [--path PATTERN]
// [--identity FILE] [--force]: without ARCHIVE the folder as it was on a
// night (app/restore_by_date.h). 0 after a whole restore, 1 with the
// problem on standard error.
int RestoreCommand(const std::string& programPath, const RoundTripRequest& request);

}  // namespace kvd
