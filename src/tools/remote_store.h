// The remote side of a run: storing the archive with proof, listing the
// folder, removing by name and checking access, over whichever transport
// [ftp] security chose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/ftp_upload.h"

namespace kvd {

struct RemoteConfig {            // filled by the run from [ftp]
  std::string server;            // "host [port]" as in [ftp] server
  std::string user, password, folder;
  std::string security;          // "none" (or empty) | "tls" | "implicit" | "sftp"
  std::string caFile, hostKey, knownHosts, keyFile;
  int timeoutSeconds = kDefaultFtpTimeoutSeconds;
};

class RemoteStore {
 public:
  virtual ~RemoteStore() = default;
  // Uploads archive ("archive/NAME", relative to the current directory) as NAME into the
  // configured folder and proves it: the stored size must equal localSize. Raises
  // ToolStepError "Upload failed: REASON"; no reason ever holds a secret.
  virtual void Store(const std::string& archive, std::int64_t localSize) = 0;
  // The plain file names in the configured folder. Raises ToolStepError.
  virtual std::vector<std::string> ListNames() = 0;
  // Removes NAME from the configured folder. Raises ToolStepError.
  virtual void Remove(const std::string& name) = 0;
  // Logs in, changes to the folder, logs out; changes nothing. Raises ToolStepError with the reason.
  virtual void CheckAccess() = 0;
};

// security none/empty: the system ftp client and its script; tls, implicit, sftp: curl.
std::unique_ptr<RemoteStore> MakeRemoteStore(const RemoteConfig& config);

}  // namespace kvd
