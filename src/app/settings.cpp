#include "app/settings.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/application.h"
#include "platform/file_system.h"
#include "selection/exclusions.h"
#include "upload/curl_store.h"
#include "utils/conversion.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// One key being read: its text, and what the rules make of it.
class Field {
 public:
  Field(const platform::ProfileReader& profile, RunSettings& settings, std::map<std::string, std::string>& texts,
        const char* section, const char* key)
      : profile_(profile), s(settings), texts_(texts), section_(section), key_(key) {}

  // The value as written, or def when the key is missing. Half a recipient
  // list or a cut path must not pass unnoticed.
  std::string Read(const std::string& def) {
    bool cut = false;
    std::string value = profile_.ReadString(section_, key_, def, &cut);
    if (cut) {
      platform::ShowWarning("Value of [" + std::string(section_) + "] " + key_ + " cut to its first " +
                            std::to_string(platform::kProfileBufferSize - 1) + " characters");
    }
    texts_[std::string(section_) + "/" + key_] = value;
    value_ = value;
    return value;
  }

  // A key read before this one, as written (trimmed).
  std::string Earlier(const char* section, const char* key) const {
    auto it = texts_.find(std::string(section) + "/" + key);
    return it == texts_.end() ? std::string() : Trim(it->second);
  }

  // The text is not used; instead says what is.
  void NotTaken(const std::string& text, const std::string& instead) {
    s.Notes.push_back("[" + std::string(section_) + "] " + key_ + "=" + Trim(text) + " is not taken: " + instead);
  }

  void Refuse(RefusalStage stage, const std::string& message) {
    s.Refusals.push_back({section_, key_, value_, stage, message});
  }

  // A whole number in [low, high] (written: an empty text is no number),
  // else the field keeps its default with a note.
  void Number(int& field, std::int32_t low, std::int32_t high, const std::string& instead) {
    const std::string text = Read("");
    std::int32_t value = 0;
    if (TryStrToInt(text, value) && value >= low && value <= high) {
      field = value;
    } else if (!Trim(text).empty()) {
      NotTaken(text, instead);
    }
  }

  const platform::ProfileReader& profile_;
  RunSettings& s;

 private:
  std::map<std::string, std::string>& texts_;
  const char* section_;
  const char* key_;
  std::string value_;
};

using Rule = void (*)(Field&);

struct KeyRow {
  SettingKey name;
  Rule rule;
};

// A text value taken as written; only a missing key gives the default.
#define KVD_TEXT(field) [](Field& f) { f.s.field = f.Read(f.s.field); }

constexpr std::int32_t kMostInt = 0x7FFFFFFF;

void ReadDays(Field& f) {
  const std::string text = f.Read("");
  f.s.Days = DaysFromText(text);
  std::string hex = Trim(text);
  if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.replace(0, 2, "$");
  std::int32_t ignored = 0;
  if (!Trim(text).empty() && !TryStrToInt(hex, ignored)) f.NotTaken(text, "7 days are used");
}

void ReadKeep(Field& f, std::int32_t& field) {
  const std::string text = f.Read("");
  field = KeepFromText(text);
  std::int32_t value = 0;
  // Only the trimmed text counts, as KeepFromText takes it.
  if (!Trim(text).empty() && !(TryStrToInt(Trim(text), value) && value >= 0)) {
    f.NotTaken(text, "every archive is kept");
  }
}

// The value named by a word of the list (any letter case, blanks around);
// an empty text is the list's first. Nothing for any other word.
template <typename Value>
std::optional<Value> Choice(const std::string& text, std::initializer_list<std::pair<const char*, Value>> words) {
  const std::string word = FoldedWord(text);
  if (word.empty()) return words.begin()->second;
  for (const auto& [name, value] : words) {
    if (word == name) return value;
  }
  return std::nullopt;
}

void ReadCompressor(Field& f) {
  const std::string text = f.Read("auto");
  const auto compressor = Choice<Compression>(text, {{"auto", Compression::kAuto},
                                                     {"gzip", Compression::kGzip},
                                                     {"pigz", Compression::kPigz},
                                                     {"zstd", Compression::kZstd}});
  if (compressor) {
    f.s.Compressor = *compressor;
  } else {
    f.Refuse(RefusalStage::kArchiving,
             "Archiving failed: unknown compressor \"" + text + "\" (auto, gzip, pigz or zstd)");
  }
}

