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
#include "upload/remote_path.h"
#include "upload/remote_store.h"
#include "upload/retention.h"
#include "upload/s3_store.h"
#include "tools/run_tool.h"
#include "utils/date_time.h"
#include "utils/errors.h"

namespace kvd {
namespace {

// What the steps are handed: the run's names and the typed options of each
// step, derived once before the first step.
struct RunPlan {
  CalendarDate runDate;
  std::int64_t cutoffDay = 0;
  std::string listFileName;
  std::string archiveName;
  std::string archiveFileName;
  std::string suffix;
  std::string recordPath;  // the record of the last proven copy
  SmtpOptions mail;
  HookBounds hooks;
  ArchiveOptions archiving;
  RemoteConfig remote;
  // A bucket: the archive goes there instead of the [ftp] server.
  std::optional<S3Settings> s3;
  std::string destination;  // for the log line of the upload
  std::string remoteFolder;  // where retention names what it removes
  std::int32_t remoteKeep = 0;
};

RunPlan PlanRun(const RunSettings& s, const CalendarDate& runDate, const std::string& programFolder) {
  RunPlan plan;
  plan.runDate = runDate;
  plan.suffix = ArchiveSuffix(s);
  plan.listFileName = ListFileName(runDate, s.BackupName);
  plan.archiveName = ArchiveName(runDate, s.BackupName, plan.suffix);
  plan.archiveFileName = ArchiveFileName(plan.archiveName);
  plan.recordPath = programFolder + ProvenRecordName(s.BackupName);
  plan.mail = NotificationServer(s);
  plan.hooks = HookSettings(s);
  plan.archiving = ArchiveSettings(s);
  plan.remote = RemoteSettings(s);
  plan.s3 = s.S3Upload;
  plan.destination = plan.s3 ? S3Destination(s.S3) : s.FtpServer;
  // With S3 the folder is the prefix and the count [s3] keep.
  plan.remoteFolder = plan.s3 ? plan.s3->store.prefix : s.FtpFolder;
  plan.remoteKeep = plan.s3 ? plan.s3->keep : s.FtpKeep;
  plan.cutoffDay = CutoffDay(runDate, s.Days);
  return plan;
}

void Notify(const RunContext& run, const SmtpOptions& mail, const char* what, const Notification& n) {
  const NotificationResult sent =
      SendNotification(mail, run.settings.Sender, run.settings.Recipient, n.subject, n.body, run.clock);
  if (!sent) platform::ShowWarning(std::string(what) + " not sent: " + sent.reason);
}

// Old archives of this backup beyond the newest keep go from the server,
// then from archive/, only once tonight's copy is proven on the server,
// never on the server's word alone: it may hold a cut file. The log names
// each by its path: "FOLDER/NAME" on the server (NAME without a folder),
// "archive/NAME" here, so the two read apart.
void PruneArchives(RunContext& run, RemoteStore& store, const RunPlan& plan, CopyProof proof) {
  const RunSettings& s = run.settings;
  if (!ProvesCopy(proof)) {
    if (s.Keep > 0 || s.FtpKeep > 0 || plan.remoteKeep > 0) {
      platform::ShowWarning(
          "old archives are kept: the server could not report the stored size, so tonight's copy is "
          "not proven and retention does not run");
    }
    return;
  }
  RemoveOldRemoteArchives(store, s.BackupName, plan.suffix, plan.archiveFileName, plan.remoteKeep,
                          {[&](const std::string& name) {
                             run.log.WriteLine("Removed old archive " + RemotePath(plan.remoteFolder, name));
                           },
                           [](const std::string& problem) {
                             platform::ShowWarning("Retention on the server: " + problem);
                           }});
  StopIfTerminating();
  const std::string folder = std::string("archive") + platform::kPathDelim;
  RemoveOldLocalArchives(run.programFolder + folder, s.BackupName, plan.suffix, plan.archiveFileName, s.Keep,
                         {[&](const std::string& name) { run.log.WriteLine("Removed old archive " + folder + name); },
                          [](const std::string& problem) {
                            platform::ShowWarning("Retention in the archive folder: " + problem);
                          }});
  StopIfTerminating();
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

// Lists what tonight's archive holds: nothing changed since the last proven
// copy is missed, however long ago it was, and nothing new to the tree
// since then, whatever its dates. Fills tonight with the paths of tonight's
// tree, for the next record.
void ListTonightsFiles(RunContext& run, const RunPlan& plan, const std::string& root, std::vector<std::uint64_t>& tonight) {
  std::optional<ProvenRecord> lastProven = LastProvenCopy(plan.recordPath, root);
  const std::int64_t listCutoff =
      CatchUpCutoff(plan.cutoffDay, lastProven ? std::optional<std::int64_t>(lastProven->day) : std::nullopt);
  if (listCutoff < plan.cutoffDay) run.log.WriteLine(CatchingUpText(listCutoff));
  const SeenPaths seen(lastProven ? std::move(lastProven->hashes) : std::vector<std::uint64_t>());
  const bool haveRecord = lastProven.has_value();
  lastProven.reset();
  MakeRoomForTonight(tonight, seen.Size());
  run.log.WriteLine("Creating list of files to be archived.");
  const ListedFiles listed = BuildFileList(run.folderMap, run.programFolder + plan.listFileName, listCutoff,
                                           ArrivalsTracking{haveRecord ? &seen : nullptr, &tonight});
  run.figures.files = listed.count;
  run.figures.readBytes = listed.bytes;
  run.log.WriteLine("Done. List contains " + std::to_string(listed.count) + " item(s)");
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
  const RunSettings& s = run.settings;
  // A transport that cannot work, or a pattern that cannot be used, stops
  // the run before anything is sent.
  RaiseRefusal(s, RefusalStage::kStart);
  run.folderMap.Exclude(s.Exclusions);
  const Notification started = StartNotification(run.clock.Now(), s, run.locale);
  const RunPlan plan = PlanRun(s, RunDate(run.clock.Now()), run.programFolder);

  Notify(run, plan.mail, "start notification", started);
  // A terminate request stops the run between steps as well as in a tool.
  StopIfTerminating();
  RunCompletionHook(WithHookFigures(s.WgetStart, HookFiguresOf(run.figures, "started")), "the start hook",
                    plan.hooks);
  StopIfTerminating();

  log.WriteLine("Creating folder structure map.");
  run.folderMap.LeaveOut(run.programFolder + "archive");
  run.folderMap.SetRoot(s.Folder);
  run.folderMap.FullExpand();
  log.WriteLine("Done. Folder structure map contains " + std::to_string(run.folderMap.Count()) +
                " item(s).");
  StopIfTerminating();

  const std::string root = run.folderMap.Count() > 0 ? run.folderMap.PathName(0) : std::string();
  std::vector<std::uint64_t> tonight;
  ListTonightsFiles(run, plan, root, tonight);
  StopIfTerminating();

  log.WriteLine("Archiving files.");
  // Size and digest are those of the file that leaves the machine (the
  // encrypted one when encrypting), taken while it was written.
  const FileFingerprint archive = ArchiveFiles(plan.archiveName, plan.listFileName, plan.archiving);
  run.figures.archiveBytes = static_cast<std::uint64_t>(archive.size);
  log.WriteLine("Done archiving files.");
  StopIfTerminating();

  const Notification uploading =
      UploadNotification(run.clock.Now(), s, plan.archiveFileName, archive.size, archive.digest, run.locale);
  Notify(run, plan.mail, "upload notification", uploading);
  StopIfTerminating();

  log.WriteLine("Sending archive to " + plan.destination);
  std::unique_ptr<RemoteStore> store;
  if (plan.s3) {
    auto s3Store = std::make_unique<S3Store>(plan.s3->store);
    s3Store->KnowDigest(plan.archiveName, archive.digest);
    store = std::move(s3Store);
  } else {
    store = MakeRemoteStore(plan.remote);
  }
  CopyProof proof = store->Store(plan.archiveName, archive.size);
  log.WriteLine("Done sending archive");
  StopIfTerminating();
  // Whoever fetches the archive back, by kvd or by hand, checks it against this.
  StoreDigestFile(*store, plan.archiveName, archive.digest);
  StopIfTerminating();
  if (s.Verify) {
    log.WriteLine("Verifying archive on the server");
    const ScratchFolder scratch(kVerifyScratchStem);
    const ArchiveCheck check =
        CheckStoredArchive(*store, scratch, plan.archiveFileName, plan.archiveName, "", true, false);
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
      WriteProvenRecord(plan.recordPath, {now, DayNumber(plan.runDate), root, std::move(tonight)});
    } catch (const InOutError& e) {
      platform::ShowWarning("The record of tonight's proven copy was not written (" + std::string(e.what()) +
                            "); the next run lists by the last record it finds");
    }
  }

  PruneArchives(run, *store, plan, proof);
  const Notification completed = CompletionNotification(run.clock.Now(), s, run.locale);
  Notify(run, plan.mail, "completion notification", completed);
  StopIfTerminating();

  RunCompletionHook(WithHookFigures(s.Wget, HookFiguresOf(run.figures, "complete")), "the completion hook",
                    plan.hooks);
}

}  // namespace kvd
