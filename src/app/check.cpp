#include "app/check.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "app/config_file.h"
#include "app/metrics_file.h"
#include "app/round_trip.h"
#include "app/run_names.h"
#include "app/settings.h"
#include "mail/address_list.h"
#include "mail/notification.h"
#include "platform/application.h"
#include "platform/directory.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "selection/exclusions.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "upload/remote_store.h"
#include "upload/s3_store.h"
#include "utils/conversion.h"
#include "utils/file_names.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// A reader that remembers what the settings asked for, so that every key
// the file holds and nothing reads can be named, and keeps the raw texts.
class RecordingProfile final : public platform::ProfileReader {
 public:
  explicit RecordingProfile(const platform::ProfileReader& inner) : inner_(inner) {}

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue, bool* cut) const override {
    std::string value = inner_.ReadString(section, key, defaultValue, cut);
    read_[FoldedWord(section) + "\n" + FoldedWord(key)] = value;
    return value;
  }

  bool WasRead(const std::string& section, const std::string& key) const {
    return read_.count(FoldedWord(section) + "\n" + FoldedWord(key)) != 0;
  }
  std::string Raw(const std::string& section, const std::string& key) const {
    auto it = read_.find(section + "\n" + key);
    return it == read_.end() ? std::string() : Trim(it->second);
  }

 private:
  const platform::ProfileReader& inner_;
  mutable std::map<std::string, std::string> read_;
};

bool ReadWhole(const std::string& path, std::string& content, platform::ErrorCode& error) {
  platform::InputFile file;
  error = file.Open(path);
  if (platform::Failed(error)) return false;
  char buffer[8192];
  for (;;) {
    std::size_t count = 0;
    error = file.Read(buffer, sizeof buffer, count);
    if (platform::Failed(error)) return false;
    content.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  file.Close();
  return true;
}

bool IsWholeNumber(const std::string& text, std::int32_t low, std::int32_t high) {
  std::int32_t value = 0;
  return TryStrToInt(text, value) && value >= low && value <= high;
}

// Values a run would not take as written, with what it uses instead.
void CheckValues(const RecordingProfile& raw, std::vector<std::string>& problems) {
  struct Rule {
    const char* section;
    const char* key;
    std::function<bool(const std::string&)> takes;
    std::string instead;
  };
  const Rule rules[] = {
      {"settings", "days",
       [](const std::string& t) {
         std::string d = t;
         if (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) d.replace(0, 2, "$");
         std::int32_t v = 0;
         return TryStrToInt(d, v);
       },
       "7 days are used"},
      {"settings", "keep", [](const std::string& t) { return IsWholeNumber(t, 0, 0x7FFFFFFF); },
       "every archive is kept"},
      {"ftp", "keep", [](const std::string& t) { return IsWholeNumber(t, 0, 0x7FFFFFFF); },
       "every archive is kept"},
      {"ftp", "timeout", [](const std::string& t) { return IsWholeNumber(t, 1, 0x7FFFFFFF); },
       std::to_string(kDefaultFtpTimeoutSeconds) + " seconds are used"},
      {"settings", "wget_timeout", [](const std::string& t) { return IsWholeNumber(t, 1, 0x7FFFFFFF); },
       std::to_string(kDefaultHookTimeoutSeconds) + " seconds are used"},
      {"smtp", "port", [](const std::string& t) { return IsWholeNumber(t, 1, 65535); },
       "port 25 is used"},
      {"settings", "verify",
       [](const std::string& t) {
         const std::string v = LowerAscii(t);
         return v == "yes" || v == "no";
       },
       "the archive is not verified"},
      {"smtp", "security",
       [](const std::string& t) { return SmtpSecurityFromText(t) != SmtpSecurity::kUnknown; },
       "no mail can be sent"},
  };
  for (const Rule& rule : rules) {
    const std::string text = raw.Raw(rule.section, rule.key);
    if (text.empty() || rule.takes(text)) continue;
    problems.push_back("[" + std::string(rule.section) + "] " + rule.key + "=" + text +
                       " is not taken: " + rule.instead);
  }
}


std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) text = WithoutSecret(text, secret);
  return text;
}

class Checker {
 public:
  Checker(const platform::Clock& clock, const platform::Locale& locale)
      : clock_(clock), locale_(locale) {}