void ReadEncryptTo(Field& f) {
  f.s.EncryptTo = Trim(f.Read(f.s.EncryptTo));
  if (f.s.EncryptTo.empty()) return;
  // Before anything is packed: a run that cannot encrypt must not leave or
  // send anything unencrypted.
  if (const std::string refusal = RecipientsFileRefusal(f.s.EncryptTo); !refusal.empty()) {
    f.Refuse(RefusalStage::kArchiving, "Archiving failed: " + refusal);
  }
}

// yes: a run without a usable record takes the whole folder; anything else is no.
void ReadWholeTree(Field& f) {
  const std::string text = f.Read("");
  const std::string word = FoldedWord(text);
  f.s.WholeTree = word == "yes";
  if (!word.empty() && word != "yes" && word != "no") f.NotTaken(text, "a first run lists by dates alone");
}

// yes: tonight's archive is fetched back and checked; anything else is no.
void ReadVerify(Field& f) {
  const std::string text = f.Read("");
  const std::string word = FoldedWord(text);
  f.s.Verify = word == "yes";
  if (!word.empty() && word != "yes" && word != "no") f.NotTaken(text, "the archive is not verified");
}

// A pattern that cannot be used stops the run before anything is sent.
void ReadExclude(Field& f) {
  const std::string text = f.Read("");
  try {
    f.s.Exclusions = ExclusionList::Parse(text);
  } catch (const ExclusionError& e) {
    f.Refuse(RefusalStage::kStart, e.what());
  }
}

void ReadFtpServer(Field& f) {
  f.s.FtpServer = f.Read(f.s.FtpServer);
  const std::vector<std::string> words = Words(f.s.FtpServer);
  f.s.FtpHost = words.empty() ? std::string() : words[0];
  f.s.FtpPort = 0;
  std::int32_t port = 0;
  if (words.size() == 2 && TryStrToInt(words[1], port)) f.s.FtpPort = port;
}

void ReadFtpSecurity(Field& f) {
  const std::string text = f.Read("none");
  const auto security = Choice<RemoteSecurity>(text, {{"none", RemoteSecurity::kNone},
                                                      {"tls", RemoteSecurity::kTls},
                                                      {"implicit", RemoteSecurity::kImplicit},
                                                      {"sftp", RemoteSecurity::kSftp}});
  if (security) {
    f.s.FtpSecurity = *security;
  } else {
    f.Refuse(RefusalStage::kStart, "Unknown [ftp] security \"" + Trim(text) + "\": use none, tls, implicit or sftp");
  }
}

void ReadSmtpSecurity(Field& f) {
  const std::string text = f.Read("");
  // Not a refusal of the run: a mail only informs, so each one fails.
  f.s.SmtpSecurityMode = Choice<SmtpSecurity>(text, {{"none", SmtpSecurity::kNone},
                                                      {"starttls", SmtpSecurity::kStartTls},
                                                      {"tls", SmtpSecurity::kTls}})
                             .value_or(SmtpSecurity::kUnknown);
  if (f.s.SmtpSecurityMode == SmtpSecurity::kUnknown) f.NotTaken(text, "no mail can be sent");
}

// The name goes into tar's argument string, which is split by the Windows
// rules on every system (a name that is no Windows file name in any case):
// a quote there would end an argument inside the name.
void ReadBackupName(Field& f) {
  f.s.BackupName = f.Read(f.s.BackupName);
  if (f.s.BackupName.find('"') != std::string::npos) {
    f.Refuse(RefusalStage::kStart, "[settings] name " + f.s.BackupName +
                                       " must not hold a double quote (\"): tar's arguments would split at it");
  }
}

void ReadAllowPlainAuth(Field& f) {
  const std::string allow = FoldedWord(f.Read(""));
  f.s.SmtpAllowPlainAuth = !f.Earlier("smtp", "security").empty() &&
                           f.s.SmtpSecurityMode == SmtpSecurity::kNone && allow == "yes";
}

