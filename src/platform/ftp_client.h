// The lines of the FTP client's command script that depend on which client
// the platform has; the rest of the script is the same everywhere.
#pragma once

#include <string>
#include <vector>

namespace kvd::platform {

// The login: "user NAME PASSWORD" (with an empty password the line ends in
// the blank after the name), written so that the client takes both values
// whole.
std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password);

// The upload of the archive, a name relative to the current directory; the
// file must land under its own name in the remote folder.
std::string FtpPutLine(const std::string& archive);

}  // namespace kvd::platform