  std::vector<CheckLine> Run(const std::string& programPath, bool testMail) {
    if (programPath.empty()) return Fail("program", "cannot find the program's own path");
    const std::string folder = programPath.substr(0, programPath.find_last_of(platform::kPathDelim) + 1);
    if (!platform::ChangeCurrentDirectory(folder)) {
      return Fail("program folder " + folder, "cannot be entered");
    }
    const std::string configPath = ChangeExtension(programPath, ".ini");
    const std::string configLine = "configuration file " + configPath;
    if (!platform::EntryExists(configPath)) {
      return Fail(configLine, "not found: a run would back up nothing");
    }
    // The run's own guard: never read a FIFO, a device or a file others may change.
    if (const std::string why = platform::ProfileFileRefusal(configPath); !why.empty()) {
      return Fail(configLine, why);
    }
    std::unique_ptr<platform::ProfileReader> profile;
    std::string content;
    platform::ErrorCode error = platform::OpenProfile(configPath, profile);
    if (platform::Failed(error) || !ReadWhole(configPath, content, error)) {
      return Fail(configLine, "cannot be read (" + platform::ErrorText(error) + ")");
    }
    const ConfigLineReport configLines = JudgeConfigLines(content);
    if (configLines.nothingUnderstood) return Fail(configLine, kNothingUnderstood);
    Add(configLine, "");

    RecordingProfile recorder(*profile);
    std::vector<std::string> settingsProblems;
    {
      // What the reading warns about (a cut value) is a problem of the settings.
      platform::SetWarningSink([&](const std::string& w) { settingsProblems.push_back(w); });
      settings_ = ReadRunSettings(recorder);
      platform::SetWarningSink({});
    }
    const RunSettings& s = settings_;
    secrets_ = {s.FtpPassword, s.SmtpPassword, s.S3.secretKey};
    settingsProblems.insert(settingsProblems.end(), configLines.warnings.begin(), configLines.warnings.end());
    CheckKeys(content, recorder, settingsProblems);
    CheckValues(recorder, settingsProblems);
    try {
      RefuseControlCharacters(s);
    } catch (const std::exception& e) {
      settingsProblems.push_back(e.what());
      // No script or configuration is written with such a value.
      uploadRefused_ = true;
    }
    try {
      s3_ = JudgeS3Settings(s.S3);
    } catch (const std::exception& e) {
      settingsProblems.push_back(e.what());
      s3Refused_ = true;
    }
    if (settingsProblems.empty()) Add("settings", "");
    for (const std::string& p : settingsProblems) Add("settings", p);

    CheckFolder(s.Folder);
    CheckExclusions(s.Exclude);
    CheckTools();
    CheckFtp();
    CheckMail(testMail);
    CheckRecipients();
    if (!s.MetricsFile.empty()) Add("metrics file " + s.MetricsFile, MetricsFileProblem(s.MetricsFile));
    return lines_;
  }

 private:
  std::vector<CheckLine> Fail(const std::string& what, const std::string& problem) {
    Add(what, problem);
    return lines_;
  }

  void Add(const std::string& what, const std::string& problem) {
    lines_.push_back({WithoutSecrets(what, secrets_), WithoutSecrets(problem, secrets_)});
  }

  void CheckKeys(const std::string& content, const RecordingProfile& recorder,
                 std::vector<std::string>& problems) const {
    std::set<std::string> seen;
    for (const platform::ProfileKey& k : platform::ProfileKeys(content)) {
      const std::string where = k.section.empty() ? "before the first section" : "[" + k.section + "]";
      // Lines that are no key=value line are named by number (JudgeConfigLines):
      // their text may be a mistyped secret.
      if (k.noEquals) {
        continue;
      } else if (k.section.empty() || !recorder.WasRead(k.section, k.key)) {
        problems.push_back("unknown key " + where + " " + k.key + " is ignored");
      } else if (!seen.insert(LowerAscii(k.section) + "\n" + LowerAscii(k.key)).second) {
        problems.push_back(where + " " + k.key + " is set twice: only the first counts");
      }
    }
  }

  void CheckFolder(const std::string& folder) {
    const std::string what = "backup folder " + folder;
    std::string rootText, path;
    if (!platform::ResolveFolderRoot(folder, rootText, path)) return Add(what, "not found");
    if (!platform::DirectoryExists(path)) return Add(what, "is not a folder");
    platform::DirectoryReader reader;
    const platform::ErrorCode opened = reader.Open(path);
    if (platform::Failed(opened)) return Add(what, "cannot be read (" + platform::ErrorText(opened) + ")");
    Add(what, "");
  }

  // The patterns as they will be used, or why the run would stop on them.
  void CheckExclusions(const std::string& text) {
    if (Trim(text).empty()) return;
    try {
      std::string shown;
      for (const std::string& pattern : ExclusionList::Parse(text).Texts()) {
        shown += (shown.empty() ? "" : "; ") + pattern;
      }
      Add("exclude " + shown, "");
    } catch (const ExclusionError& e) {
      Add("exclude", e.what());
    }
  }

