#include "app/run_log.h"

#include "platform/file_system.h"
#include "utils/errors.h"

namespace kvd {

void RunLog::Open(const std::string& path) {
  try {
    if (platform::FileExists(path)) {
      file_.Append(path);
    } else {
      file_.Rewrite(path);
    }
  } catch (const InOutError& e) {
    // Only a run holds the log for writing; "I/O error 32" alone does not
    // tell the user to wait for it.
    if (e.Code() != platform::ErrorCode::kSharingViolation) throw;
    throw InOutError(e.Code(), "another kvd run holds \"" + path + "\"");
  }
}

}  // namespace kvd