// In the order a run has always read them: a cut value's warning comes in
// this order too.
const std::vector<KeyRow>& KeyTable() {
  static const std::vector<KeyRow> rows = {
      {{"settings", "name"}, ReadBackupName},
      {{"settings", "folder"}, [](Field& f) { f.s.Folder = f.Read(platform::DefaultRootFolder()); }},
      {{"settings", "days"}, ReadDays},
      {{"settings", "wget"}, KVD_TEXT(Wget)},
      {{"settings", "wget_start"}, KVD_TEXT(WgetStart)},
      {{"settings", "wget_failure"}, KVD_TEXT(WgetFailure)},
      {{"settings", "wget_timeout"},
       [](Field& f) {
         f.Number(f.s.WgetTimeout, 1, kMostInt, std::to_string(kDefaultHookTimeoutSeconds) + " seconds are used");
       }},
      {{"settings", "keep"}, [](Field& f) { ReadKeep(f, f.s.Keep); }},
      {{"settings", "compressor"}, ReadCompressor},
      {{"settings", "encrypt_to"}, ReadEncryptTo},
      {{"settings", "verify"}, ReadVerify},
      {{"settings", "whole_tree"}, ReadWholeTree},
      {{"settings", "exclude"}, ReadExclude},
      // As with the FTP bound, no way to switch it off: a hung tool would hold the run.
      {{"settings", "archive_timeout"},
       [](Field& f) {
         f.Number(f.s.ArchiveTimeout, 1, kMostInt,
                  std::to_string(kDefaultArchiveTimeoutSeconds) + " seconds are used");
       }},
      {{"settings", "metrics_file"}, [](Field& f) { f.s.MetricsFile = Trim(f.Read(f.s.MetricsFile)); }},
      {{"ftp", "server"}, ReadFtpServer},
      {{"ftp", "user"}, KVD_TEXT(FtpUser)},
      {{"ftp", "password"}, KVD_TEXT(FtpPassword)},
      {{"ftp", "folder"}, KVD_TEXT(FtpFolder)},
      // No way to switch the bound off: a silent server would hold the run for ever.
      {{"ftp", "timeout"},
       [](Field& f) {
         f.Number(f.s.FtpTimeout, 1, kMostInt, std::to_string(kDefaultFtpTimeoutSeconds) + " seconds are used");
       }},
      {{"ftp", "security"}, ReadFtpSecurity},
      {{"ftp", "ca_file"}, [](Field& f) { f.s.FtpCaFile = Trim(f.Read("")); }},
      {{"ftp", "host_key"}, [](Field& f) { f.s.FtpHostKey = Trim(f.Read("")); }},
      {{"ftp", "known_hosts"}, [](Field& f) { f.s.FtpKnownHosts = Trim(f.Read("")); }},
      {{"ftp", "key_file"}, [](Field& f) { f.s.FtpKeyFile = Trim(f.Read("")); }},
      {{"ftp", "keep"}, [](Field& f) { ReadKeep(f, f.s.FtpKeep); }},
      {{"smtp", "server"}, KVD_TEXT(SmtpServer)},
      {{"smtp", "port"}, [](Field& f) { f.Number(f.s.SmtpPort, 1, 65535, "port 25 is used"); }},
      {{"smtp", "sender"}, KVD_TEXT(Sender)},
      {{"smtp", "recipient"}, KVD_TEXT(Recipient)},
      {{"smtp", "security"}, ReadSmtpSecurity},
      {{"smtp", "user"}, KVD_TEXT(SmtpUser)},
      {{"smtp", "password"}, KVD_TEXT(SmtpPassword)},
      {{"smtp", "ca_file"}, KVD_TEXT(SmtpCaFile)},
      {{"smtp", "allow_plain_auth"}, ReadAllowPlainAuth},
      // Judged together once read (JudgeS3Settings).
      {{"s3", "endpoint"}, [](Field& f) { f.s.S3.endpoint = Trim(f.Read("")); }},
      {{"s3", "region"}, [](Field& f) { f.s.S3.region = Trim(f.Read("")); }},
      {{"s3", "bucket"}, [](Field& f) { f.s.S3.bucket = Trim(f.Read("")); }},
      {{"s3", "prefix"}, [](Field& f) { f.s.S3.prefix = Trim(f.Read("")); }},
      {{"s3", "access_key"}, [](Field& f) { f.s.S3.accessKey = Trim(f.Read("")); }},
      // Blanks around a secret are as likely typed by mistake as meant; the
      // reader drops them as it does for every value.
      {{"s3", "secret_key"}, [](Field& f) { f.s.S3.secretKey = Trim(f.Read("")); }},
      {{"s3", "ca_file"}, [](Field& f) { f.s.S3.caFile = Trim(f.Read("")); }},
      {{"s3", "path_style"}, [](Field& f) { f.s.S3.pathStyle = Trim(f.Read("")); }},
      {{"s3", "part_size"}, [](Field& f) { f.s.S3.partSize = Trim(f.Read("")); }},
      {{"s3", "keep"}, [](Field& f) { f.s.S3.keep = Trim(f.Read("")); }},
      {{"s3", "timeout"}, [](Field& f) { f.s.S3.timeout = Trim(f.Read("")); }},
  };
  return rows;
}