  void CheckTool(platform::ToolRole role, const std::string& name, const std::string& why) {
    Add("tool " + name + (why.empty() ? "" : " (" + why + ")"),
        platform::ToolAvailable(role) ? "" : "not found on the search path");
  }

  void CheckTools() {
    const RunSettings& s = settings_;
    CheckTool(platform::ToolRole::kArchiver, "tar", "");
    try {
      CompressionOption(s.Compressor, std::thread::hardware_concurrency());
      Add("compressor " + s.Compressor, "");
    } catch (const std::exception& e) {
      Add("compressor " + s.Compressor, e.what());
    }
    const std::string security = FoldedWord(RemoteSettings(s).security);
    if (s3_ || s3Refused_ || !(security.empty() || security == "none")) {
      CheckTool(platform::ToolRole::kCurl, "curl", "the upload");
    } else {
      CheckTool(platform::ToolRole::kFtpClient, "ftp", "the upload");
    }
    if (!s.EncryptTo.empty()) CheckTool(platform::ToolRole::kEncryptor, "age", "encrypt_to");
    if (!s.Wget.empty() || !s.WgetStart.empty() || !s.WgetFailure.empty()) {
      CheckTool(platform::ToolRole::kFetcher, "wget", "the hooks");
    }
  }

  void CheckFtp() {
    const RunSettings& s = settings_;
    if (s3Refused_ || uploadRefused_) return;  // the settings line said why
    const std::string what =
        s3_ ? "S3 bucket " + S3Destination(s.S3)
            : "FTP login on " + s.FtpServer + (s.FtpFolder.empty() ? "" : " and folder " + s.FtpFolder);
    std::unique_ptr<RemoteStore> store;
    try {
      store = s3_ ? std::make_unique<S3Store>(s3_->store) : MakeRemoteStore(RemoteSettings(s));
      store->CheckAccess();
      Add(what, "");
    } catch (const std::exception& e) {
      Add(what, e.what());
      return;
    }
    // What --verify and --restore need: one small file fetched back.
    try {
      const std::string fetched = TryFetch(*store, s.BackupName);
      Add(fetched.empty() ? "fetching from the server (no archive of this backup there yet)"
                          : "fetching " + fetched + " from the server",
          "");
    } catch (const std::exception& e) {
      Add("fetching from the server", e.what());
    }
  }

  void CheckMail(bool testMail) {
    const RunSettings& s = settings_;
    try {
      AddressList recipients;
      recipients.SetListText(s.Recipient);
      Add("mail recipients " + s.Recipient, recipients.Count() == 0 ? "no address in the list" : "");
    } catch (const std::exception& e) {
      Add("mail recipients " + s.Recipient, e.what());
    }
    const SmtpOptions smtp = NotificationServer(s);
    const std::string what = "SMTP server " + s.SmtpServer + " port " + std::to_string(s.SmtpPort);
    const NotificationResult checked = CheckMailServer(smtp, clock_);
    Add(what, checked ? "" : checked.reason);
    if (!testMail) return;
    const NotificationResult sent =
        SendNotification(smtp, s.Sender, s.Recipient, "Test " + s.BackupName,
                         "Op " + s.BackupName + " is op " + LocalDateTimeText(clock_.Now(), locale_) +
                             " een testmail van kvd --check verstuurd",
                         clock_);
    Add("test mail to " + s.Recipient, sent ? "" : "not sent: " + sent.reason);
  }

  void CheckRecipients() {
    const RunSettings& s = settings_;
    if (s.EncryptTo.empty()) return;
    // The same judgement the archiving step makes before it starts a tool.
    Add("encryption recipients " + s.EncryptTo, RecipientsFileRefusal(s.EncryptTo));
  }

  const platform::Clock& clock_;
  const platform::Locale& locale_;
  RunSettings settings_;
  std::optional<S3Settings> s3_;
  bool s3Refused_ = false;
  bool uploadRefused_ = false;
  std::vector<std::string> secrets_;
  std::vector<CheckLine> lines_;
};

}  // namespace

std::vector<CheckLine> CheckSetup(const std::string& programPath, bool testMail,
                                  const platform::Clock& clock, const platform::Locale& locale) {
  return Checker(clock, locale).Run(programPath, testMail);
}

std::string CheckLineText(const CheckLine& line) {
  std::string text = line.what + ": " + (line.problem.empty() ? std::string("OK") : OneLine(line.problem));
  // What a file or a server said never reaches the terminal as a control byte.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return text;
}

}  // namespace kvd
