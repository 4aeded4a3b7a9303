// Uploading the archive: the system's FTP client runs on a command script
// written just before and deleted just after, and the server's replies it
// prints tell whether the archive arrived.
#pragma once

#include <string>

#include "platform/process.h"

namespace kvd {

inline constexpr char kFtpScriptName[] = "commandlist.txt";
inline constexpr char kFtpParameters[] = "-n -s:commandlist.txt";
inline constexpr int kDefaultFtpTimeoutSeconds = 120;

// What the client's output says about the upload.
struct FtpVerdict {
  bool uploaded = false;
  std::string reason;  // when not uploaded
};

// Judges the client's output (server replies and its own messages, in
// order). The script makes exactly one data transfer, the store, so the
// upload is done only when a preliminary 1xx reply is followed by the
// completion reply 226 or 250 and no reply before it was a refusal (4xx or
// 5xx: a refused login or cd makes the store land elsewhere or nowhere), nor
// did the client refuse one of our commands itself. The reason is the first
// refusal, else the client's first own error message, else that the
// completion reply is missing.
FtpVerdict JudgeFtpTranscript(const std::string& output, const platform::FtpClientTraits& client);

// A run killed during its upload leaves the script, password and all,
// behind; the next run calls this before anything else.
void RemoveLeftoverFtpScript();

// The upload's command script for as long as the object lives. The script
// holds the FTP password, so it exists only between construction and
// destruction, whatever happens in between:
//
//   log "Sending archive to " + server
//   { FtpUpload upload(server, user, password, folder, archive);
//     upload.RunClient(timeoutSeconds);   // raises ToolStepError when it failed
//     log "Done sending archive"; }       // the script is gone here, also on a throw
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

  // Runs "ftp.exe" on the script and judges its output. A client that
  // neither prints nor moves any data for timeoutSeconds is stopped. Raises
  // ToolStepError "Upload failed: REASON" unless the server confirmed the
  // store; the reason never holds the password.
  void RunClient(int timeoutSeconds = kDefaultFtpTimeoutSeconds) const;

 private:
  std::string password_;
};

}  // namespace kvd