#undef KVD_TEXT

// What curl needs of the [ftp] keys together; the system ftp client takes
// its values as written. The first problem found is the refusal.
std::string RemoteRefusal(const RunSettings& s, const std::string& securityText) {
  if (s.FtpSecurity == RemoteSecurity::kNone) return {};
  const std::vector<std::string> words = Words(s.FtpServer);
  if (words.empty() || words.size() > 2 ||
      words[0].find_first_of("/@?#[]") != std::string::npos) {
    return "[ftp] server must be a host name, then optionally a port: \"" + s.FtpServer + "\"";
  }
  if (words.size() == 2) {
    std::int32_t port = 0;
    if (!TryStrToInt(words[1], port) || port < 1 || port > 65535) {
      return "[ftp] server's port is not a port number: \"" + words[1] + "\"";
    }
  }
  if (s.FtpUser.find(':') != std::string::npos) {
    return "[ftp] user must not hold a colon for security=" + LowerAscii(securityText);
  }
  if (s.FtpSecurity != RemoteSecurity::kSftp) return {};
  if (s.FtpHostKey.empty() && s.FtpKnownHosts.empty()) return "[ftp] host_key or known_hosts is needed for sftp";
  if (!s.FtpHostKey.empty() && HostKeyBase64(s.FtpHostKey).empty()) {
    return "[ftp] host_key must be a SHA256:... fingerprint as ssh-keygen -lf prints it";
  }
  return {};
}

// The values written into the ftp client's script or curl's configuration.
// A control character there (a line break, a NUL, a tab, DEL) would end a
// line of it and start another, so each one is refused by its key.
constexpr SettingKey kScriptValueKeys[] = {
    {"settings", "name"},   {"ftp", "server"},      {"ftp", "user"},         {"ftp", "password"},
    {"ftp", "folder"},      {"ftp", "ca_file"},     {"ftp", "key_file"},     {"ftp", "known_hosts"},
    {"ftp", "host_key"},    {"s3", "endpoint"},     {"s3", "region"},        {"s3", "bucket"},
    {"s3", "prefix"},       {"s3", "access_key"},   {"s3", "secret_key"},    {"s3", "ca_file"},
};

}  // namespace

const std::vector<SettingKey>& KnownSettingKeys() {
  static const std::vector<SettingKey> keys = [] {
    std::vector<SettingKey> names;
    for (const KeyRow& row : KeyTable()) names.push_back(row.name);
    return names;
  }();
  return keys;
}

