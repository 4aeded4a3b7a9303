#include "upload/curl_store.h"

#include <algorithm>
#include <sstream>

#include "digest/sha256.h"
#include "platform/application.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"
#include "upload/fetch_tail.h"
#include "upload/upload_proof.h"
#include "utils/bounded_number.h"
#include "utils/conversion.h"
#include "utils/errors.h"
#include "utils/secret_files.h"
#include "utils/text_file.h"
#include "upload/curl_config.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

int DefaultPort(RemoteSecurity security) {
  if (security == RemoteSecurity::kImplicit) return 990;
  if (security == RemoteSecurity::kSftp) return 22;
  return 21;
}

// A known_hosts file is small: the first MiB is plenty.
bool ReadSmallFile(const std::string& path, std::string& text) {
  platform::InputFile file;
  if (platform::Failed(file.Open(path))) return false;
  text.resize(1 << 20);
  std::size_t count = 0;
  const bool ok = !platform::Failed(file.Read(text.data(), text.size(), count));
  text.resize(count);
  file.Close();
  return ok;
}

}  // namespace

std::string HostKeyBase64(const std::string& hostKey) {
  const std::string key = Trim(hostKey);
  if (!key.starts_with("SHA256:")) return {};
  const std::string b64 = key.substr(7);
  const std::string raw = FromBase64(b64);
  if (raw.size() != 32 || b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos) return {};
  return b64;
}

std::string KnownHostKeySha256(const std::string& knownHostsText, const std::string& host, int port) {
  const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  static const char* const kPreference[] = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                            "ecdsa-sha2-nistp521", "ssh-ed25519", "ssh-rsa"};
  std::vector<std::pair<std::string, std::string>> keys;  // type, blob
  std::vector<std::string> revoked;
  for (const std::string& line : Lines(knownHostsText)) {
    std::vector<std::string> f = Words(line);
    if (f.empty() || f[0].starts_with("#")) continue;
    bool isRevoked = false;
    if (f[0].starts_with("@")) {
      // A CA's key signs host keys, it is not one; a revoked key never passes.
      if (f[0] != "@revoked") continue;
      isRevoked = true;
      f.erase(f.begin());
    }
    if (f.size() < 3) continue;
    if (isRevoked) {
      // A revoked key is bad for every host, whatever pattern its line names
      // ("@revoked * KEY" is the usual form); host patterns are not matched
      // here, so the key must not pass just because its line was not read.
      if (const std::string blob = FromBase64(f[2]); !blob.empty()) revoked.push_back(blob);
      continue;
    }
    bool matches = false, negated = false;
    std::istringstream patterns(f[0]);
    for (std::string p; std::getline(patterns, p, ',');) {
      const bool negation = p.starts_with("!");
      if (negation) p.erase(0, 1);
      if (LowerAscii(p) == LowerAscii(name)) (negation ? negated : matches) = true;
    }
    if (!matches || negated) continue;
    const std::string blob = FromBase64(f[2]);
    if (!blob.empty()) keys.emplace_back(f[1], blob);
  }
  for (const char* type : kPreference) {
    for (const auto& [keyType, blob] : keys) {
      if (keyType != type) continue;
      if (std::find(revoked.begin(), revoked.end(), blob) != revoked.end()) continue;
      const auto digest = Sha256(blob);
      return Base64Of(digest.data(), digest.size()).substr(0, 43);
    }
  }
  return {};
}

CurlStore::CurlStore(RemoteConfig config) : config_(std::move(config)) {
  host_ = config_.host;
  port_ = config_.port != 0 ? config_.port : DefaultPort(config_.security);
  if (config_.security == RemoteSecurity::kSftp) {
    if (!config_.hostKeySha256.empty()) {
      hostKeySha256_ = config_.hostKeySha256;
    } else {
      std::string text;
      const std::string& path = config_.knownHosts;
      if (!ReadSmallFile(path, text)) {
        throw ToolStepError("Upload failed: cannot read [ftp] known_hosts \"" + path + "\"");
      }
      hostKeySha256_ = KnownHostKeySha256(text, host_, port_);
      if (hostKeySha256_.empty()) {
        throw ToolStepError("Upload failed: [ftp] known_hosts \"" + path + "\" lists no key for " +
                            (port_ == 22 ? host_ : "[" + host_ + "]:" + std::to_string(port_)));
      }
    }
  }
}

