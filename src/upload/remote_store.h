// The server folder the archive goes to, reached through one client chosen
// by the security: the system ftp client driven by a script (none), or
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

// How the archive travels: the system ftp client, or curl for FTPS
// (explicit or implicit TLS) and SFTP.
enum class RemoteSecurity { kNone, kTls, kImplicit, kSftp };

// The settings' values, already judged: a store never parses them again.
struct RemoteConfig {
  std::string server;  // "host [port]" as written: the ftp client's open line
  std::string host;    // the host alone, for curl
  int port = 0;        // 0: the transport's own (21, 990 or 22)
  std::string user;
  std::string password;
  std::string folder;  // empty: the login folder
  RemoteSecurity security = RemoteSecurity::kNone;
  std::string caFile;         // empty: the system's certificates
  std::string hostKeySha256;  // a pinned SFTP host key's SHA-256, base64
  std::string knownHosts;     // else the known_hosts file naming it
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

// kNone: the system ftp client; the others: curl.
std::unique_ptr<RemoteStore> MakeRemoteStore(const RemoteConfig& config);

}  // namespace kvd
