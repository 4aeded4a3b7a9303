// Uploading the archive: the system's FTP client runs on a command script
// written just before and deleted just after, and the server's replies it
// prints tell whether the archive arrived. The archive goes to NAME.part,
// and only once that holds every byte does a second short session rename
// it to NAME: the client cannot make a command depend on the one before,
// and a rename in the same script would put a cut file over a good copy
// of an earlier run of the same day.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "upload/ftp_session.h"
#include "upload/upload_proof.h"

namespace kvd {

inline constexpr char kFtpScriptName[] = "commandlist.txt";
inline constexpr int kDefaultFtpTimeoutSeconds = 120;

// What the client's output says about the upload.
struct FtpVerdict {
  bool uploaded = false;
  std::string reason;  // when not uploaded
  // When uploaded although the server could not report the stored size
  // (500, 502 or 504 to SIZE): that reply.
  std::string sizeUnchecked;
};

// Judges the client's output (server replies and its own messages, in
// order) for a script that makes one data transfer, the store, and then asks
// for the stored file's size. The upload is done only when
//   - no reply before the store's completion was a refusal (4xx, 5xx), nor
//     one that wants an answer the script does not give (332, or a 331 to
//     the password), nor did the client refuse one of our commands itself;
//   - a preliminary 1xx reply is followed by the completion reply 226 or 250,
//     with no error of the client's own in between and no byte count of
//     the client's that differs from localSize;
//   - the reply to SIZE after it is 213 with localSize, or 500, 502 or 504
//     (the server cannot tell: sizeUnchecked).
// The reason of a failure is the first that applies: the reply wanting an
// answer, the first refusal, the client's refusal of a command, the missing
// completion (with the client's first own message, if any), the stored
// size, the client's error during the store, its byte count, the missing or
// refused SIZE reply.
FtpVerdict JudgeFtpTranscript(const std::string& output, const platform::FtpClientTraits& client,
                              std::int64_t localSize);

// A run killed during its upload leaves the script, password and all,
// behind; the next run calls this before anything else.
void RemoveLeftoverFtpScript();

// The upload's command script for as long as the object lives. The script
// holds the FTP password, so it exists only between construction and
// destruction, whatever happens in between:
//
//   log "Sending archive to " + server
//   { FtpUpload upload(server, user, password, folder, archive);
//     upload.RunClient(archiveSize, timeoutSeconds);  // raises ToolStepError when it failed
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

  // Runs the system's FTP client on the script and judges its output against the
  // archive's size; then renames NAME.part to NAME and asks for NAME's
  // size, which must be the archive's (a refused rename fails with the
  // server's reply). A client that neither prints nor moves any data for
  // timeoutSeconds is stopped. Raises ToolStepError "Upload failed: REASON"
  // unless the server confirmed the store and holds localSize bytes; the
  // reason never holds the password. A server that cannot report the size
  // is a warning, and the copy then counts on the server's word alone.
  CopyProof RunClient(std::int64_t localSize, int timeoutSeconds = kDefaultFtpTimeoutSeconds) const;

 private:
  CopyProof Rename(std::int64_t localSize, int timeoutSeconds) const;

  FtpSessionTarget target_;
  std::string name_;  // the archive's file name, as it is stored
};

}  // namespace kvd
