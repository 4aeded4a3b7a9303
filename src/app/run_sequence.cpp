#include "app/run_sequence.h"

#include "app/run_names.h"
#include "app/settings.h"
#include "digest/md5.h"
#include "selection/file_list.h"
#include "tools/tool_steps.h"
#include "utils/kvd_utils.h"

namespace kvd {
namespace {

// A notification only informs: its outcome never changes the run.
void Notify(const RunSettings& s, const Notification& n) {
  SendNotification(s.SmtpServer, s.SmtpPort, s.Sender, s.Recipient, n.subject, n.body);
}

}  // namespace

void RunBackup(RunContext& run) {
  RunLog& log = run.log;

  const CalendarDate runDate = RunDate(run.clock.Now());
  const RunSettings s = ReadRunSettings(run.profile);
  const std::int64_t cutoffDay = CutoffDay(runDate, s.Days);

  const std::string listFileName = ListFileName(runDate, s.BackupName);
  const std::string archiveName = ArchiveName(runDate, s.BackupName);

  Notify(s, StartNotification(run.clock.Now(), s, run.locale));

  log.WriteLine("Creating folder structure map.");
  run.folderMapper.SetRoot(s.Folder);
  run.folderMapper.FullExpand();
  log.WriteLine("Done. Folder structure map contains " + std::to_string(run.folderMapper.Count()) +
                " item(s).");

  log.WriteLine("Creating list of files to be archived.");
  const int listed = BuildFileList(run.folderMapper, run.programFolder + listFileName, cutoffDay);
  log.WriteLine("Done. List contains " + std::to_string(listed) + " item(s)");

  log.WriteLine("Archiving files.");
  ArchiveFiles(archiveName, listFileName);
  log.WriteLine("Done archiving files.");

  {
    const platform::LocalTime stamp = run.clock.Now();
    const std::string fileName = ArchiveFileName(archiveName);
    const std::int64_t size = GetFileSize(archiveName);
    const std::string digest = MD5OfFile(archiveName);
    Notify(s, UploadNotification(stamp, s, fileName, size, digest, run.locale));
  }

  log.WriteLine("Sending archive to " + s.FtpServer);
  {
    FtpUpload upload(s.FtpServer, s.FtpUser, s.FtpPassword, s.FtpFolder, archiveName);
    upload.RunClient();
    log.WriteLine("Done sending archive");
  }  // the script, which holds the password, is gone from here on

  Notify(s, CompletionNotification(run.clock.Now(), s, run.locale));

  RunCompletionHook(s.Wget);
}

}  // namespace kvd
