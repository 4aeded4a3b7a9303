// The proof that an upload arrived whole, shared by every way the archive
// goes to the server: after the store the server is asked how big the stored
// file is, and only the local archive's own size counts as arrived.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// Why an upload whose stored file has the wrong size failed: "the server
// holds N of M bytes"; StoredSizeMismatch is the whole message, "Upload
// failed: " + that.
std::string StoredSizeReason(std::int64_t stored, std::int64_t local);
std::string StoredSizeMismatch(std::int64_t stored, std::int64_t local);

// Raises ToolStepError with StoredSizeMismatch unless stored == local.
void CheckStoredSize(std::int64_t stored, std::int64_t local);

// A server that cannot report the size (FTP 500, 502 or 504 to SIZE): the
// upload counts on the server's completion reply alone, and a warning says
// so. why is what the server answered, without any secret.
void WarnStoredSizeUnchecked(const std::string& why);

}  // namespace kvd
