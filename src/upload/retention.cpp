#include "upload/retention.h"

#include <algorithm>
#include <utility>

#include "digest/digest_file.h"
#include "history/index.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"

namespace kvd {
namespace {

// Says so when names dated after tonight hold retention back.
void ReportLaterArchives(const std::vector<std::string>& names, const std::string& backupName,
                         const std::string& suffix, const std::string& current,
                         const RetentionReport& report) {
  // Worked out again here because ArchivesToRemove returns the same empty list whether nothing is
  // surplus or a later date holds it back.
  const std::vector<std::string> later = ArchivesDatedAfter(names, backupName, suffix, current);
  if (later.empty()) return;
  std::string list;
  for (const std::string& name : later) list += (list.empty() ? "" : ", ") + name;
  report.failed("archives dated after today: " + list + "; check the clock");
}

}  // namespace

void RemoveOldLocalArchives(const std::string& archiveFolder, const std::string& backupName,
                            const std::string& suffix, const std::string& current, int keep,
                            const RetentionReport& report) {
  if (keep <= 0) return;
  std::vector<std::string> names;
  {
    platform::DirectoryReader reader;
    const platform::ErrorCode opened = reader.Open(archiveFolder);
    if (platform::Failed(opened)) {
      report.failed("the archive folder cannot be read (" + platform::ErrorText(opened) + ")");
      return;
    }
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
      if (entry.attributes & platform::kAttrDirectory) continue;
      names.emplace_back(entry.name);
    }
  }
  ReportLaterArchives(names, backupName, suffix, current, report);
  for (const std::string& name : ArchivesToRemove(names, backupName, suffix, current, keep)) {
    if (!platform::RemoveFile(archiveFolder + name)) {
      report.failed("old archive " + name + " could not be removed");
      continue;
    }
    report.removed(name);
    // The list, the digest and the index are of no use without their
    // archive (nor is an index a killed run left before encrypting it).
    // One already gone is fine.
    for (const std::string& companion : {ListFileOfArchive(name, suffix), DigestFileOfArchive(name), IndexNameOf(name),
                                         DigestFileOfArchive(IndexNameOf(name)), name + ".index.gz"}) {
      if (platform::FileExists(archiveFolder + companion) && !platform::RemoveFile(archiveFolder + companion)) {
        report.failed("file " + companion + " could not be removed");
      }
    }
  }
}

namespace {

// Runs one remote step; whatever goes wrong there (a script that cannot be
// written included) is a warning and false: only a terminate request stops
// the run.
template <typename Step>
bool WarnOnFailure(const RetentionReport& report, Step step) {
  try {
    step();
    return true;
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    report.failed(e.what());
    return false;
  }
}

}  // namespace

namespace {

// names: the folder's listing, which shows what belongs to each archive.
void RemoveListed(RemoteStore& store, const std::vector<std::string>& names, const std::vector<std::string>& archives,
                  const RetentionReport& report) {
  for (const std::string& name : archives) {
    if (!WarnOnFailure(report, [&] { store.Remove(name); })) continue;
    report.removed(name);
    // What belongs to it goes with it, where the listing shows it.
    for (const std::string& companion :
         {DigestFileOfArchive(name), IndexNameOf(name), DigestFileOfArchive(IndexNameOf(name))}) {
      if (std::find(names.begin(), names.end(), companion) == names.end()) continue;
      WarnOnFailure(report, [&] { store.Remove(companion); });
    }
  }
}

}  // namespace

void RemoveRemoteArchives(RemoteStore& store, const std::vector<std::string>& archives,
                          const RetentionReport& report) {
  if (archives.empty()) return;
  std::vector<std::string> names;
  if (!WarnOnFailure(report, [&] { names = store.ListNames(); })) return;
  RemoveListed(store, names, archives, report);
}

void RemoveOldRemoteArchives(RemoteStore& store, const std::string& backupName,
                             const std::string& suffix, const std::string& current, int keep,
                             const RetentionReport& report) {
  if (keep <= 0) return;
  std::vector<std::string> names;
  if (!WarnOnFailure(report, [&] { names = store.ListNames(); })) return;
  ReportLaterArchives(names, backupName, suffix, current, report);
  RemoveListed(store, names, ArchivesToRemove(names, backupName, suffix, current, keep), report);
}

}  // namespace kvd
