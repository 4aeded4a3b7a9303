#include "app/run_sequence.h"

#include <memory>
#include <optional>
#include <vector>

#include "app/night_history.h"
#include "app/round_trip.h"
#include "app/store_of.h"
#include "app/run_names.h"
#include "app/settings.h"
#include "mail/notification.h"
#include "platform/application.h"
#include "platform/file_system.h"
#include "selection/exclusions.h"
#include "selection/file_list.h"
#include "tools/archive_step.h"
#include "tools/completion_hook.h"
#include "history/index.h"
#include "upload/remote_path.h"
#include "upload/remote_store.h"
#include "upload/retention.h"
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
  HistoryNames history;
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
  plan.destination = s.S3Upload ? S3Destination(s.S3) : s.FtpServer;
  // With S3 the folder is the prefix and the count [s3] keep.
  plan.remoteFolder = s.S3Upload ? s.S3Upload->store.prefix : s.FtpFolder;
  plan.remoteKeep = s.S3Upload ? s.S3Upload->keep : s.FtpKeep;
  plan.cutoffDay = CutoffDay(runDate, s.Days);
  plan.history = {s.BackupName,         plan.suffix,   plan.archiveFileName,
                  plan.recordPath,      static_cast<std::int32_t>(DayNumber(runDate)),
                  plan.remoteKeep,      s.WholeTree,   plan.archiving.recipientsFile};
  return plan;
}

void Notify(const RunContext& run, const SmtpOptions& mail, const char* what, const Notification& n) {
  const NotificationResult sent =
      SendNotification(mail, run.settings.Sender, run.settings.Recipient, n.subject, n.body, run.clock);
  if (!sent) platform::ShowWarning(std::string(what) + " not sent: " + sent.reason);
}

// What tonight knows of the nights before it, what it lists and keeps of
// its own, from the listing to the record.
struct Tonight {
  NightHistory history;
  std::vector<RecordEntry> entries;
  std::vector<std::int32_t> holders;  // the nights tonight's index names
  std::unique_ptr<IndexStream> stream;
  FileFingerprint index;
  std::string indexName;              // archive/NAME.index.gz[.age]
};

// Lists what tonight's archive holds: nothing changed since the last proven
// copy is missed, however long ago it was and whatever its dates say,
// nothing new to the tree since then, and every file whose only copy
// leaves tonight. Writes tonight's index text as it goes.
void ListTonightsFiles(RunContext& run, const RunPlan& plan, const std::string& root, RemoteStore& store,
                       Tonight& tonight) {
  tonight.history = ReadNightHistory(run.log, store, plan.history, root);
  NightHistory& history = tonight.history;
  const std::int64_t listCutoff = CatchUpCutoff(plan.cutoffDay, history.lastProvenDay);
  if (listCutoff < plan.cutoffDay) run.log.WriteLine(CatchingUpText(listCutoff));
  MakeRoomForTonight(tonight.entries, history.seen ? history.seen->Size() : 0);
  run.log.WriteLine("Creating list of files to be archived.");
  // Compressed as it comes, alongside the listing and then the archiver.
  tonight.stream = std::make_unique<IndexStream>(plan.archiveName + ".index.gz",
                                                 IndexHead(root, plan.history.night, plan.archiveFileName));
  IndexStream& stream = *tonight.stream;
  const ListedFiles listed =
      BuildFileList(run.folderMap, run.programFolder + plan.listFileName, listCutoff,
                    ArrivalsTracking{history.seen ? &*history.seen : nullptr, &tonight.entries, &history.carry,
                                     plan.history.wholeTree, plan.history.night,
                                     [&stream](std::string& text) { stream.Take(text); }});
  run.figures.files = listed.count;
  run.figures.readBytes = listed.bytes;
  run.log.WriteLine("Done. List contains " + std::to_string(listed.count) + " item(s)");
}

// The index goes after the archive, with the same proof; what fails is a
// warning, and retention then waits for a night whose index is stored.
bool StoreIndex(RemoteStore& store, const Tonight& tonight) {
  try {
    store.KnowDigest(tonight.indexName, tonight.index.digest);
    store.Store(tonight.indexName, tonight.index.size);
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    platform::ShowWarning("the index " + tonight.indexName + " was not stored on the server: " + e.what() +
                          "; old archives are kept");
    return false;
  }
  return StoreDigestFile(store, tonight.indexName, tonight.index.digest);
}

// A digest or index of an earlier run tonight does not describe the
// archive made again now, and must not vouch for it should this run fail.
void RemoveEarlierRunsDigestAndIndex(const RunPlan& plan) {
  for (const std::string& stale : {plan.archiveName + ".md5", plan.archiveName + ".index.gz",
                                   IndexNameOf(plan.archiveName), IndexNameOf(plan.archiveName) + ".md5"}) {
    platform::RemoveFile(stale);
  }
}

// Tonight's index is of use only beside a proven copy; the compressed one
// before encryption, not at all.
struct IndexFiles {
  std::string compressed;
  std::string index;
  bool proven = false;
  ~IndexFiles() {
    if (!proven || compressed != index) platform::RemoveFile(compressed);
    if (!proven) {
      platform::RemoveFile(index);
      platform::RemoveFile(index + ".md5");
    }
  }
};

// What leaves the server tonight: only once tonight's copy and index are
// proven there, and only archives no kept night still needs. Known before
// the record is written, so the record never names an archive that is gone.
std::vector<std::string> ArchivesLeavingTonight(const Tonight& tonight, CopyProof proof, bool indexStored) {
  if (!ProvesCopy(proof) || !indexStored) return {};
  const NightHistory& history = tonight.history;
  std::vector<std::int32_t> pins;
  if (history.seen && history.carry.checkRecord && !history.carry.leaving.empty()) {
    pins = PinsOfRecord(*history.seen, tonight.entries, history.carry);
  }
  return history.carry.Removable(tonight.holders, pins);
}