bool IsKnownSettingKey(const std::string& section, const std::string& key) {
  const std::string s = FoldedWord(section), k = FoldedWord(key);
  return std::any_of(KnownSettingKeys().begin(), KnownSettingKeys().end(),
                     [&](const SettingKey& known) { return s == known.section && k == known.key; });
}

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
  std::map<std::string, std::string> texts;
  for (const KeyRow& row : KeyTable()) {
    Field field(profile, s, texts, row.name.section, row.name.key);
    row.rule(field);
  }
  // The value is never quoted, not even in the refusal's record: it may be
  // the secret.
  for (const SettingKey& key : kScriptValueKeys) {
    if (!HasControl(texts[std::string(key.section) + "/" + key.key])) continue;
    s.Refusals.push_back({key.section, key.key, "", RefusalStage::kStart,
                          "[" + std::string(key.section) + "] " + key.key +
                              " must not hold control characters (a tab, another byte below 32, or 127); "
                              "the value is not shown: retype it"});
  }
  // Refused at the start, where a run has always stopped for them. With a
  // bucket the [ftp] section is not used, so nothing of it is refused, and
  // without one the [s3] section is not.
  if (!s.S3.bucket.empty()) {
    std::erase_if(s.Refusals, [](const SettingRefusal& r) { return r.section == "ftp"; });
    const bool s3Refused = std::any_of(s.Refusals.begin(), s.Refusals.end(),
                                       [](const SettingRefusal& r) { return r.section == "s3"; });
    try {
      // Keys refused above never reach curl's configuration.
      if (!s3Refused) s.S3Upload = JudgeS3Settings(s.S3);
    } catch (const Exception& e) {
      s.Refusals.push_back({"s3", "", "", RefusalStage::kStart, e.what()});
    }
  } else {
    std::erase_if(s.Refusals, [](const SettingRefusal& r) { return r.section == "s3"; });
    const std::string remote = RemoteRefusal(s, Trim(texts["ftp/security"]));
    if (!remote.empty()) s.Refusals.push_back({"ftp", "server", s.FtpServer, RefusalStage::kStart, remote});
    if (s.FtpSecurity == RemoteSecurity::kSftp && !s.FtpHostKey.empty()) s.FtpHostKey = HostKeyBase64(s.FtpHostKey);
  }
  // The transport is judged before the patterns, as a run always has: a
  // file wrong in both stops on the transport.
  std::stable_partition(s.Refusals.begin(), s.Refusals.end(),
                        [](const SettingRefusal& r) { return !(r.section == "settings" && r.key == "exclude"); });
  return s;
}

void RaiseRefusal(const RunSettings& settings, RefusalStage stage) {
  for (const SettingRefusal& refusal : settings.Refusals) {
    if (refusal.stage == stage) throw Exception(refusal.message);
  }
}

const SettingRefusal* RefusalOf(const RunSettings& settings, const std::string& section, const std::string& key) {
  for (const SettingRefusal& refusal : settings.Refusals) {
    if (refusal.section == section && refusal.key == key) return &refusal;
  }
  return nullptr;
}

SmtpOptions NotificationServer(const RunSettings& s) {
  SmtpOptions smtp;
  smtp.host = s.SmtpServer;
  smtp.port = s.SmtpPort;
  smtp.security = s.SmtpSecurityMode;
  smtp.user = s.SmtpUser;
  smtp.password = s.SmtpPassword;
  smtp.caFile = s.SmtpCaFile;
  smtp.allowPlainAuth = s.SmtpAllowPlainAuth;
  return smtp;
}

HookBounds HookSettings(const RunSettings& s) { return {s.FtpTimeout, s.WgetTimeout}; }

RemoteConfig RemoteSettings(const RunSettings& s) {
  RemoteConfig config;
  config.server = s.FtpServer;
  config.host = s.FtpHost;
  config.port = s.FtpPort;
  config.user = s.FtpUser;
  config.password = s.FtpPassword;
  config.folder = s.FtpFolder;
  config.security = s.FtpSecurity;
  config.caFile = s.FtpCaFile;
  config.hostKeySha256 = s.FtpHostKey;
  config.knownHosts = s.FtpKnownHosts;
  config.keyFile = s.FtpKeyFile;
  config.timeoutSeconds = s.FtpTimeout;
  return config;
}

ArchiveOptions ArchiveSettings(const RunSettings& s) {
  ArchiveOptions options{s.Compressor, s.EncryptTo, "", "", s.ArchiveTimeout};
  if (const SettingRefusal* refused = RefusalOf(s, "settings", "encrypt_to")) options.recipientsRefusal = refused->message;
  if (const SettingRefusal* refused = RefusalOf(s, "settings", "compressor")) options.compressorRefusal = refused->message;
  return options;
}

}  // namespace kvd
