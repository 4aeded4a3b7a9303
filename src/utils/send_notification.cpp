#include "utils/kvd_utils.h"

namespace kvd {

// Placeholder until the mail subsystem is in: nothing is sent.
bool SendNotification(const std::string&, int, const std::string&, const std::string&,
                      const std::string&, const std::string&) {
  return false;
}

}  // namespace kvd
