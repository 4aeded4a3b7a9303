// Uploading the archive: the system's FTP client runs on a command script
// written just before and deleted just after.
#pragma once

#include <string>

namespace kvd {

inline constexpr char kFtpScriptName[] = "commandlist.txt";
inline constexpr char kFtpParameters[] = "-n -s:commandlist.txt";

// The upload's command script for as long as the object lives. The script
// holds the FTP password, so it exists only between construction and
// destruction, whatever happens in between:
//
//   log "Sending archive to " + server
//   { FtpUpload upload(server, user, password, folder, archive);
//     upload.RunClient();
//     log "Done sending archive"; }   // the script is gone here, also on a throw
// A run killed during its upload leaves the script, password and all,
// behind; the next run calls this before anything else.
void RemoveLeftoverFtpScript();

class FtpUpload {
 public:
  // Writes "commandlist.txt" in the current directory, readable by the owner
  // only, replacing any leftover. Raises InOutError (and leaves no script)
  // when it cannot be written.
  FtpUpload(const std::string& server, const std::string& user, const std::string& password,
            const std::string& folder, const std::string& archive);
  ~FtpUpload();  // deletes the script; a failed delete is not reported
  FtpUpload(const FtpUpload&) = delete;
  FtpUpload& operator=(const FtpUpload&) = delete;

  // Runs "ftp.exe" on the script and waits for it; its outcome is not examined.
  void RunClient() const;
};

}  // namespace kvd
