// The run's settings: kvd.ini read once, at the door, into typed values.
// Every rule for a value lives here: its default, its range, the words it
// takes, and every refusal. The layers below receive typed options and
// never look at the file's text again.
//
// Adding a key:
//   1. add its typed field, with its default, to RunSettings below;
//   2. add one row to the key table in settings.cpp (section, key, and how
//      its text becomes the field: Text, Number, a parse of its own);
//      the same table tells --check which keys exist.
//   A value that cannot work either falls back to its default with a note
//   (Field::NotTaken, which --check shows) or is refused (Field::Refuse):
//   a refusal at the start stops the run before its first mail; one at the
//   archiving step reaches it through ArchiveSettings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/s3_settings.h"
#include "mail/smtp_client.h"
#include "platform/profile.h"
#include "selection/exclusions.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "upload/remote_store.h"

namespace kvd {

// Where a run stops for a refused value: the place it always stopped for
// it, so the log and the mails of such a run stay what they were.
enum class RefusalStage {
  kStart,      // right after "Configuration file found.", before any mail
  kArchiving,  // after "Archiving files.", before any tool starts (ArchiveOptions)
};

struct SettingRefusal {
  std::string section;  // the key it is about, in lower case
  std::string key;      // empty: the section as a whole
  std::string value;  // as written
  RefusalStage stage;
  std::string message;  // as the run reports it
};

struct RunSettings {
  std::string BackupName = "noname";
  std::string Folder;  // platform default root, filled by ReadRunSettings
  std::int32_t Days = 7;
  std::string Wget;
  // Monitoring hooks beside Wget: after the start notification, and on the
  // failure path after the failure mail. Same form as Wget.
  std::string WgetStart;
  std::string WgetFailure;
  // Seconds a hook may run in all before it is stopped (with a warning).
  int WgetTimeout = kDefaultHookTimeoutSeconds;
  // How many archives of this backup stay in archive/ once the night's copy
  // is proven on the server; 0 keeps all.
  std::int32_t Keep = 0;
  // What compresses the archive: auto (pigz when installed), gzip, pigz
  // or zstd.
  Compression Compressor = Compression::kAuto;
  // An age recipients file (public keys, judged when read); empty: the
  // archive is not encrypted. Relative to the program folder, which is the
  // current directory of a run and of a check.
  std::string EncryptTo;
  // Fetch tonight's archive back once its copy is proven and check it as
  // kvd --verify does; a mismatch fails the run.
  bool Verify = false;
  // yes: a run with no usable record (the first, or one whose record was
  // lost and the server could not replace) archives every file of the
  // folder, not only those changed since the cutoff.
  bool WholeTree = false;
  // Seconds the archive may go without growing before archiving fails.
  int ArchiveTimeout = kDefaultArchiveTimeoutSeconds;
  // What the backup leaves out: [settings] exclude's ";"-separated
  // patterns, parsed (a pattern that cannot be used is refused).
  ExclusionList Exclusions;
  // Where each run's figures go for Prometheus' textfile collector; empty:
  // nowhere. Relative to the program folder.
  std::string MetricsFile;
  // Built-in defaults never send data off the machine.
  std::string FtpServer = "localhost";  // "host [port]" as written
  std::string FtpHost = "localhost";    // its host alone (curl)
  int FtpPort = 0;                      // its port; 0: the transport's own
  std::string FtpUser = "snjjpngpwk";
  std::string FtpPassword;
  std::string FtpFolder = "kvd";
  // Seconds an FTP server may stay silent, or a transfer stand still,
  // before the upload counts as failed.
  int FtpTimeout = kDefaultFtpTimeoutSeconds;
  // How the archive travels: the system ftp client, or curl for FTPS
  // (explicit or implicit) and SFTP; what the encrypted ones verify the
  // server by.
  RemoteSecurity FtpSecurity = RemoteSecurity::kNone;
  std::string FtpCaFile;
  std::string FtpHostKey;  // the SHA256 fingerprint's base64, ready for curl
  std::string FtpKnownHosts;
  std::string FtpKeyFile;
  // How many stay in the remote folder; 0 keeps all.
  std::int32_t FtpKeep = 0;
  std::string SmtpServer = "localhost";
  int SmtpPort = 25;
  std::string Sender = "kvd@localhost";
  std::string Recipient = "postmaster@localhost";
  // Encryption and login for the mail server. kUnknown (a word that names
  // none) sends no mail at all.
  SmtpSecurity SmtpSecurityMode = SmtpSecurity::kNone;
  std::string SmtpUser;
  std::string SmtpPassword;
  std::string SmtpCaFile;
  // A password may travel in the clear: security=none written out and
  // allow_plain_auth=yes.
  bool SmtpAllowPlainAuth = false;
  // [s3] as written (trimmed), and as judged: a bucket there sends the
  // archive to object storage instead of [ftp]; nothing: no S3.
  S3Texts S3;
  std::optional<S3Settings> S3Upload;

  // Values not taken as written, each with what is used instead
  // ("[settings] keep=three is not taken: every archive is kept").
  std::vector<std::string> Notes;
  // Values that cannot work, in the order read.
  std::vector<SettingRefusal> Refusals;
};

// One key the program reads: the table behind ReadRunSettings and the
// check's list of known keys.
struct SettingKey {
  const char* section;
  const char* key;
};
const std::vector<SettingKey>& KnownSettingKeys();
// Whether section/key (any letter case, blanks around) is a key kvd reads.
bool IsKnownSettingKey(const std::string& section, const std::string& key);

// The days setting: "0x"/"0X" before more text reads as hexadecimal; any
// text that is not a 32-bit integer gives 7.
std::int32_t DaysFromText(const std::string& text);

// A keep setting: a whole number from 0 up; anything else keeps all (0).
std::int32_t KeepFromText(const std::string& text);

// Reads every key of the table in its order; a missing key gives its
// default. A value cut to the reader's length is warned about. Never
// raises for a value: refusals are collected in Refusals.
RunSettings ReadRunSettings(const platform::ProfileReader& profile);

// Raises the first refusal of this stage as an Exception; nothing when
// there is none. The archiving step raises its own (ArchiveSettings).
void RaiseRefusal(const RunSettings& settings, RefusalStage stage);

// The refusal about section/key, or nullptr.
const SettingRefusal* RefusalOf(const RunSettings& settings, const std::string& section,
                                const std::string& key);

// Where and how the notifications go.
SmtpOptions NotificationServer(const RunSettings& settings);

// The hooks' bounds: the [ftp] timeout for a stall, wget_timeout in all.
HookBounds HookSettings(const RunSettings& settings);

// Where and how the archive goes.
RemoteConfig RemoteSettings(const RunSettings& settings);

// What the archiving step packs with, and its refusals.
ArchiveOptions ArchiveSettings(const RunSettings& settings);

}  // namespace kvd
