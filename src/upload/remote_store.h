// The server folder the archive goes to, reached through one client chosen
// by the security: the system ftp client driven by a script (none), or
// curl for FTPS and SFTP. Every operation is bounded by the tool launcher
// and raises ToolStepError with a reason that never holds a secret.
//
//   auto store = MakeRemoteStore(config);
//   CopyProof proof = store->Store("archive/NAME", size);   // raises unless stored
//   if (ProvesCopy(proof)) ... retention may run
//   for (auto& name : store->ListNames()) ... store->Remove(name);
//   store->Fetch(name, {"kvd-verify-4711/NAME", [&](std::string_view piece) { md5.Update(...); }});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/run_tool.h"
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

// Where a fetched file goes: the store's client writes `file`, a new name
// in a folder the caller made for itself alone (the client may put a file
// of its own beside it, gone when the fetch ends), and every piece that
// lands there is handed to `piece`, in order, while the transfer runs. What
// `piece` raises stops the client and passes on.
struct FetchSink {
  std::string file;
  std::function<void(std::string_view piece)> piece;
};

// A fetch of a name the server does not hold (or will not hand out: FTP
// says 550 to both). The message is "Fetching NAME failed: not found on the
// server (REPLY)".
class RemoteFileMissing : public ToolStepError {
 public:
  using ToolStepError::ToolStepError;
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
  // Fetches NAME from the configured folder into sink (see FetchSink) and
  // proves it: the bytes that arrived must be as many as the server says it
  // holds. Returns that count. Bounded as Store is (the stall bound, a
  // terminate request). Raises RemoteFileMissing, or ToolStepError
  // "Fetching NAME failed: REASON"; the reason never holds a secret.
  virtual std::int64_t Fetch(const std::string& name, const FetchSink& sink) = 0;
  // The MD5 (hex) the run took of file while writing it, for a store that
  // sends it along (S3's Content-MD5) instead of reading the file again.
  virtual void KnowDigest(const std::string& file, const std::string& md5Hex) {
    static_cast<void>(file);
    static_cast<void>(md5Hex);
  }
};

// kNone: the system ftp client; the others: curl.
std::unique_ptr<RemoteStore> MakeRemoteStore(const RemoteConfig& config);

}  // namespace kvd
