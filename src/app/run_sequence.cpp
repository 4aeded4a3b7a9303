#include "app/run_sequence.h"

#include <memory>
#include <optional>
#include <vector>

#include "app/round_trip.h"
#include "app/run_names.h"
#include "app/settings.h"
#include "mail/notification.h"
#include "platform/application.h"
#include "platform/file_system.h"
#include "selection/arrivals.h"
#include "selection/exclusions.h"
#include "selection/file_list.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "upload/curl_store.h"
#include "upload/remote_path.h"
#include "upload/remote_store.h"
#include "upload/retention.h"
#include "upload/s3_store.h"
#include "tools/run_tool.h"
#include "utils/errors.h"

namespace kvd {
namespace {

void Notify(const RunContext& run, const char* what, const Notification& n) {
  NotifyRecipients(run.settings, what, n, run.clock);
}

// Only after the night's copy was proven: the old archives of this backup
// beyond the newest [settings] keep go from archive/. The log names each by
// the path it had, "archive/NAME", so it reads apart from the server's.
void PruneLocalArchives(RunContext& run, const std::string& archiveFileName) {
  const std::string folder = std::string("archive") + platform::kPathDelim;
  RemoveOldLocalArchives(run.programFolder + folder, run.settings.BackupName,
                         ArchiveSuffix(run.settings), archiveFileName, run.settings.Keep,
                         {[&](const std::string& name) {
                            run.log.WriteLine("Removed old archive " + folder + name);
                          },
                          [](const std::string& problem) {
                            platform::ShowWarning("Retention in the archive folder: " + problem);
                          }});
}

// The same on the server, through the client of the upload. The log names
// each by its path there, "FOLDER/NAME" (NAME without a folder).
// With S3 the folder is the prefix and the count [s3] keep.
void PruneRemoteArchives(RunContext& run, RemoteStore& store, const std::string& archiveFileName,
                         const std::optional<S3Settings>& s3) {
  const std::string& folder = s3 ? s3->store.prefix : run.settings.FtpFolder;
  RemoveOldRemoteArchives(store, run.settings.BackupName, ArchiveSuffix(run.settings),
                          archiveFileName, s3 ? s3->keep : run.settings.FtpKeep,
                          {[&](const std::string& name) {
                             run.log.WriteLine("Removed old archive " + RemotePath(folder, name));
                           },
                           [](const std::string& problem) {
                             platform::ShowWarning("Retention on the server: " + problem);
                           }});
}

// The last proven copy's record, when it can be used for this tree; a
// damaged one or one of another folder is a warning and counts as none.
std::optional<ProvenRecord> LastProvenCopy(const std::string& path, const std::string& root) {
  std::string damage;
  std::optional<ProvenRecord> record = ReadProvenRecord(path, damage);
  if (!damage.empty()) {
    platform::ShowWarning("The record of the last proven copy " + path + " is ignored: " + damage +
                          "; files are listed by their dates alone");
  } else if (record && record->root != root) {
    platform::ShowWarning("The record of the last proven copy " + path + " is of another folder (" + record->root +
                          "); files are listed by their dates alone");
    record.reset();
  }
  return record;
}

}  // namespace

HookFigures HookFiguresOf(const RunFigures& f, const char* status) {
  return {status, f.files, f.readBytes, static_cast<std::int64_t>(f.SecondsSoFar()), f.error};
}

void NotifyRecipients(const RunSettings& s, const char* what, const Notification& n,
                      const platform::Clock& clock) {
  const NotificationResult sent =
      SendNotification(NotificationServer(s), s.Sender, s.Recipient, n.subject, n.body, clock);
  if (!sent) platform::ShowWarning(std::string(what) + " not sent: " + sent.reason);
}

void RunBackup(RunContext& run) {
  RunLog& log = run.log;

  const CalendarDate runDate = RunDate(run.clock.Now());
  const RunSettings& s = run.settings;
  const std::int64_t cutoffDay = CutoffDay(runDate, s.Days);

  const std::string listFileName = ListFileName(runDate, s.BackupName);
  const std::string archiveName = ArchiveName(runDate, s.BackupName, ArchiveSuffix(s));
  const std::string recordPath = run.programFolder + ProvenRecordName(s.BackupName);
  // A value that would break a script's line, a transport that cannot
  // work, or a pattern that cannot be used, stops the run before anything
  // is sent.
  RefuseControlCharacters(s);
  const std::optional<S3Settings> s3 = JudgeS3Settings(s.S3);
  if (!s3) CheckRemoteSettings(RemoteSettings(s));
  run.folderMap.Exclude(ExclusionList::Parse(s.Exclude));

  Notify(run, "start notification", StartNotification(run.clock.Now(), s, run.locale));
  // A terminate request stops the run between steps as well as in a tool.
  StopIfTerminating();
  RunCompletionHook(WithHookFigures(s.WgetStart, HookFiguresOf(run.figures, "started")), "the start hook",
                    HookSettings(s));
  StopIfTerminating();

  log.WriteLine("Creating folder structure map.");
  run.folderMap.LeaveOut(run.programFolder + "archive");
  run.folderMap.SetRoot(s.Folder);
  run.folderMap.FullExpand();
  log.WriteLine("Done. Folder structure map contains " + std::to_string(run.folderMap.Count()) +
                " item(s).");
  StopIfTerminating();

  // Nothing changed since the last proven copy is missed, however long ago
  // it was, and nothing new to the tree since then, whatever its dates.
  const std::string root = run.folderMap.Count() > 0 ? run.folderMap.PathName(0) : std::string();
  std::vector<std::uint64_t> tonight;  // the paths of tonight's tree, for the next record
  {
    std::optional<ProvenRecord> lastProven = LastProvenCopy(recordPath, root);
    const std::int64_t listCutoff =
        CatchUpCutoff(cutoffDay, lastProven ? std::optional<std::int64_t>(lastProven->day) : std::nullopt);
    if (listCutoff < cutoffDay) log.WriteLine(CatchingUpText(listCutoff));
    const SeenPaths seen(lastProven ? std::move(lastProven->hashes) : std::vector<std::uint64_t>());
    const bool haveRecord = lastProven.has_value();
    lastProven.reset();
    // Room for a tree that grew a little, so the vector is not copied as it grows.
    tonight.reserve(seen.Size() + seen.Size() / 16);
    log.WriteLine("Creating list of files to be archived.");
    const ListedFiles listed = BuildFileList(run.folderMap, run.programFolder + listFileName, listCutoff,
                                             ArrivalsTracking{haveRecord ? &seen : nullptr, &tonight});
    run.figures.files = listed.count;
    run.figures.readBytes = listed.bytes;
    log.WriteLine("Done. List contains " + std::to_string(listed.count) + " item(s)");
  }
  StopIfTerminating();

  log.WriteLine("Archiving files.");
  // Size and digest are those of the file that leaves the machine (the
  // encrypted one when encrypting), taken while it was written.
  const FileFingerprint archive =
      ArchiveFiles(archiveName, listFileName, s.Compressor, s.EncryptTo, s.ArchiveTimeout);
  run.figures.archiveBytes = static_cast<std::uint64_t>(archive.size);
  log.WriteLine("Done archiving files.");
  StopIfTerminating();

  Notify(run, "upload notification",
         UploadNotification(run.clock.Now(), s, ArchiveFileName(archiveName), archive.size, archive.digest,
                            run.locale));
  StopIfTerminating();

  log.WriteLine("Sending archive to " + (s3 ? S3Destination(s.S3) : s.FtpServer));
  std::unique_ptr<RemoteStore> store;
  if (s3) {
    auto s3Store = std::make_unique<S3Store>(s3->store);
    s3Store->KnowDigest(archiveName, archive.digest);
    store = std::move(s3Store);
  } else {
    store = MakeRemoteStore(RemoteSettings(s));
  }
  CopyProof proof = store->Store(archiveName, archive.size);
  log.WriteLine("Done sending archive");
  StopIfTerminating();
  // Whoever fetches the archive back, by kvd or by hand, checks it against this.
  StoreDigestFile(*store, archiveName, archive.digest);
  StopIfTerminating();
  if (s.Verify) {
    log.WriteLine("Verifying archive on the server");
    const ScratchFolder scratch("kvd-verify");
    const ArchiveCheck check =
        CheckStoredArchive(*store, scratch, ArchiveFileName(archiveName), archiveName, "", true, false);
    // A copy that does not come back whole is no backup: nothing old may go.
    if (!check.problem.empty()) throw ToolStepError("Verification failed: " + check.name + ": " + check.problem);
    log.WriteLine("Done verifying archive");
    // Every byte came back as it was made: that proves the copy even where
    // the server could not report its size.
    proof = CopyProof::kContent;
    StopIfTerminating();
  }

  // Only a copy proven by size or content moves the record forward, and only
  // now: a failed night, or one on the server's word alone, loses nothing.
  if (ProvesCopy(proof)) {
    try {
      const auto now = static_cast<std::int64_t>(UnixTime(run.clock.Now()));
      WriteProvenRecord(recordPath, {now, DayNumber(runDate), root, std::move(tonight)});
    } catch (const InOutError& e) {
      platform::ShowWarning("The record of tonight's proven copy was not written (" + std::string(e.what()) +
                            "); the next run lists by the last record it finds");
    }
  }

  // Old archives may go only once tonight's copy is proven on the server,
  // never on the server's word alone: it may hold a cut file.
  if (ProvesCopy(proof)) {
    PruneRemoteArchives(run, *store, ArchiveFileName(archiveName), s3);
    StopIfTerminating();
    PruneLocalArchives(run, ArchiveFileName(archiveName));
    StopIfTerminating();
  } else if (s.Keep > 0 || s.FtpKeep > 0 || (s3 && s3->keep > 0)) {
    platform::ShowWarning(
        "old archives are kept: the server could not report the stored size, so tonight's copy is "
        "not proven and retention does not run");
  }
  Notify(run, "completion notification", CompletionNotification(run.clock.Now(), s, run.locale));
  StopIfTerminating();

  RunCompletionHook(WithHookFigures(s.Wget, HookFiguresOf(run.figures, "complete")), "the completion hook",
                    HookSettings(s));
}

}  // namespace kvd
