// The program's own utilities: work folders, the FTP script, the archive
// size and the notification mail.
#pragma once

#include <cstdint>
#include <string>

namespace kvd {

// Creates "archive" and "log" below programFolder (which ends with the path
// separator) when they are missing; one level each, failures are silent.
void CreateWorkFolders(const std::string& programFolder);

// Writes the FTP client's command script, readable by the owner only.
// Raises EInOutError when it cannot be written.
void WriteFtpScript(const std::string& scriptName, const std::string& server,
                    const std::string& user, const std::string& password,
                    const std::string& folder, const std::string& archive);

// The size of the file at path; 0 when there is none. Never raises.
std::int64_t GetFileSize(const std::string& path);

// Sends one plain-text mail; true when the server accepted it. Never raises.
bool SendNotification(const std::string& server, int port, const std::string& sender,
                      const std::string& recipient, const std::string& subject,
                      const std::string& body);

}  // namespace kvd
