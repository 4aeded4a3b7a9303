#include "app/run_log.h"

#include "platform/file_system.h"

namespace kvd {

void RunLog::Open(const std::string& path) {
  if (platform::FileExists(path)) {
    file_.Append(path);
  } else {
    file_.Rewrite(path);
  }
}

}  // namespace kvd
