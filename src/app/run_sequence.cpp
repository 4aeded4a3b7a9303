#include "app/run_sequence.h"

#include "app/run_names.h"
#include "app/settings.h"
#include "digest/file_size.h"
#include "digest/md5.h"
#include "mail/notification.h"
#include "selection/file_list.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "tools/ftp_upload.h"

namespace kvd {
namespace {

// A notification only informs: its outcome never changes the run.
void Notify(const RunContext& run, const Notification& n) {
  const RunSettings& s = run.settings;
  SendNotification(NotificationServer(s), s.Sender, s.Recipient, n.subject, n.body, run.clock);
}

}  // namespace

void RunBackup(RunContext& run) {
  RunLog& log = run.log;

  const CalendarDate runDate = RunDate(run.clock.Now());
  const RunSettings& s = run.settings;
  const std::int64_t cutoffDay = CutoffDay(runDate, s.Days);

  const std::string listFileName = ListFileName(runDate, s.BackupName);
  const std::string archiveName = ArchiveName(runDate, s.BackupName);

  Notify(run, StartNotification(run.clock.Now(), s, run.locale));

  log.WriteLine("Creating folder structure map.");
  run.folderMap.LeaveOut(run.programFolder + "archive");
  run.folderMap.SetRoot(s.Folder);
  run.folderMap.FullExpand();
  log.WriteLine("Done. Folder structure map contains " + std::to_string(run.folderMap.Count()) +
                " item(s).");

  log.WriteLine("Creating list of files to be archived.");
  const int listed = BuildFileList(run.folderMap, run.programFolder + listFileName, cutoffDay);
  log.WriteLine("Done. List contains " + std::to_string(listed) + " item(s)");

  log.WriteLine("Archiving files.");
  ArchiveFiles(archiveName, listFileName);
  log.WriteLine("Done archiving files.");

  {
    const platform::LocalTime stamp = run.clock.Now();
    const std::string fileName = ArchiveFileName(archiveName);
    const std::int64_t size = GetFileSize(archiveName);
    const std::string digest = MD5OfFile(archiveName);
    Notify(run, UploadNotification(stamp, s, fileName, size, digest, run.locale));
  }

  log.WriteLine("Sending archive to " + s.FtpServer);
  {
    FtpUpload upload(s.FtpServer, s.FtpUser, s.FtpPassword, s.FtpFolder, archiveName);
    upload.RunClient();
    log.WriteLine("Done sending archive");
  }  // the script, which holds the password, is gone from here on

  Notify(run, CompletionNotification(run.clock.Now(), s, run.locale));

  RunCompletionHook(s.Wget);
}

}  // namespace kvd
