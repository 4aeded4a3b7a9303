#include "app/run_frame.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/config_file.h"
#include "app/event_report.h"
#include "app/metrics_file.h"
#include "app/run_log.h"
#include "app/run_names.h"
#include "app/run_sequence.h"
#include "platform/application.h"
#include "platform/file_system.h"
#include "platform/profile.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "upload/curl_store.h"
#include "upload/ftp_session.h"
#include "upload/ftp_upload.h"
#include "upload/s3_store.h"
#include "tools/run_tool.h"
#include "utils/file_names.h"
#include "utils/secret_files.h"
#include "utils/errors.h"
#include "utils/date_time.h"
#include "utils/terminate_request.h"
#include "utils/work_folders.h"

namespace kvd {

int CentredPosition(int screenExtent, int windowExtent) {
  return screenExtent / 2 - windowExtent / 2;
}

std::string ApplicationTitle(const std::string& programPath) {
  std::size_t start = programPath.find_last_of(std::string("\\:") + platform::kPathDelim);
  std::string name = start == std::string::npos ? programPath : programPath.substr(start + 1);
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
  }
  return name;
}

std::string ReportText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

namespace {

std::string MessageOf(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// While it lives, every warning is a line of the log as well: an
// unattended run's standard error is thrown away, its log is read. Each
// one counts in the run's figures.
class WarningsToLog {
 public:
  WarningsToLog(RunLog& log, int& count) {
    platform::SetWarningSink([&log, &count](const std::string& message) {
      ++count;
      if (log.IsOpen()) log.WriteLine("Warning: " + OneLine(message));
    });
  }
  ~WarningsToLog() { platform::SetWarningSink({}); }
  WarningsToLog(const WarningsToLog&) = delete;
  WarningsToLog& operator=(const WarningsToLog&) = delete;
};

}  // namespace

void RunFrame::NotifyFailure(const std::string& message) const {
  const platform::LocalTime t = clock_.Now();
  NotifyRecipients(*settings_, "failure notification",
                   FailureNotification(t, *settings_, message, locale_), clock_);
}

void RunFrame::RunFailureHook() const {
  try {
    RunCompletionHook(WithHookFigures(settings_->WgetFailure, HookFiguresOf(figures_, "failed")),
                      "the failure hook", HookSettings(*settings_));
  } catch (const RunTerminated&) {
    // The hook was stopped for a terminate request; the end-of-run steps
    // still write the end of the block.
  }
}

void RunFrame::ReportFigures(RunLog& log, const std::string& error) {
  figures_.complete = error.empty();
  figures_.error = error;
  figures_.endedAt = UnixTime(clock_.Now());
  figures_.seconds = figures_.SecondsSoFar();
  if (!settings_->MetricsFile.empty()) {
    const std::string problem = WriteMetricsFile(settings_->MetricsFile, settings_->BackupName, figures_);
    if (!problem.empty()) {
      platform::ShowWarning("Metrics file " + settings_->MetricsFile + " not written: " + problem);
    }
  }
  log.WriteLine(SummaryLine(figures_));
}

void RunFrame::PlaceAndShow() {
  const platform::Size screen = platform::PrimaryScreenSize();
  const platform::Size outer = platform::WindowOuterSize({kClientWidth, kClientHeight});
  platform::ShowMainWindow("Orvane", CentredPosition(screen.width, outer.width),
                           CentredPosition(screen.height, outer.height), outer);
}

bool RunFrame::Run() {
  PlaceAndShow();
  const std::string programPath = platform::ProgramPath();
  figures_ = RunFigures();
  RunLog log;
  const WarningsToLog warningsToLog(log, figures_.warnings);
  std::unique_ptr<platform::ProfileReader> profile;
  std::string configPath;
  std::exception_ptr failure;

  try {
    // Every file of a run lies beside the program: without its folder the
    // run would work in whatever the current directory is.
    if (programPath.empty()) throw Exception("Cannot find the program's own path");
    const std::string programFolder =
        programPath.substr(0, programPath.find_last_of(platform::kPathDelim) + 1);
    // Archive, list file and FTP script are named relative to the program
    // folder, so make it the current directory wherever we were started.
    if (!platform::ChangeCurrentDirectory(programFolder)) {
      throw Exception("Cannot enter the program's folder \"" + programFolder + "\"");
    }
    CreateWorkFolders(programFolder);
    try {
      log.Open(programFolder + "log" + platform::kPathDelim + "kvd.log");
    } catch (const InOutError&) {
      RefuseReadOnlyProgramFolder(programFolder);
      throw;
    }
    // Only once the log's lock is ours: another run going on keeps its files.
    RemoveLeftoverSecretFiles();
    const platform::LocalTime start = clock_.Now();
    figures_.startedAt = UnixTime(start);
    log.WriteLine("--- Start of log, system time: " + LocalDateTimeText(start, locale_) + " ---");
    // A log folder of its own that takes writes is not enough: the secret
    // files and the lock file go beside the program.
    RefuseReadOnlyProgramFolder(programFolder);
    // A run killed outright could not remove its cut archive; it must not
    // pass for a whole one (retention would count it).
    for (const std::string& name : RemoveUnfinishedArchives(programFolder + "archive" + platform::kPathDelim)) {
      platform::ShowWarning("removed the unfinished archive archive" + std::string(1, platform::kPathDelim) + name +
                            " of a run that was killed");
    }
    configPath = ChangeExtension(programPath, ".ini");
    // A folder or an unreadable file by that name is a configuration the
    // user meant, so it is reported below rather than taken as missing.
    if (!platform::EntryExists(configPath)) {
      log.WriteLine("Configuration file not found.");
    } else {
      log.WriteLine("Configuration file found.");
      // A FIFO, a device or a file others may change is never read.
      RefuseUnsafeConfigFile(configPath);
      // An existing file we cannot read must not silently run on defaults.
      if (platform::Failed(platform::OpenProfile(configPath, profile))) {
        throw FileOpenError(configPath);
      }
      StopIfTerminating();
      const ConfigLineReport lines = JudgeConfigLines(ReadConfigText(configPath));
      for (const std::string& warning : lines.warnings) platform::ShowWarning(warning);
      // Not one line understood: a run on every default would back up "/".
      if (lines.nothingUnderstood) throw Exception("The configuration file " + configPath + " " + kNothingUnderstood);
      settings_ = ReadRunSettings(*profile);
      RunContext run{*settings_, programFolder, log, folderMap_, clock_, locale_, figures_};
      RunBackup(run);
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // End-of-run steps, in every case.
  profile.reset();
  std::string message = MessageOf(failure);
  try {
    if (log.IsOpen()) {
      // The log says why a run stopped; a run that went well keeps its lines.
      if (failure) log.WriteLine("Error: " + OneLine(message));
      // A terminate request wants the run gone now, not after a mail.
      if (failure && settings_ && !platform::IsTerminating()) {
        figures_.error = OneLine(message);
        NotifyFailure(message);
        RunFailureHook();
      }
      if (settings_) ReportFigures(log, failure ? OneLine(message) : std::string());
      log.WriteLine("--- End of log, system time: " + LocalDateTimeText(clock_.Now(), locale_) +
                    " ---");
      log.WriteEmptyLine();
      log.Close();
    }
  } catch (...) {
    failure = std::current_exception();  // the later failure is the one reported
    message = MessageOf(failure);
  }
  platform::RequestTerminate();
  // Last, so that an event log that cannot be reached changes nothing.
  const RunEvent event = settings_ ? EventOfRun(settings_->BackupName, figures_)
                                   : EventWithoutSettings(OneLine(message), configPath);
  platform::ReportToEventLog(event.type, event.text);

  if (!failure) return true;
  platform::ShowErrorReport(ApplicationTitle(programPath.empty() ? "kvd" : programPath),
                            ReportText(message));
  return false;
}

}  // namespace kvd
