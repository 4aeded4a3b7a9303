/*
 * Picks the client behind RemoteStore from the configured security and implements the plain ftp
 * one. That store keeps its own copy of the settings: an upload goes through an FtpUpload built
 * for the call, and the other operations hand a freshly assembled target to the FTP functions.
 */
#include "upload/remote_store.h"

#include "upload/curl_store.h"
#include "upload/ftp_fetch.h"
#include "upload/ftp_session.h"
#include "tools/run_tool.h"

namespace kvd {
namespace {

// The system ftp client: each operation writes its own script, which holds
// the password and lives only as long as the operation.
class SystemFtpStore final : public RemoteStore {
 public:
  explicit SystemFtpStore(RemoteConfig config) : config_(std::move(config)) {}

  CopyProof Store(const std::string& archive, std::int64_t localSize) override {
    FtpUpload upload(config_.server, config_.user, config_.password, config_.folder, archive);
    return upload.RunClient(localSize, config_.timeoutSeconds);
  }

  std::vector<std::string> ListNames() override { return FtpListNames(Target()); }

  void Remove(const std::string& name) override { FtpRemoveName(Target(), name); }

  void CheckAccess() override { FtpCheckAccess(Target()); }

  std::int64_t Fetch(const std::string& name, const FetchSink& sink) override {
    return FtpFetch(Target(), name, sink);
  }

 private:
  // The braces fill the target by position, so their order must follow its declaration. Server is
  // the whole "host [port]" text, which is why host and port are not passed.
  FtpSessionTarget Target() const {
    return {config_.server, config_.user, config_.password, config_.folder, config_.timeoutSeconds};
  }

  RemoteConfig config_;
};

}  // namespace

std::unique_ptr<RemoteStore> MakeRemoteStore(const RemoteConfig& config) {
  if (config.security != RemoteSecurity::kNone) return std::make_unique<CurlStore>(config);
  return std::make_unique<SystemFtpStore>(config);
}

}  // namespace kvd
