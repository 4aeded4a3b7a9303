/*
 * Tries out a backup setup and reports what it finds as lines, an empty problem meaning the item
 * is in order. Run first enters the program folder and reads the configuration; a failure there
 * mostly ends the check, since the later steps need the settings. After that the folder,
 * exclusions, tools, upload, mail, encryption and metrics checks follow one another, and a failure
 * in one does not stop the next. They share settings_ and secrets_, which must be filled before
 * them, and add to lines_. CheckLineText turns a line into text for the terminal.
 */
#include "app/check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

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
#include "utils/file_names.h"
#include "utils/secret_files.h"
#include "utils/text_utils.h"
#include "utils/work_folders.h"

namespace kvd {
namespace {

// Appends to content, and a read shorter than the buffer counts as the end. A file of exactly 8192
// bytes therefore takes a second read that gives 0. On failure error says why and content may hold
// a part.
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


std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) text = WithoutSecret(text, secret);
  return text;
}

// Made for one Run: lines_ is never emptied, so a second Run would repeat the first one's lines.
// The clock and locale are held by reference and must outlive the object.
class Checker {
 public:
  Checker(const platform::Clock& clock, const platform::Locale& locale)
      : clock_(clock), locale_(locale) {}

  std::vector<CheckLine> Run(const std::string& programPath, bool testMail) {
    if (programPath.empty()) return Fail("program", "cannot find the program's own path");
    // Keeps the delimiter: "/opt/kvd/kvd" gives "/opt/kvd/". A path without one gives an empty
    // folder, because npos + 1 is 0.
    const std::string folder = programPath.substr(0, programPath.find_last_of(platform::kPathDelim) + 1);
    // This changes the directory of the whole process and is not undone, so relative paths in the
    // settings are looked up from the program folder in the checks below.
    if (!platform::ChangeCurrentDirectory(folder)) {
      return Fail("program folder " + folder, "cannot be entered");
    }
    // As a run does; what a running backup or command holds stays.
    RemoveLeftoverSecretFiles();
    // Reported without ending the check: the configuration can still be read and judged.
    if (const std::string problem = ProgramFolderWriteProblem(folder); !problem.empty()) {
      Add("program folder " + folder, "is " + problem);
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
    // The file is read twice: profile answers for the settings, content is the raw text that the
    // line and key checks need. If OpenProfile fails, ReadWhole is not called, so error still
    // holds the first reason.
    if (platform::Failed(error) || !ReadWhole(configPath, content, error)) {
      return Fail(configLine, "cannot be read (" + platform::ErrorText(error) + ")");
    }
    const ConfigLineReport configLines = JudgeConfigLines(content);
    if (configLines.nothingUnderstood) return Fail(configLine, kNothingUnderstood);
    Add(configLine, "");

    std::vector<std::string> settingsProblems;
    {
      // What the reading warns about (a cut value) is a problem of the settings.
      platform::SetWarningSink([&](const std::string& w) { settingsProblems.push_back(w); });
      settings_ = ReadRunSettings(*profile);
      // The sink refers to the local settingsProblems, so it must be gone before Run returns; a
      // later warning would write into a dead vector.
      platform::SetWarningSink({});
    }
    const RunSettings& s = settings_;
    // Must come before the settings problems are added, as Add can take out only the secrets it
    // knows by then.
    secrets_ = {s.FtpPassword, s.SmtpPassword, s.S3.secretKey};
    settingsProblems.insert(settingsProblems.end(), configLines.warnings.begin(), configLines.warnings.end());
    CheckKeys(content, settingsProblems);
    settingsProblems.insert(settingsProblems.end(), s.Notes.begin(), s.Notes.end());
    // A refused value has a line of its own where a check below judges
    // what it is about; the others are said here.
    for (const SettingRefusal& refusal : s.Refusals) {
      // These are left to CheckFtp, CheckTools, CheckRecipients and CheckExclusions, so that a
      // refusal is not told twice.
      if (refusal.section == "ftp" || refusal.key == "compressor" || refusal.key == "encrypt_to" ||
          refusal.key == "exclude") {
        continue;
      }
      settingsProblems.push_back(refusal.message);
    }
    if (settingsProblems.empty()) Add("settings", "");
    for (const std::string& p : settingsProblems) Add("settings", p);

    CheckFolder(s.Folder);
    CheckCoverage();
    CheckExclusions();
    CheckTools();
    CheckFtp();
    CheckMail(testMail);
    CheckRecipients();
    if (!s.MetricsFile.empty()) Add("metrics file " + s.MetricsFile, MetricsFileProblem(s.MetricsFile));
    return lines_;
  }

 private:
  // Ends Run early with the lines gathered so far, the failing one last.
  std::vector<CheckLine> Fail(const std::string& what, const std::string& problem) {
    Add(what, problem);
    return lines_;
  }

  // Every line enters lines_ here, so both of its texts lose the secrets. A note is advice rather
  // than a fault, and CheckLineText marks it as such.
  void Add(const std::string& what, const std::string& problem, bool note = false) {
    lines_.push_back({WithoutSecrets(what, secrets_), WithoutSecrets(problem, secrets_), note});
  }

  // The order of the tests matters: an unknown key is reported as unknown each time it occurs and
  // never reaches the test for duplicates.
  void CheckKeys(const std::string& content, std::vector<std::string>& problems) const {
    std::set<std::string> seen;
    for (const platform::ProfileKey& k : platform::ProfileKeys(content)) {
      const std::string where = k.section.empty() ? "before the first section" : "[" + k.section + "]";
      // Lines that are no key=value line are named by number (JudgeConfigLines):
      // their text may be a mistyped secret.
      if (k.noEquals) {
        continue;
      } else if (k.section.empty() || !IsKnownSettingKey(k.section, k.key)) {
        problems.push_back("unknown key " + where + " " + k.key + " is ignored");
      } else if (!seen.insert(LowerAscii(k.section) + "\n" + LowerAscii(k.key)).second) {
        // Section and key count as the same in any letter case. The line break between them keeps
        // [a] bc and [ab] c apart, which would both be "abc" if simply joined.
        problems.push_back(where + " " + k.key + " is set twice: only the first counts");
      }
    }
  }

  // Gives exactly one line, for the first step that fails or for success. Opening the reader shows
  // that the folder can be listed, which its existence alone does not.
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
  void CheckExclusions() {
    const RunSettings& s = settings_;
    // A refused setting ends here with the refusal as its line; the patterns are not judged
    // further.
    if (const SettingRefusal* refused = RefusalOf(s, "settings", "exclude")) return Add("exclude", refused->message);
    if (s.Exclusions.Empty()) return;
    std::string shown;
    for (const std::string& pattern : s.Exclusions.Texts()) shown += (shown.empty() ? "" : "; ") + pattern;
    Add("exclude " + shown, "");
    std::string rootText, root;
    if (!platform::ResolveFolderRoot(s.Folder, rootText, root)) return;  // the folder's line said so
    // Doubts is given the root with forward slashes: "C:\data" becomes "C:/data".
    if (platform::kPathDelim != '/') std::replace(root.begin(), root.end(), platform::kPathDelim, '/');
    for (const ExclusionDoubt& doubt : s.Exclusions.Doubts(root)) {
      Add("exclude \"" + doubt.pattern + "\"", doubt.why, true);
    }
  }

  void CheckTool(platform::ToolRole role, const std::string& name, const std::string& why) {
    Add("tool " + name + (why.empty() ? "" : " (" + why + ")"),
        platform::ToolAvailable(role) ? "" : "not found on the search path");
  }

  void CheckTools() {
    const RunSettings& s = settings_;
    CheckTool(platform::ToolRole::kArchiver, "tar", "");
    if (const SettingRefusal* refused = RefusalOf(s, "settings", "compressor")) {
      Add("compressor " + refused->value, refused->message);
    } else {
      // Asked only when the setting was accepted, so the compressor gets one line with one reason:
      // the refusal or the missing tool.
      const std::string missing = MissingArchiveTool(s.Compressor, false);
      Add("compressor " + std::string(CompressionName(s.Compressor)), missing.empty() ? "" : "Archiving failed: " + missing);
    }
    // A refused security value asks for curl as well, so a mistyped setting does not make the
    // check look for the plain ftp client.
    if (!s.S3.bucket.empty() || s.FtpSecurity != RemoteSecurity::kNone || RefusalOf(s, "ftp", "security")) {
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
    if (!s.S3.bucket.empty() && !s.S3Upload) return;  // the settings line said why
    const std::string what =
        s.S3Upload ? "S3 bucket " + S3Destination(s.S3)
                   : "FTP login on " + s.FtpServer + (s.FtpFolder.empty() ? "" : " and folder " + s.FtpFolder);
    if (!s.S3Upload) {
      // The first refusal in the section is enough, and it returns before any connection is tried.
      for (const SettingRefusal& refusal : s.Refusals) {
        if (refusal.section == "ftp") return Add(what, refusal.message);
      }
    }
    std::unique_ptr<RemoteStore> store;
    try {
      store = s.S3Upload ? std::make_unique<S3Store>(s.S3Upload->store) : MakeRemoteStore(RemoteSettings(s));
      // Reports failure by throwing, so the OK line below is reached only when access worked.
      // After a failure the fetch is not tried.
      store->CheckAccess();
      Add(what, "");
    } catch (const std::exception& e) {
      Add(what, e.what());
      return;
    }
    // What --verify and --restore need: one small file fetched back.
    try {
      // Has a try of its own so that a good login and a failed fetch show as two lines. An empty
      // name means there was nothing to fetch yet, which counts as in order.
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
      // An empty list and a list that cannot be parsed both become a problem here, and the server
      // is still checked afterwards.
      Add("mail recipients " + s.Recipient, recipients.Count() == 0 ? "no address in the list" : "");
    } catch (const std::exception& e) {
      Add("mail recipients " + s.Recipient, e.what());
    }
    const SmtpOptions smtp = NotificationServer(s);
    const std::string what = "SMTP server " + s.SmtpServer + " port " + std::to_string(s.SmtpPort);
    const NotificationResult checked = CheckMailServer(smtp, clock_);
    Add(what, checked ? "" : checked.reason);
    // The test mail is sent only on request, but then also when the server check above failed; its
    // outcome is a line of its own.
    if (!testMail) return;
    const NotificationResult sent =
        SendNotification(smtp, s.Sender, s.Recipient, "Test " + s.BackupName,
                         "Op " + s.BackupName + " is op " + LocalDateTimeText(clock_.Now(), locale_) +
                             " een testmail van kvd --check verstuurd",
                         clock_);
    Add("test mail to " + s.Recipient, sent ? "" : "not sent: " + sent.reason);
  }

  // The first run's rule, said once so that nobody learns it from a restore.
  void CheckCoverage() {
    // With whole_tree on there is nothing to warn about, so no line is added at all.
    if (settings_.WholeTree) return;
    Add("coverage",
        "files unchanged since before the first run are in no archive; [settings] whole_tree=yes has the first run "
        "archive the whole folder",
        true);
  }

  void CheckRecipients() {
    const RunSettings& s = settings_;
    if (s.EncryptTo.empty()) return;
    // The judgement the settings made when they were read.
    const SettingRefusal* refused = RefusalOf(s, "settings", "encrypt_to");
    // The prefix is cut because this line is about the recipients: "Archiving failed: no key"
    // becomes "no key". The refusal of encrypt_to must keep starting with those 18 characters; a
    // shorter message would make substr throw.
    Add("encryption recipients " + s.EncryptTo,
        refused ? refused->message.substr(std::string("Archiving failed: ").size()) : "");
  }

  const platform::Clock& clock_;
  const platform::Locale& locale_;
  RunSettings settings_;
  std::vector<std::string> secrets_;
  std::vector<CheckLine> lines_;
};

}  // namespace

// A fresh Checker for each call, so no lines or secrets carry over from one check to the next.
std::vector<CheckLine> CheckSetup(const std::string& programPath, bool testMail,
                                  const platform::Clock& clock, const platform::Locale& locale) {
  return Checker(clock, locale).Run(programPath, testMail);
}

// Gives "settings: OK" for an empty problem, "coverage: note: ..." for a note and "settings: ..."
// with the reason for a fault. A note without a text would read OK too.
std::string CheckLineText(const CheckLine& line) {
  // What a file or a server said never reaches the terminal as a control byte.
  return ControlShown(line.what + ": " + (line.problem.empty() ? std::string("OK")
                                          : (line.note ? "note: " : "") + OneLine(line.problem)));
}

}  // namespace kvd
