/*
 * Rebuilds a backed-up folder as of one night by drawing on several archives at once.
 * RestoreByDate sorts the server's names into archives and indexes, reads the night's index, and
 * has PlanRestore assign the wanted paths to archives. PrepareArchive then fetches, checks and
 * judges one archive on a helper thread while the main thread extracts the one before it; a future
 * carries each result across, and during that phase only the helper uses the store. Trouble with a
 * single archive is collected and the others still go ahead, but the folder then stays marked as
 * unfinished. The pattern functions decide which paths a restore takes.
 */
#include "app/restore_by_date.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/night_history.h"
#include "app/round_trip.h"
#include "app/run_names.h"
#include "history/carry_plan.h"
#include "history/retention_choice.h"
#include "history/restore_plan.h"
#include "history/version_lookup.h"
#include "platform/application.h"
#include "platform/file_system.h"
#include "tools/run_tool.h"
#include "utils/errors.h"
#include "utils/scratch_folder.h"
#include "utils/terminate_request.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

void Report(const std::string& message) {
  std::fprintf(stderr, "kvd: %s\n", OneLine(message).c_str());
  std::fflush(stderr);
}

std::string NightText(std::int32_t night) { return HolderText(night); }

// What the server's folder holds of this backup, by night.
struct ServerNights {
  std::map<std::int32_t, std::string> archives;
  std::map<std::int32_t, std::string> indexes;
};

// An index is matched through the archive name it belongs to, so both kinds go through the same
// date and suffix test. Names of other backups give no night and are passed over. If two names
// share a night and a kind, the later one in the listing wins.
ServerNights NightsOnServer(const std::vector<std::string>& names, const std::string& backupName) {
  ServerNights nights;
  for (const std::string& name : names) {
    const std::optional<std::string> archive = ArchiveOfIndex(name);
    const std::vector<std::int32_t> found = ArchiveNights({archive ? *archive : name}, backupName, kArchiveSuffixes);
    if (found.empty()) continue;
    (archive ? nights.indexes : nights.archives)[found[0]] = name;
  }
  return nights;
}

std::string NightList(const std::map<std::int32_t, std::string>& nights) {
  std::string text;
  for (const auto& [night, name] : nights) text += (text.empty() ? "" : ", ") + NightText(night);
  return text;
}

// The suffix of an archive name of this backup ("YYYY.MM.DD-NAME" + it).
std::string SuffixOf(const std::string& archiveName, const std::string& backupName) {
  // The date and its dash take 11 characters. For the backup "docs", at is 15, and
  // "2024.05.01-docs.tar.gz" leaves ".tar.gz". A name with nothing after that point falls back to
  // ".tar.gz".
  const std::size_t at = 11 + backupName.size();
  return archiveName.size() > at ? archiveName.substr(at) : ".tar.gz";
}

void WriteMissingList(const std::string& path, const std::vector<std::string>& paths) {
  platform::OutputFile out;
  platform::ErrorCode code = out.Open(path, platform::OpenMode::kCreateNewOwnerOnly);
  for (const std::string& p : paths) {
    const std::string line = p + platform::kLineEnd;
    // After the first failure the remaining lines are skipped, and code keeps that first error for
    // the message.
    if (!platform::Failed(code)) code = out.Write(line.data(), line.size());
  }
  // Close runs whatever happened before, but its own error counts only when nothing failed
  // earlier.
  if (const platform::ErrorCode closed = out.Close(); !platform::Failed(code)) code = closed;
  if (platform::Failed(code)) {
    throw ToolStepError("the list " + path + " cannot be written: " + platform::ErrorText(code));
  }
}

// One archive a restore takes files from: its name and the members it gives.
struct ArchiveToRestore {
  std::string name;
  std::vector<std::string> members;
};

// An archive made ready on the helper thread: fetched into the scratch
// folder, checked against its digest and, where it may be used, judged.
struct PreparedArchive {
  ArchiveCheck check;
  std::optional<ExtractionPlan> judged;
  std::string whyNotJudged;
};

// Runs on the helper thread: it uses the store while the main thread only
// extracts, and gives no warning (the plan carries them).
PreparedArchive PrepareArchive(RemoteStore& store, const ScratchFolder& scratch, const ArchiveToRestore& a,
                               const std::string& identity, bool force) {
  PreparedArchive ready;
  // The fetched file is kept, because the extraction reads it later; RestoreByDate removes it. No
  // read-through is asked for here, since judging comes next.
  ready.check = CheckStoredArchive(store, scratch, a.name, std::string("archive") + platform::kPathDelim + a.name, "",
                                   false, true);
  // This is the same test the main loop makes before extracting: an archive it will turn down is
  // not judged, and then neither judged nor whyNotJudged is set.
  if (!ready.check.problem.empty() && !(ready.check.refusesRestore && force)) return ready;
  try {
    // A tool failure is kept as text and raised again on the main thread, where it costs only this
    // archive. Other exceptions leave through the future.
    ready.judged = JudgeArchive(scratch.Path(a.name), ArchiveFormOf(a.name), identity, &a.members);
  } catch (const ToolStepError& e) {
    ready.whyNotJudged = e.what();
  }
  return ready;
}

}  // namespace

