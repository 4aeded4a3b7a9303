// The encrypted remote side: FTPS (explicit or implicit TLS) and SFTP
// through the curl tool, started by the launcher like every outside tool.
//
// Each request is one run of curl on a configuration file written just
// before and deleted just after (it holds the password or key passphrase,
// which never reach a command line), so the file exists only while curl
// runs, also on a throw:
//
//   CurlStore store(config);          // raises when known_hosts names no key
//   store.Store("archive/NAME", size);   // NAME.part, renamed to NAME, size proven
//
// Certificates, host names and SSH host keys are always verified; the
// archive lands under its final name only after a complete transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upload/remote_store.h"

namespace kvd {

// The base64 part of a "SHA256:..." host key fingerprint as ssh-keygen -lf
// prints it (43 characters; curl compares it with or without the padding),
// or empty when the text is no such fingerprint.
std::string HostKeyBase64(const std::string& fingerprint);

class CurlStore final : public RemoteStore {
 public:
  // config.security is kTls, kImplicit or kSftp; an SFTP store reads the
  // known_hosts file here when no host key is pinned (ToolStepError when
  // it cannot be read or lists no key of the host).
  explicit CurlStore(RemoteConfig config);

  CopyProof Store(const std::string& archive, std::int64_t localSize) override;
  std::vector<std::string> ListNames() override;
  void Remove(const std::string& name) override;
  void CheckAccess() override;
  std::int64_t Fetch(const std::string& name, const FetchSink& sink) override;

 private:
  // Runs curl once with these request lines after the connection's own;
  // returns what it printed. Raises ToolStepError(failure + ": " + reason),
  // RemoteFileMissing when curl says the server has no such file.
  std::string Request(const std::vector<std::string>& lines, const std::string& failure,
                      std::function<void()> eachCycle = nullptr) const;
  std::vector<std::string> ConnectionLines() const;
  std::string FolderUrl() const;                       // ends in "/"
  std::string FileUrl(const std::string& name) const;  // in the folder
  std::string QuotedPath(const std::string& name) const;  // for an SFTP quote command
  // The size the server reports; no value (and no refusal) when it would
  // not say. Raises as Request does, with failure, and for a size refused
  // by the bounded number parser.
  std::optional<std::int64_t> StoredSize(const std::string& name, const std::string& failure = "Upload failed") const;

  RemoteConfig config_;
  std::string host_;
  int port_ = 0;
  std::string hostKeySha256_;  // base64, for SFTP
};

// The SHA-256 fingerprint (base64, as curl takes it) of the first key of
// host (and port) in an OpenSSH known_hosts text, taken in the order
// ECDSA, Ed25519, RSA; empty when none is listed. Hashed names and
// wildcard patterns are not matched; a key on an "@revoked" line is never
// taken, whatever that line's host pattern. Exposed for its tests.
std::string KnownHostKeySha256(const std::string& knownHostsText, const std::string& host, int port);

}  // namespace kvd
