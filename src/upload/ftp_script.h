// The FTP client's command script: open, login, binary, put into the remote
// folder, the stored file's size, bye. The lines are this program's; how a
// value must be written so that the client takes it whole depends on which
// client the system has. And the client's run on a script.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/run_tool.h"

namespace kvd {

// The login line(s): "user NAME PASSWORD"; with an empty password the line
// ends in the blank after the name. Then one empty line: a client asked for
// something the script does not give (an account after 332, a password
// again after 331) reads its answer from the next script line, and this one
// is the only line it may take. Otherwise it is an empty command.
std::vector<std::string> FtpLoginLines(const std::string& user, const std::string& password,
                                       const platform::FtpClientTraits& client);

// The name an upload is stored under until it is proven whole: NAME.part.
std::string FtpPartName(const std::string& name);

// The upload of the archive, a name relative to the current directory, to
// remotePath. Both are written so that the client takes each whole, as the
// login values are.
std::string FtpPutLine(const std::string& archive, const std::string& remotePath,
                       const platform::FtpClientTraits& client);

// Asks the server for the size of remotePath (SIZE, RFC 3659), sent as it
// stands so the reply is printed as the server gave it.
std::string FtpSizeLine(const std::string& remotePath, const platform::FtpClientTraits& client);

// The change to the remote folder, written for the client like the names.
std::string FtpCdLine(const std::string& folder, const platform::FtpClientTraits& client);

// Writes the script, readable by the owner only, replacing any leftover:
// the archive is stored as NAME.part in the folder and that file's size
// asked for.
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

// How the client is started to run the script scriptName: no automatic
// login, the commands from the script.
ToolCall FtpClientCall(const std::string& scriptName);

// Runs the system's FTP client on the script scriptName in the current
// directory, stopping it when it neither prints nor moves any data for
// timeoutSeconds. failure says why when it did not start or was stopped so;
// otherwise it is empty and the client's output tells the outcome.
// eachCycle is the caller's work alongside the client (ToolWatch).
struct FtpClientRun {
  ToolRun tool;
  std::string failure;
};
FtpClientRun RunFtpClient(const std::string& scriptName, int timeoutSeconds,
                          std::function<void()> eachCycle = nullptr);

}  // namespace kvd
