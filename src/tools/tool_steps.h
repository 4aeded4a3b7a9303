// The run's steps that hand work to outside programs: packing the listed
// files, uploading the archive and the optional completion hook. They write
// no log lines; the run puts its own between and around them.
#pragma once

#include <string>

namespace kvd {

// "--create --file=ARCHIVE --gzip --files-from=LIST", unquoted: a blank in a
// name splits it into two arguments.
std::string ArchiveArguments(const std::string& archiveName, const std::string& listFileName);

// Deletes the old archive (silently) and runs "tar.exe" on the list file.
// Both names are relative to the current directory.
void ArchiveFiles(const std::string& archiveName, const std::string& listFileName);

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
class FtpUpload {
 public:
  // Writes "commandlist.txt" in the current directory, readable by the owner
  // only, replacing any leftover. Raises EInOutError (and leaves no script)
  // when it cannot be written.
  FtpUpload(const std::string& server, const std::string& user, const std::string& password,
            const std::string& folder, const std::string& archive);
  ~FtpUpload();  // deletes the script; a failed delete is not reported
  FtpUpload(const FtpUpload&) = delete;
  FtpUpload& operator=(const FtpUpload&) = delete;

  // Runs "ftp.exe" on the script and waits for it; its outcome is not examined.
  void RunClient() const;
};

// Runs "wget.exe" with the configured argument string, unless it is empty.
void RunCompletionHook(const std::string& wget);

}  // namespace kvd
