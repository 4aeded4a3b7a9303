#include "app/settings.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/file_system.h"
#include "utils/conversion.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {

std::int32_t DaysFromText(const std::string& text) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.replace(0, 2, "$");
  std::int32_t days = 7;
  return TryStrToInt(t, days) ? days : 7;
}

std::int32_t KeepFromText(const std::string& text) {
  std::int32_t keep = 0;
  // A mistyped number must never mean "remove more".
  return TryStrToInt(Trim(text), keep) && keep > 0 ? keep : 0;
}

RunSettings ReadRunSettings(const platform::ProfileReader& profile) {
  RunSettings s;
  auto read = [&profile](const char* section, const char* key, const std::string& def) {
    bool cut = false;
    std::string value = profile.ReadString(section, key, def, &cut);
    // Half a recipient list or a cut path must not pass unnoticed.
    if (cut) {
      platform::ShowWarning("Value of [" + std::string(section) + "] " + key + " cut to its first " +
                            std::to_string(platform::kProfileBufferSize - 1) + " characters");
    }
    return value;
  };
  s.BackupName = read("settings", "name", s.BackupName);
  s.Folder = read("settings", "folder", platform::DefaultRootFolder());
  s.Days = DaysFromText(read("settings", "days", ""));
  s.Wget = read("settings", "wget", s.Wget);
  s.WgetStart = read("settings", "wget_start", s.WgetStart);
  s.WgetFailure = read("settings", "wget_failure", s.WgetFailure);
  std::int32_t wgetTimeout = 0;
  if (TryStrToInt(read("settings", "wget_timeout", ""), wgetTimeout) && wgetTimeout > 0) {
    s.WgetTimeout = wgetTimeout;
  }
  s.Keep = KeepFromText(read("settings", "keep", ""));
  s.Compressor = read("settings", "compressor", s.Compressor);
  s.EncryptTo = Trim(read("settings", "encrypt_to", s.EncryptTo));
  std::string verify = Trim(read("settings", "verify", ""));
  for (char& c : verify) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  s.Verify = verify == "yes";
  s.Exclude = read("settings", "exclude", s.Exclude);
  std::int32_t archiveTimeout = 0;
  // As with the FTP bound, no way to switch it off: a hung tool would hold the run.
  if (TryStrToInt(read("settings", "archive_timeout", ""), archiveTimeout) && archiveTimeout > 0) {
    s.ArchiveTimeout = archiveTimeout;
  }
  s.MetricsFile = Trim(read("settings", "metrics_file", s.MetricsFile));
  s.FtpServer = read("ftp", "server", s.FtpServer);
  s.FtpUser = read("ftp", "user", s.FtpUser);
  s.FtpPassword = read("ftp", "password", s.FtpPassword);
  s.FtpFolder = read("ftp", "folder", s.FtpFolder);
  std::int32_t timeout = 0;
  // No way to switch the bound off: a silent server would hold the run for ever.
  if (TryStrToInt(read("ftp", "timeout", ""), timeout) && timeout > 0) s.FtpTimeout = timeout;
  s.FtpSecurity = read("ftp", "security", s.FtpSecurity);
  s.FtpCaFile = read("ftp", "ca_file", s.FtpCaFile);
  s.FtpHostKey = read("ftp", "host_key", s.FtpHostKey);
  s.FtpKnownHosts = read("ftp", "known_hosts", s.FtpKnownHosts);
  s.FtpKeyFile = read("ftp", "key_file", s.FtpKeyFile);
  s.FtpKeep = KeepFromText(read("ftp", "keep", ""));
  s.SmtpServer = read("smtp", "server", s.SmtpServer);
  std::int32_t port = 0;
  if (TryStrToInt(read("smtp", "port", ""), port) && port > 0 && port <= 65535) s.SmtpPort = port;
  s.Sender = read("smtp", "sender", s.Sender);
  s.Recipient = read("smtp", "recipient", s.Recipient);
  s.SmtpSecurity = read("smtp", "security", s.SmtpSecurity);
  s.SmtpUser = read("smtp", "user", s.SmtpUser);
  s.SmtpPassword = read("smtp", "password", s.SmtpPassword);
  s.SmtpCaFile = read("smtp", "ca_file", s.SmtpCaFile);
  s.SmtpAllowPlainAuth = read("smtp", "allow_plain_auth", s.SmtpAllowPlainAuth);
  s.S3 = ReadS3Texts(profile);
  return s;
}

void RefuseControlCharacters(const RunSettings& s) {
  struct Value {
    const char* section;
    const char* key;
    const std::string& text;
  };
  const Value values[] = {
      {"settings", "name", s.BackupName},   {"ftp", "server", s.FtpServer},
      {"ftp", "user", s.FtpUser},           {"ftp", "password", s.FtpPassword},
      {"ftp", "folder", s.FtpFolder},       {"ftp", "ca_file", s.FtpCaFile},
      {"ftp", "key_file", s.FtpKeyFile},    {"ftp", "known_hosts", s.FtpKnownHosts},
      {"ftp", "host_key", s.FtpHostKey},    {"s3", "endpoint", s.S3.endpoint},
      {"s3", "region", s.S3.region},        {"s3", "bucket", s.S3.bucket},
      {"s3", "prefix", s.S3.prefix},        {"s3", "access_key", s.S3.accessKey},
      {"s3", "secret_key", s.S3.secretKey}, {"s3", "ca_file", s.S3.caFile},
  };
  for (const Value& v : values) {
    if (std::none_of(v.text.begin(), v.text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
      continue;
    }
    throw Exception("[" + std::string(v.section) + "] " + v.key +
                    " must not hold control characters (a tab, another byte below 32, or 127); "
                    "the value is not shown: retype it");
  }
}

SmtpOptions NotificationServer(const RunSettings& s) {
  SmtpOptions smtp;
  smtp.host = s.SmtpServer;
  smtp.port = s.SmtpPort;
  smtp.security = SmtpSecurityFromText(s.SmtpSecurity);
  smtp.user = s.SmtpUser;
  smtp.password = s.SmtpPassword;
  smtp.caFile = s.SmtpCaFile;
  const std::string allow = FoldedWord(s.SmtpAllowPlainAuth);
  smtp.allowPlainAuth =
      !Trim(s.SmtpSecurity).empty() && smtp.security == SmtpSecurity::kNone && allow == "yes";
  return smtp;
}

HookBounds HookSettings(const RunSettings& s) { return {s.FtpTimeout, s.WgetTimeout}; }

RemoteConfig RemoteSettings(const RunSettings& settings) {
  RemoteConfig config;
  config.server = settings.FtpServer;
  config.user = settings.FtpUser;
  config.password = settings.FtpPassword;
  config.folder = settings.FtpFolder;
  config.security = settings.FtpSecurity;
  config.caFile = settings.FtpCaFile;
  config.hostKey = settings.FtpHostKey;
  config.knownHosts = settings.FtpKnownHosts;
  config.keyFile = settings.FtpKeyFile;
  config.timeoutSeconds = settings.FtpTimeout;
  return config;
}

}  // namespace kvd
