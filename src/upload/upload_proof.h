// The proof that an upload arrived whole, shared by every way the archive
// goes to the server: after the store the server is asked how big the stored
// file is, and only the local archive's own size counts as arrived.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// How a store knew that the copy arrived whole. Retention, which removes
// older copies, runs only on a real proof: a server that merely said
// "stored" may hold a cut file under the final name.
enum class CopyProof {
  kSize,        // the server reported the stored size, equal to the local one
  kContent,     // the server's digest of the copy equals the local one
  kServerWord,  // the server confirmed the store but could not report a size
};

inline bool ProvesCopy(CopyProof proof) { return proof != CopyProof::kServerWord; }

// Why an upload whose stored file has the wrong size failed: "the server
// holds N of M bytes"; StoredSizeMismatch is the whole message, "Upload
// failed: " + that.
std::string StoredSizeReason(std::int64_t stored, std::int64_t local);
std::string StoredSizeMismatch(std::int64_t stored, std::int64_t local);

// Raises ToolStepError with StoredSizeMismatch unless stored == local.
void CheckStoredSize(std::int64_t stored, std::int64_t local);

// A server that cannot report the size (FTP 500, 502 or 504 to SIZE): the
// upload counts on the server's completion reply alone (CopyProof::
// kServerWord), and a warning says so. why is what the server answered,
// without any secret.
void WarnStoredSizeUnchecked(const std::string& why);

}  // namespace kvd
