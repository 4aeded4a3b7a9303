// The backend's half of ShowWarning: the console line, where there is one.
#pragma once

#include <string>

namespace kvd::platform {

void WriteWarningToConsole(const std::string& message);

}  // namespace kvd::platform
