// The FTP client's command script: open, login, optional cd, binary, put,
// bye. The lines are this program's; how a value must be written so that the
// client takes it whole depends on which client the system has.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace kvd {

// The login line(s): "user NAME PASSWORD"; with an empty password the line
// ends in the blank after the name.
std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password,
                                       const platform::FtpClientTraits& client);

// The upload of the archive, a name relative to the current directory; the
// file lands under its own name in the remote folder. Both names are
// written so that the client takes each whole, as the login values are.
std::string FtpPutLine(const std::string& archive, const platform::FtpClientTraits& client);

// The change to the remote folder, written for the client like the names.
std::string FtpCdLine(const std::string& folder, const platform::FtpClientTraits& client);

// Writes the script, readable by the owner only, replacing any leftover.
// The file is created new: something that appears at the name between the
// leftover's deletion and the creation is refused, a link never followed.
// Raises InOutError (and leaves no part of the script) when it cannot be
// written.
void WriteFtpScript(const std::string& scriptName, const std::string& server,
                    const std::string& user, const std::string& password,
                    const std::string& folder, const std::string& archive,
                    const platform::FtpClientTraits& client = platform::SystemFtpClient());

// One argument of a script command, written so that the client takes it
// whole.
std::string FtpArgument(const std::string& value, const platform::FtpClientTraits& client);

}  // namespace kvd
