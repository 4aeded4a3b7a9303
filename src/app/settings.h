// The run's settings, read from the configuration file beside the program.
#pragma once

#include <cstdint>
#include <string>

#include "app/s3_settings.h"
#include "mail/smtp_client.h"
#include "platform/profile.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "upload/remote_store.h"

namespace kvd {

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
  std::string Compressor = "auto";
  // An age recipients file (public keys); empty: the archive is not
  // encrypted. Relative to the program folder.
  std::string EncryptTo;
  // Fetch tonight's archive back once its copy is proven and check it as
  // kvd --verify does; a mismatch fails the run.
  bool Verify = false;
  // Seconds the archive may go without growing before archiving fails.
  int ArchiveTimeout = kDefaultArchiveTimeoutSeconds;
  // ";"-separated patterns of what the backup leaves out (ExclusionList).
  std::string Exclude;
  // Where each run's figures go for Prometheus' textfile collector; empty:
  // nowhere. Relative to the program folder.
  std::string MetricsFile;
  // Built-in defaults never send data off the machine.
  std::string FtpServer = "localhost";
  std::string FtpUser = "snjjpngpwk";
  std::string FtpPassword;
  std::string FtpFolder = "kvd";
  // Seconds an FTP server may stay silent, or a transfer stand still,
  // before the upload counts as failed.
  int FtpTimeout = 120;
  // How the archive travels: none (the system ftp client), tls, implicit or
  // sftp (curl); what the encrypted ones verify the server by.
  std::string FtpSecurity = "none";
  std::string FtpCaFile;
  std::string FtpHostKey;
  std::string FtpKnownHosts;
  std::string FtpKeyFile;
  // How many stay in the remote folder; 0 keeps all.
  std::int32_t FtpKeep = 0;
  std::string SmtpServer = "localhost";
  int SmtpPort = 25;
  std::string Sender = "kvd@localhost";
  std::string Recipient = "postmaster@localhost";
  // Encryption and login for the mail server; all empty: plain SMTP.
  std::string SmtpSecurity;  // "", none, starttls or tls
  std::string SmtpUser;
  std::string SmtpPassword;
  std::string SmtpCaFile;
  std::string SmtpAllowPlainAuth;  // "yes" permits a login without TLS
  // [s3] as written; a bucket there sends the archive to object storage
  // instead of [ftp] (judged by JudgeS3Settings).
  S3Texts S3;
};

// The days setting: "0x"/"0X" before more text reads as hexadecimal; any
// text that is not a 32-bit integer gives 7.
std::int32_t DaysFromText(const std::string& text);

// A keep setting: a whole number from 0 up; anything else keeps all (0).
std::int32_t KeepFromText(const std::string& text);

// Reads every value in the documented order; a missing key gives its
// default. A value cut to the reader's length is warned about.
RunSettings ReadRunSettings(const platform::ProfileReader& profile);

// Refuses, before anything is written or sent, a value that holds a control
// character (a byte below 32, a tab included, or 127) when it is written
// into the ftp client's script or curl's configuration: [settings] name,
// [ftp] server, user, password, folder, ca_file, key_file, known_hosts and
// host_key, and [s3] endpoint, region, bucket, prefix, access_key,
// secret_key and ca_file. A line break or a NUL there would end a line of
// the script or the configuration and start another. Raises Exception
// naming the key; the value is never quoted, as it may be the secret.
void RefuseControlCharacters(const RunSettings& settings);

// Where and how the notifications go. A password travels in the clear only
// when security=none is written out and allow_plain_auth=yes.
SmtpOptions NotificationServer(const RunSettings& settings);

// The hooks' bounds: the [ftp] timeout for a stall, wget_timeout in all.
HookBounds HookSettings(const RunSettings& settings);

// Where and how the archive goes.
RemoteConfig RemoteSettings(const RunSettings& settings);

}  // namespace kvd