ExclusionList RestorePatterns(const std::string& text) {
  ExclusionList patterns = ExclusionList::Parse(text);
  if (patterns.Empty()) throw Exception("--path needs a pattern");
  return patterns;
}

bool PathChosen(const ExclusionList& patterns, const std::string& path, bool isFolder) {
  if (isFolder ? patterns.ExcludesFolder(path) : patterns.ExcludesFile(path)) return true;
  // Tries each folder above the path, from the top down: "docs/a/b.txt" tests "docs", then
  // "docs/a". A slash at position 0 is skipped, as it has no folder name before it.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (slash > 0 && patterns.ExcludesFolder(std::string_view(path).substr(0, slash))) return true;
  }
  return false;
}

MemberChoice MembersChosen(const ExclusionList& patterns, const std::string& folder) {
  // A prefix such as "C:/data/" loses its drive and the slashes after it and becomes "data/". If
  // only the drive and slashes are there, the whole prefix goes and members are matched by their
  // full names.
  std::string prefix = MemberName(folder, "");
  // bsdtar stores no drive.
  if (prefix.size() >= 2 && prefix[1] == ':') prefix.erase(0, prefix.find_first_not_of('/', 2));
  // The patterns are held by reference, so they must outlive the returned function; the prefix is
  // copied into it.
  return [&patterns, prefix](const std::string& path, bool isFolder) {
    if (prefix.empty() || !path.starts_with(prefix)) return PathChosen(patterns, path, isFolder);
    const std::string below = path.substr(prefix.size());
    // The folders above the backed-up one are made for what lies below.
    return below.empty() ? isFolder : PathChosen(patterns, below, isFolder);
  };
}

