/*
 * Builds the size-mismatch text in layers, bare reason inside full message, and throws it when the
 * sizes differ; an unknown size only warns and returns.
 */
#include "upload/upload_proof.h"

#include "platform/application.h"
#include "tools/run_tool.h"

namespace kvd {

std::string StoredSizeReason(std::int64_t stored, std::int64_t local) {
  return "the server holds " + std::to_string(stored) + " of " + std::to_string(local) + " bytes";
}

std::string StoredSizeMismatch(std::int64_t stored, std::int64_t local) {
  return "Upload failed: " + StoredSizeReason(stored, local);
}

void CheckStoredSize(std::int64_t stored, std::int64_t local) {
  // Too many bytes fail like too few: 120 stored against 100 local throws "Upload failed: the
  // server holds 120 of 100 bytes".
  if (stored != local) throw ToolStepError(StoredSizeMismatch(stored, local));
}

void WarnStoredSizeUnchecked(const std::string& why) {
  platform::ShowWarning("the size of the uploaded archive could not be checked (" + why +
                        "); the upload counts on the server's completion reply");
}

}  // namespace kvd