std::vector<std::string> CurlStore::ConnectionLines() const {
  const int timeout = std::max(1, config_.timeoutSeconds);
  std::vector<std::string> lines{
      // Only what was configured: no URL globbing, no redirects elsewhere.
      "globoff", "silent", "show-error",
      CurlOption("connect-timeout", std::to_string(std::min(timeout, 30))),
      // A transfer slower than a byte a second for the timeout stands still.
      CurlOption("speed-limit", "1"), CurlOption("speed-time", std::to_string(timeout)),
  };
  if (config_.security == RemoteSecurity::kSftp) {
    lines.push_back(CurlOption("proto", "=sftp"));
    lines.push_back(CurlOption("hostpubsha256", hostKeySha256_));
    if (!config_.keyFile.empty()) {
      // The password is the key's passphrase; no password login then.
      lines.push_back(CurlOption("user", config_.user + ":"));
      lines.push_back(CurlOption("key", config_.keyFile));
      if (!config_.password.empty()) lines.push_back(CurlOption("pass", config_.password));
    } else {
      lines.push_back(CurlOption("user", config_.user + ":" + config_.password));
    }
    return lines;
  }
  lines.push_back(CurlOption("proto", config_.security == RemoteSecurity::kImplicit ? "=ftps" : "=ftp"));
  lines.push_back("ssl-reqd");
  lines.push_back("tlsv1.2");
  // vsftpd with require_ssl_reuse (its default) refuses TLS 1.3 data
  // connections now and then ("426 Failure reading network stream").
  lines.push_back(CurlOption("tls-max", "1.2"));
  if (!config_.caFile.empty()) lines.push_back(CurlOption("cacert", config_.caFile));
  lines.push_back(CurlOption("user", config_.user + ":" + config_.password));
  return lines;
}

std::string CurlStore::FolderUrl() const {
  const std::string scheme = config_.security == RemoteSecurity::kImplicit ? "ftps"
                             : config_.security == RemoteSecurity::kSftp   ? "sftp"
                                                                           : "ftp";
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  std::string url = scheme + "://" + host + ":" + std::to_string(port_) + "/";
  std::string folder = config_.folder;
  const bool absolute = folder.starts_with("/");
  // FTP paths are relative to the login folder; "%2F" makes one absolute.
  // SFTP paths are absolute; "~/" makes one relative to the home folder.
  if (config_.security == RemoteSecurity::kSftp) {
    if (!absolute) url += "~/";
  } else if (absolute) {
    url += "%2F";
  }
  std::istringstream parts(folder);
  for (std::string part; std::getline(parts, part, '/');) {
    if (!part.empty()) url += UrlEncoded(part) + "/";
  }
  return url;
}

std::string CurlStore::FileUrl(const std::string& name) const { return FolderUrl() + UrlEncoded(name); }