// Only a copy proven by size or content moves the record forward, and only
// now: a failed night, or one on the server's word alone, loses nothing.
void SaveRecord(RunContext& run, const RunPlan& plan, const std::string& root, CopyProof proof, Tonight& tonight,
                const std::vector<std::string>& leaving) {
  if (!ProvesCopy(proof)) return;
  try {
    const auto now = static_cast<std::int64_t>(UnixTime(run.clock.Now()));
    const HistoryTable table = TableAfterTonight(tonight.history, plan.history, tonight.holders, leaving);
    WriteProvenRecord(plan.recordPath,
                      {now, DayNumber(plan.runDate), root, table.Text(), std::move(tonight.entries), false});
  } catch (const InOutError& e) {
    platform::ShowWarning("The record of tonight's proven copy was not written (" + std::string(e.what()) +
                          "); the next run lists by the last record it finds");
  }
}

// Old archives of this backup go from the server only once tonight's copy
// and index are proven there, and only those whose files tonight's archive
// carries (or that no kept night names); then the local copies beyond
// [settings] keep. The log names each by its path: "FOLDER/NAME" on the
// server (NAME without a folder), "archive/NAME" here, so the two read apart.
void PruneArchives(RunContext& run, RemoteStore& store, const RunPlan& plan, CopyProof proof,
                   const CarryPlan& carry, const std::vector<std::string>& leaving) {
  const RunSettings& s = run.settings;
  if (!ProvesCopy(proof)) {
    if (s.Keep > 0 || plan.remoteKeep > 0) {
      platform::ShowWarning(
          "old archives are kept: the server could not report the stored size, so tonight's copy is "
          "not proven and retention does not run");
    }
    return;
  }
  if (!carry.datedAfter.empty()) {
    std::string names;
    for (const std::string& name : carry.datedAfter) names += (names.empty() ? "" : ", ") + name;
    platform::ShowWarning("Retention on the server: archives dated after today: " + names + "; check the clock");
  }
  RemoveRemoteArchives(store, leaving,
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
  const std::unique_ptr<RemoteStore> store = StoreOf(s);
  RemoveEarlierRunsDigestAndIndex(plan);
  IndexFiles indexFiles{run.programFolder + plan.archiveName + ".index.gz",
                        run.programFolder + IndexNameOf(plan.archiveName)};
  Tonight tonight;
  ListTonightsFiles(run, plan, root, *store, tonight);
  StopIfTerminating();

  log.WriteLine("Archiving files.");
  // Size and digest are those of the file that leaves the machine (the
  // encrypted one when encrypting), taken while it was written.
  std::vector<std::string> warnedFiles;
  const FileFingerprint archive = ArchiveFiles(plan.archiveName, plan.listFileName, plan.archiving, &warnedFiles);
  run.figures.archiveBytes = static_cast<std::uint64_t>(archive.size);
  tonight.stream->EndListing();
  tonight.index = FinishIndex(plan.history, *tonight.stream, root, tonight.history, UnsavedPaths(warnedFiles, root),
                              run.figures.files, archive.size, tonight.entries, tonight.holders);
  tonight.indexName = IndexNameOf(plan.archiveName);
  log.WriteLine("Done archiving files.");
  StopIfTerminating();

  const Notification uploading =
      UploadNotification(run.clock.Now(), s, plan.archiveFileName, archive.size, archive.digest, run.locale);
  Notify(run, plan.mail, "upload notification", uploading);
  StopIfTerminating();

  log.WriteLine("Sending archive to " + plan.destination);
  store->KnowDigest(plan.archiveName, archive.digest);
  CopyProof proof = store->Store(plan.archiveName, archive.size);
  log.WriteLine("Done sending archive");
  StopIfTerminating();
  // Whoever fetches the archive back, by kvd or by hand, checks it against this.
  StoreDigestFile(*store, plan.archiveName, archive.digest);
  StopIfTerminating();
  const bool indexStored = StoreIndex(*store, tonight);
  StopIfTerminating();
  if (s.Verify) {
    log.WriteLine("Verifying archive on the server");
    const ScratchFolder scratch(kVerifyScratchStem);
    const ArchiveCheck check = CheckStoredArchive(*store, scratch, plan.archiveFileName, plan.archiveName, "", true,
                                                  false, archive.digest);
    // A copy that does not come back whole is no backup: nothing old may go.
    if (!check.problem.empty()) throw ToolStepError("Verification failed: " + check.name + ": " + check.problem);
    log.WriteLine("Done verifying archive");
    // Every byte came back as it was made: that proves the copy even where
    // the server could not report its size.
    proof = CopyProof::kContent;
    StopIfTerminating();
  }

  indexFiles.proven = ProvesCopy(proof);
  const std::vector<std::string> leaving = ArchivesLeavingTonight(tonight, proof, indexStored);
  // The last record is done with: its room is the sort's.
  tonight.history.seen.reset();
  SaveRecord(run, plan, root, proof, tonight, leaving);
  PruneArchives(run, *store, plan, proof, tonight.history.carry, leaving);
  const Notification completed = CompletionNotification(run.clock.Now(), s, run.locale);
  Notify(run, plan.mail, "completion notification", completed);
  StopIfTerminating();

  RunCompletionHook(WithHookFigures(s.Wget, HookFiguresOf(run.figures, "complete")), "the completion hook",
                    plan.hooks);
}

}  // namespace kvd
