// The server folder the archive goes to, reached through one client chosen
// by [ftp] security: the system ftp client driven by a script (none), or
// curl for FTPS and SFTP. Every operation is bounded by the tool launcher
// and raises ToolStepError with a reason that never holds a secret.
//
//   auto store = MakeRemoteStore(config);
//   CopyProof proof = store->Store("archive/NAME", size);   // raises unless stored
//   if (ProvesCopy(proof)) ... retention may run
//   for (auto& name : store->ListNames()) ... store->Remove(name);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "upload/ftp_upload.h"
#include "upload/upload_proof.h"

namespace kvd {

struct RemoteConfig {
  std::string server;  // "host [port]" as in [ftp] server
  std::string user;
  std::string password;
  std::string folder;    // empty: the login folder
  std::string security;  // "none" (or empty), "tls", "implicit" or "sftp"
  std::string caFile;
  std::string hostKey;
  std::string knownHosts;
  std::string keyFile;
  int timeoutSeconds = kDefaultFtpTimeoutSeconds;
};

class RemoteStore {
 public:
  virtual ~RemoteStore() = default;
  // Uploads archive ("archive/NAME", relative to the current directory) as
  // NAME into the configured folder and proves it: a stored size the server
  // reports must equal localSize. Raises ToolStepError "Upload failed:
  // REASON"; otherwise says how the copy was proven (kServerWord comes with
  // a warning that says why no size was checked).
  virtual CopyProof Store(const std::string& archive, std::int64_t localSize) = 0;
  // The plain file names in the configured folder.
  virtual std::vector<std::string> ListNames() = 0;
  // Removes one file, by name, from the configured folder.
  virtual void Remove(const std::string& name) = 0;
  // Logs in, changes to the folder and logs out; changes nothing.
  virtual void CheckAccess() = 0;
};

// none or empty: the system ftp client; tls, implicit, sftp: curl. Raises
// ToolStepError for any other security value.
std::unique_ptr<RemoteStore> MakeRemoteStore(const RemoteConfig& config);

}  // namespace kvd