std::string CurlStore::QuotedPath(const std::string& name) const {
  // SFTP quote commands take paths as the server does: relative to the home
  // folder, in quotes with quotes and backslashes escaped.
  std::string path;
  std::istringstream parts(config_.folder);
  if (config_.folder.starts_with("/")) path = "/";
  for (std::string part; std::getline(parts, part, '/');) {
    if (!part.empty()) path += part + "/";
  }
  path += name;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string CurlStore::Request(const std::vector<std::string>& lines, const std::string& failure,
                               std::function<void()> eachCycle) const {
  std::vector<std::string> all = ConnectionLines();
  all.insert(all.end(), lines.begin(), lines.end());
  // The configuration, which holds the password, is gone when this returns.
  const ToolRun curl = RunCurl(kCurlConfigBase, all, std::max(1, config_.timeoutSeconds), std::move(eachCycle));
  int code = 0;
  std::string reason = CurlFailure(curl,
                                   "no reply or progress from the server for " +
                                       std::to_string(config_.timeoutSeconds) + " seconds; curl was stopped",
                                   code);
  if (reason.empty()) return curl.output;
  reason = failure + ": " + WithoutSecret(reason, config_.password);
  // CURLE_REMOTE_FILE_NOT_FOUND: FTP's 550 to RETR, SFTP's no such file.
  constexpr int kRemoteFileNotFound = 78;
  if (curl.started && !curl.stalled && !Failed(curl.end.unreadable) && !curl.end.signalled &&
      curl.end.code == kRemoteFileNotFound) {
    throw RemoteFileMissing(reason);
  }
  throw ToolStepError(reason);
}

namespace {

// A size as the server printed it: a number too long for any archive is
// refused, never wrapped into another number that might match.
std::optional<std::int64_t> ServerSize(const std::string& digits, const std::string& failure) {
  const BoundedNumber n = ParseBoundedNumber(digits);
  if (!n.value && n.refusal == "a number of more than 18 digits") {
    throw ToolStepError(failure + ": the server's size \"" + digits + "\" is refused (" + n.refusal + ")");
  }
  return n.value;
}

}  // namespace

std::optional<std::int64_t> CurlStore::StoredSize(const std::string& name, const std::string& failure) const {
  if (config_.security == RemoteSecurity::kSftp) {
    // A long listing of the folder, "-rw------- 1 user group SIZE Mon DD HH:MM NAME":
    // the stat of the file as SFTP hands it to a client.
    const std::string listing = Request({CurlOption("url", FolderUrl())}, failure);
    for (const std::string& line : Lines(listing)) {
      std::istringstream in(line);
      std::string field, size;
      int i = 0;
      for (; i < 8 && in >> field; ++i) {
        if (i == 4) size = field;
      }
      if (i < 8) continue;
      std::string rest;
      std::getline(in, rest);
      if (rest.size() > 1 && rest.substr(1) == name && line.starts_with("-")) return ServerSize(size, failure);
    }
    throw ToolStepError(failure + ": the server's folder listing shows no " + name);
  }
  // The FTP SIZE reply, which curl prints as a header for a request without body.
  const std::string head = Request({CurlOption("url", FileUrl(name)), "head"}, failure);
  for (const std::string& line : Lines(head)) {
    if (LowerAscii(line).starts_with("content-length:")) {
      return ServerSize(Trim(line.substr(15)), failure);
    }
  }
  return std::nullopt;
}

CopyProof CurlStore::Store(const std::string& archive, std::int64_t localSize) {
  const std::size_t delim = archive.find_last_of(std::string("/") + platform::kPathDelim);
  const std::string name = delim == std::string::npos ? archive : archive.substr(delim + 1);
  if (HasControl(name)) throw ToolStepError("Upload failed: the archive name holds a control character");
  const std::string part = name + ".part";
  std::vector<std::string> lines{CurlOption("url", FileUrl(part)), CurlOption("upload-file", archive)};
  // Quote commands with "-" run after the transfer, only when it succeeded.
  if (config_.security == RemoteSecurity::kSftp) {
    // An SFTP rename does not replace; "*" lets the remove fail when there is
    // no previous copy.
    lines.push_back(CurlOption("quote", "-*rm " + QuotedPath(name)));
    lines.push_back(CurlOption("quote", "-rename " + QuotedPath(part) + " " + QuotedPath(name)));
  } else {
    lines.push_back(CurlOption("quote", "-RNFR " + part));
    lines.push_back(CurlOption("quote", "-RNTO " + name));
  }
  Request(lines, "Upload failed");

  const std::optional<std::int64_t> stored = StoredSize(name);
  if (!stored) {
    WarnStoredSizeUnchecked(config_.security == RemoteSecurity::kSftp ? "the folder listing shows no size"
                                                       : "the server did not answer SIZE");
    return CopyProof::kServerWord;
  }
  CheckStoredSize(*stored, localSize);
  return CopyProof::kSize;
}

std::vector<std::string> CurlStore::ListNames() {
  const std::string out =
      Request({CurlOption("url", FolderUrl()), "list-only"}, "Listing the remote folder failed");
  std::vector<std::string> names;
  for (const std::string& line : Lines(out)) {
    if (line.empty() || line == "." || line == "..") continue;
    names.push_back(line);
  }
  return names;
}

void CurlStore::Remove(const std::string& name) {
  const std::string failure = "Removing " + name + " failed";
  if (HasControl(name)) throw ToolStepError(failure + ": the name holds a control character");
  // The folder's listing is the request; the removal follows it.
  const std::string command = config_.security == RemoteSecurity::kSftp ? "-rm " + QuotedPath(name) : "-DELE " + name;
  Request({CurlOption("url", FolderUrl()), "list-only", CurlOption("quote", command)}, failure);
}

std::int64_t CurlStore::Fetch(const std::string& name, const FetchSink& sink) {
  const std::string failure = "Fetching " + name + " failed";
  if (HasControl(name)) throw ToolStepError(failure + ": the name holds a control character");
  FetchTail tail(sink);
  try {
    Request({CurlOption("url", FileUrl(name)), CurlOption("output", sink.file)}, failure, [&tail] { tail.CatchUp(); });
  } catch (const RemoteFileMissing&) {
    throw RemoteFileMissing(failure + ": not found on the server");
  }
  const std::int64_t received = tail.Finish();
  if (received < 0) throw ToolStepError(failure + ": the fetched file cannot be read");
  // curl checks the count against what the server announced; the size the
  // server reports for the name is the proof all the same.
  const std::optional<std::int64_t> stored = StoredSize(name, failure);
  if (stored && *stored != received) {
    throw ToolStepError(failure + ": " + std::to_string(received) + " of the " + std::to_string(*stored) +
                        " bytes the server holds arrived");
  }
  return received;
}

void CurlStore::CheckAccess() {
  Request({CurlOption("url", FolderUrl()), "list-only"}, "Remote access failed");
}

}  // namespace kvd