int RestoreByDate(RemoteStore& store, const DateRestore& request) {
  const std::string& folder = request.folder;
  bool extracting = false;
  std::vector<std::string> problems;
  try {
    const ServerNights nights = NightsOnServer(store.ListNames(), request.backupName);
    if (nights.indexes.empty()) {
      throw Exception("the server holds no index of the backup " + request.backupName +
                      ": restore one archive with kvd --restore ARCHIVE --to FOLDER");
    }
    // The map is ordered by night, so its last key is the newest one.
    std::int32_t night = nights.indexes.rbegin()->first;
    if (!request.asOf.empty()) {
      const std::optional<std::int32_t> asked = ParseHolder(request.asOf);
      if (!asked || *asked == 0) throw Exception("--as-of takes a night as YYYY.MM.DD, not \"" + request.asOf + "\"");
      if (!nights.indexes.contains(*asked)) {
        throw Exception("the server holds no index of the night " + NightText(*asked) +
                        "; the nights that can be restored: " + NightList(nights.indexes));
      }
      night = *asked;
    }
    const std::string& indexName = nights.indexes.at(night);
    if (indexName.ends_with(".age") && request.identity.empty()) {
      throw Exception(indexName + " is encrypted: name the age identity file that decrypts it with --identity FILE");
    }

    const ScratchFolder scratch(kRestoreScratchStem);
    std::vector<IndexEntry> files;
    const IndexHeader header = ReadStoredIndex(store, scratch.Path(""), indexName, request.identity,
                                               [&](const IndexEntry& e) { files.push_back(e); });

    // Nights whose archive is still on the server; only these can serve as a holder directly.
    std::set<std::int32_t> archives;
    for (const auto& [n, name] : nights.archives) archives.insert(n);
    // A newer night's index is read only when a version's archive has gone.
    std::optional<VersionLookup> newer;
    // Tells PlanRestore which night's archive can supply a version. The recorded holder is
    // preferred; if its archive is gone, the newer indexes may show the same version carried into
    // a later one.
    const auto holder = [&](const IndexEntry& version) -> std::optional<std::int32_t> {
      if (archives.contains(version.holder)) return version.holder;
      if (!newer) {
        // Filled before the loop, so the newer indexes are read once at most, even if some of them
        // fail.
        newer.emplace(std::vector<std::int32_t>(archives.begin(), archives.end()));
        for (const auto& [n, name] : nights.indexes) {
          if (n <= night) continue;
          try {
            ReadStoredIndex(store, scratch.Path(""), name, request.identity,
                            [&, n = n](const IndexEntry& e) { newer->Add(n, e); });
          } catch (const RunTerminated&) {
            // Caught ahead of the general handler, so that a request to stop is not turned into a
            // warning and ignored.
            throw;
          } catch (const std::exception& e) {
            platform::ShowWarning(std::string("the index ") + name + " is not read to find a carried file: " + e.what());
          }
        }
      }
      // A night of 0 means that no remaining archive has the version.
      const std::int32_t found = newer->HolderOf(night, version);
      return found != 0 ? std::optional<std::int32_t>(found) : std::nullopt;
    };
    const std::function<bool(const std::string&)> chosen =
        request.patterns ? std::function<bool(const std::string&)>([&](const std::string& path) {
          return PathChosen(*request.patterns, path, false);
        })
                         : nullptr;
    const RestorePlan plan = PlanRestore(files, chosen, holder);

    for (const auto& [path, why] : plan.refused) platform::ShowWarning(path + " " + why + ": not restored");
    // A missing archive's name cannot be looked up, so the message builds it with the suffix of
    // the chosen night's archive.
    const std::string suffix = SuffixOf(header.archive, request.backupName);
    // Lost archives do not stop the restore: the rest is still extracted, and the entry in
    // problems makes the result 1.
    for (const auto& [gone, paths] : plan.lost) {
      problems.push_back("the archive " + NightText(gone) + "-" + request.backupName + suffix + ", which holds " +
                         std::to_string(paths.size()) + " file(s) of the folder on " + NightText(night) +
                         ", is not on the server");
    }

    // Each archive is fetched, checked and listed on a helper thread while
    // the one before it is extracted: the two halves of the work overlap.
    std::vector<ArchiveToRestore> order;
    for (const auto& [from, paths] : plan.members) {
      ArchiveToRestore& a = order.emplace_back();
      a.name = nights.archives.at(from);
      a.members.reserve(paths.size());
      for (const std::string& path : paths) a.members.push_back(MemberName(header.folder, path));
    }
    const auto prepare = [&](const ArchiveToRestore& a) {
      return PrepareArchive(store, scratch, a, request.identity, request.force);
    };

    // Marked before the first file is written, so an interruption at any later point leaves the
    // mark in place. From here on, the handler below also tells the user about the partial folder.
    MarkRestoreUnfinished(folder);
    extracting = true;
    std::int64_t restored = 0;
    // Declared after scratch, order and prepare, which the helper uses by reference. The
    // destructor of a future from std::async waits for its task, so on an early exit the helper
    // ends before they are destroyed.
    std::future<PreparedArchive> next;
    if (!order.empty()) next = std::async(std::launch::async, prepare, std::cref(order[0]));
    // The wait is cut into 50 ms steps so that a stop request is noticed during a long fetch.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const ArchiveToRestore& a = order[i];
      while (next.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) StopIfTerminating();
      const PreparedArchive ready = next.get();
      // Started before the extraction below. With Cleanup at the end of each turn, at most two
      // archives lie in the scratch folder: while the first is extracted the second arrives, and
      // the third waits until the first is removed.
      if (i + 1 < order.size()) next = std::async(std::launch::async, prepare, std::cref(order[i + 1]));
      struct Cleanup {
        std::string path;
        ~Cleanup() { platform::RemoveFile(path); }
      } cleanup{scratch.Path(a.name)};
      const ArchiveCheck& check = ready.check;
      if (!check.problem.empty()) {
        // --force helps only where the archive arrived but failed its check; one that was not
        // found or could not be fetched has nothing to extract.
        if (!check.refusesRestore || !request.force) {
          problems.push_back(a.name + ": " + check.problem + "; its " + std::to_string(a.members.size()) +
                             " file(s) are not restored" +
                             (check.refusesRestore ? " (--force restores them all the same)" : ""));
          continue;
        }
        platform::ShowWarning(a.name + ": " + check.problem + "; restored all the same (--force)");
      }
      try {
        if (!ready.judged) throw ToolStepError(ready.whyNotJudged);
        const std::int64_t made = ExtractJudged(*ready.judged, folder);
        restored += made;
        // A short count is a problem even without a tool error: 9 files from an archive asked for
        // 10 leaves the folder incomplete.
        if (made < static_cast<std::int64_t>(a.members.size())) {
          problems.push_back(a.name + " gave " + std::to_string(made) + " of the " + std::to_string(a.members.size()) +
                             " files the index of " + NightText(night) + " names in it");
        }
      } catch (const RunTerminated&) {
        throw;
      } catch (const ToolStepError& e) {
        problems.push_back("Restoring from " + a.name + " failed: " + e.what());
      }
    }

    if (!plan.inNoArchive.empty()) {
      const std::string list = folder + platform::kPathDelim + kMissingListName;
      // Written before the finished mark, so a list that cannot be written leaves the folder
      // marked as unfinished. The missing files alone do not change the return value.
      WriteMissingList(list, plan.inNoArchive);
      platform::ShowWarning(std::to_string(plan.inNoArchive.size()) + " file(s) of the folder on " + NightText(night) +
                            " are in no archive; their names are in " + list);
    }
    if (!problems.empty()) {
      for (const std::string& p : problems) Report(p);
      Report(folder + " holds part of the folder on " + NightText(night) + ", marked by " + kUnfinishedMarkName);
      return 1;
    }
    MarkRestoreFinished(folder);
    std::printf("Restored %lld files (%llu bytes) of the folder on %s from %zu archive(s) into %s\n",
                static_cast<long long>(restored), static_cast<unsigned long long>(plan.bytes),
                NightText(night).c_str(), plan.members.size(), folder.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    // Problems gathered before the exception are reported first; otherwise they would be lost with
    // it.
    for (const std::string& p : problems) Report(p);
    Report(e.what());
    if (extracting) {
      Report(folder + " keeps what was restored before the problem, for inspection, marked by " +
             kUnfinishedMarkName);
    } 
    return 1;
  }
}

}  // namespace kvd
