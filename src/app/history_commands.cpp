/*
 * Answers questions about a backup's history from the indexes stored on the server: which archives
 * there are, which of them hold a file's versions, and whether the newest index still finds the
 * archives it names. The two commands load settings, store and sorted names through SetupOf,
 * collect their results inside one try block and print after it, so an error caught there gives
 * one line on standard error, status 1 and no half-written table or JSON. CheckHistory instead
 * takes a store and names its caller already has, and its result goes to HistoryCheckText,
 * WriteHistoryCheck and HistoryHolds. Throughout, night 0 means no night and a negative count
 * means unknown.
 */
#include "app/history_commands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "app/night_history.h"
#include "app/run_names.h"
#include "app/round_trip.h"
#include "app/settings.h"
#include "app/store_of.h"
#include "digest/digest_file.h"
#include "history/index.h"
#include "history/carry_plan.h"
#include "history/retention_choice.h"
#include "history/version_lookup.h"
#include "selection/exclusions.h"
#include "utils/date_time.h"
#include "utils/errors.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// Reasons go to standard error, apart from the table or JSON that Print writes, so a script can
// read standard output alone.
void Report(const std::string& message) {
  std::fprintf(stderr, "kvd: %s\n", OneLine(message).c_str());
  std::fflush(stderr);
}

// Written with fputs, not as a format string, so a "%" in a path comes out as it is.
void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The night of an archive name of this backup; 0 for any other name.
std::int32_t NightOfArchive(const std::string& name, const std::string& backupName) {
  // The list passed in has one name, so the result is either empty or holds that name's night.
  const std::vector<std::int32_t> nights = ArchiveNights({name}, backupName, kArchiveSuffixes);
  return nights.empty() ? 0 : nights.front();
}

// The archive suffix of an archive name of this backup.
std::string SuffixOf(const std::string& archive, const std::string& backupName) {
  // Cuts by length alone: for the backup "srv" it drops 11 + 3 = 14 characters, whatever they are.
  // Call it just for names NightOfArchive accepts; substr throws on a name shorter than that.
  return archive.substr(std::string("YYYY.MM.DD-").size() + backupName.size());
}

// Seconds since 1970 (UTC) as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcText(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1, days is
  // 0 and rest -1; the correction makes them -1 and 86399, which is 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CalendarDate date = DateFromDayNumber(kUnixEpochDay + days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

std::string NightText(std::int32_t night) { return HolderText(night); }

// Rows of cells in columns two blanks apart; the last column is not padded,
// so a path with blanks in it can stand there.
std::string TableText(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest one. This pass must finish before any
    // text is written, because the padding below subtracts each cell's size from the column's
    // maximum and would wrap around if a wider cell came later.
    if (widths.size() < row.size()) widths.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      text += OneLine(row[i]);
      // In a column holding "7" and "1234" the width is 4, so "7" gets 4 - 1 + 2 = 5 blanks and
      // "1234" gets 2.
      if (i + 1 < row.size()) text += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

// The table's form of an unknown count; CountValue writes the same case as null in JSON.
std::string CountText(std::int64_t n) { return n < 0 ? "?" : std::to_string(n); }

void CountValue(JsonWriter& json, std::int64_t n) {
  if (n < 0) {
    json.Null();
  } else {
    json.Number(n);
  }
}

void TextOrNull(JsonWriter& json, const std::string& text) {
  if (text.empty()) {
    json.Null();
  } else {
    json.String(text);
  }
}

// The settings and the store for a command, or the reason on standard
// error.
struct Setup {
  RunSettings settings;
  std::unique_ptr<RemoteStore> store;
  std::vector<std::string> names;
};

// Nothing is caught here: both commands call this inside their try block, where an error from any
// of the steps becomes the reported reason.
Setup SetupOf(const std::string& programPath) {
  Setup setup;
  setup.settings = SettingsBesideProgram(programPath);
  setup.store = StoreOf(setup.settings);
  setup.names = setup.store->ListNames();
  std::sort(setup.names.begin(), setup.names.end());
  return setup;
}

// What --list says of one archive.
struct ListedArchive {
  std::string name;
  std::int32_t night = 0;
  bool digestFile = false;
  std::string index;         // empty: none beside it
  std::string indexProblem;  // why its counts are unknown
  IndexHeader header;
};

// Whether path, or a folder above it, matches patterns as an exclusion
// would: "docs/" takes every file below docs.
bool Matches(const ExclusionList& patterns, const std::string& path) {
  if (patterns.ExcludesFile(path)) return true;
  // For "a/b/c.txt" this tests "a", then "a/b"; the last component was already tested as a file
  // and is not tried as a folder.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (patterns.ExcludesFolder(std::string_view(path).substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> ArchivesOfBackup(const std::vector<std::string>& names, const std::string& backupName) {
  std::vector<std::pair<std::int32_t, std::string>> dated;
  for (const std::string& name : names) {
    if (const std::int32_t night = NightOfArchive(name, backupName); night != 0) dated.emplace_back(night, name);
  }
  // Pairs sort by night, then by name, so the result runs from the oldest night on, and equal
  // names become neighbours as unique needs. Two different names of one night both stay; callers
  // that fill a map by night keep the later name.
  std::sort(dated.begin(), dated.end());
  dated.erase(std::unique(dated.begin(), dated.end()), dated.end());
  std::vector<std::string> archives;
  for (auto& d : dated) archives.push_back(std::move(d.second));
  return archives;
}

int ListCommand(const std::string& programPath, const HistoryRequest& request) {
  std::vector<ListedArchive> listed;
  std::string backupName;
  try {
    Setup setup = SetupOf(programPath);
    backupName = setup.settings.BackupName;
    const std::set<std::string> present(setup.names.begin(), setup.names.end());
    const ScratchFolder scratch(kVerifyScratchStem);
    for (const std::string& name : ArchivesOfBackup(setup.names, backupName)) {
      ListedArchive a;
      a.name = name;
      a.night = NightOfArchive(name, backupName);
      a.digestFile = present.count(name + kDigestFileSuffix) != 0;
      if (const std::string index = IndexNameOf(name); present.count(index) != 0) {
        a.index = index;
        // An index that cannot be read costs its own row the counts, not the whole list.
        // RunTerminated is caught first so that it ends the loop instead of being noted as an
        // index problem.
        try {
          // The entries are passed over, since the list needs no more than the header's counts.
          a.header = ReadStoredIndex(*setup.store, scratch.Path(""), index, request.identity, [](const IndexEntry&) {});
        } catch (const RunTerminated&) {
          throw;
        } catch (const std::exception& e) {
          a.indexProblem = e.what();
          a.header = IndexHeader();
        }
      } else {
        // The index name stays empty here, and that tells the cases apart later: no name is "no",
        // a name with a problem is "unread", a name without one is "yes".
        a.indexProblem = "the archive has no index on the server";
      }
      listed.push_back(std::move(a));
    }
  } catch (const std::exception& e) {
    Report(e.what());
    return 1;
  }

  // In JSON the problems stand inside each archive's object, so they are not repeated on standard
  // error.
  if (request.json) {
    JsonWriter json;
    json.BeginObject();
    json.Key("backup");
    json.String(backupName);
    json.Key("archives");
    json.BeginArray();
    for (const ListedArchive& a : listed) {
      json.BeginObject();
      json.Key("night");
      json.String(NightText(a.night));
      json.Key("name");
      json.String(a.name);
      // The size comes from the index's header, not from the server's listing, so it is known just
      // when the index was read.
      json.Key("size");
      CountValue(json, a.header.archiveBytes);
      json.Key("archived");
      CountValue(json, a.header.archived);
      json.Key("files");
      CountValue(json, a.header.files);
      json.Key("digestFile");
      json.Bool(a.digestFile);
      json.Key("index");
      TextOrNull(json, a.index);
      json.Key("indexProblem");
      TextOrNull(json, a.indexProblem);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    Print(json.Text() + "\n");
    return 0;
  }
  std::vector<std::vector<std::string>> rows = {{"NIGHT", "SIZE", "ARCHIVED", "FILES", "DIGEST", "INDEX", "ARCHIVE"}};
  for (const ListedArchive& a : listed) {
    rows.push_back({NightText(a.night), CountText(a.header.archiveBytes), CountText(a.header.archived),
                    CountText(a.header.files), a.digestFile ? "yes" : "no",
                    a.index.empty() ? "no" : (a.indexProblem.empty() ? "yes" : "unread"), a.name});
  }
  Print(TableText(rows));
  // Why a count is unknown, where an index exists but was not read.
  for (const ListedArchive& a : listed) {
    if (!a.index.empty() && !a.indexProblem.empty()) Report(a.indexProblem);
  }
  return 0;
}

// Gathers the matching entries of the readable indexes, sorts them so that equal versions lie side
// by side, folds each run into one Version and then looks up the archive that holds it. Finding
// nothing gives status 1, as an error does.
int FindCommand(const std::string& programPath, const HistoryRequest& request) {
  // One version of a file, with the nights the folder had it.
  struct Version {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::vector<std::int32_t> nights;
    std::int32_t holder = 0;
    std::string archive;
  };
  std::vector<Version> versions;
  std::vector<std::pair<std::string, std::string>> unread;  // index, why
  try {
    const ExclusionList patterns = ExclusionList::Parse(request.pattern);
    // Tested before SetupOf, so a useless pattern is refused without asking the server.
    if (patterns.Empty()) throw Exception("--find needs a pattern");
    Setup setup = SetupOf(programPath);
    const std::string& backupName = setup.settings.BackupName;
    std::map<std::int32_t, std::string> archiveOf;
    for (const std::string& name : ArchivesOfBackup(setup.names, backupName)) {
      archiveOf[NightOfArchive(name, backupName)] = name;
    }
    std::vector<std::int32_t> present;
    for (const auto& [night, name] : archiveOf) present.push_back(night);
    VersionLookup lookup(present);
    std::vector<std::pair<std::int32_t, IndexEntry>> found;
    bool anyIndex = false;
    const ScratchFolder scratch(kVerifyScratchStem);
    // Goes through the indexes, not the archives, so an index whose own archive is gone is still
    // searched; its files may lie in archives of other nights.
    for (const std::string& name : setup.names) {
      const std::optional<std::string> archive = ArchiveOfIndex(name);
      if (!archive) continue;
      const std::int32_t night = NightOfArchive(*archive, backupName);
      if (night == 0) continue;
      // Set before the read: an index that fails to read still counts as present, and the error
      // after the loop is left for a server with none of this backup.
      anyIndex = true;
      // Matches are held back until the whole index has been read, so one that breaks off halfway
      // adds nothing to lookup or found and is listed as unread instead.
      std::vector<IndexEntry> matching;
      try {
        ReadStoredIndex(*setup.store, scratch.Path(""), name, request.identity, [&](const IndexEntry& e) {
          if (Matches(patterns, e.path)) matching.push_back(e);
        });
      } catch (const RunTerminated&) {
        throw;
      } catch (const std::exception& e) {
        unread.emplace_back(name, e.what());
        continue;
      }
      for (const IndexEntry& e : matching) {
        lookup.Add(night, e);
        found.emplace_back(night, e);
      }
    }
    if (!anyIndex) throw Exception("the server holds no index of the backup " + backupName);

    // The night comes last in the order, so each version's nights are ascending. The fold below
    // compares with the last version alone and would split versions without this sort.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::tie(a.second.path, a.second.modified, a.second.size, a.first) <
             std::tie(b.second.path, b.second.modified, b.second.size, b.first);
    });
    // A path with the same size and time on three nights becomes one version with three nights;
    // another size or time starts a new one. This must follow the loop above, as HolderOf draws on
    // the entries added from all the indexes.
    for (const auto& [night, e] : found) {
      if (versions.empty() || versions.back().path != e.path || versions.back().size != e.size ||
          versions.back().modified != e.modified) {
        versions.push_back({e.path, e.size, e.modified, {}, 0, ""});
      }
      Version& v = versions.back();
      v.nights.push_back(night);
      // Asked again for each further night until one gives a holder; the first one found stays.
      if (v.holder == 0) v.holder = lookup.HolderOf(night, e);
    }
    for (Version& v : versions) {
      // A version without a holder keeps an empty archive name, which is shown as "(lost)" in the
      // table and null in JSON.
      if (v.holder != 0) v.archive = archiveOf[v.holder];
    }
  } catch (const std::exception& e) {
    Report(e.what());
    return 1;
  }

  // The JSON is written even when nothing matched, with an empty "versions" array; the message and
  // status 1 still follow.
  if (request.json) {
    JsonWriter json;
    json.BeginObject();
    json.Key("pattern");
    json.String(request.pattern);
    json.Key("versions");
    json.BeginArray();
    for (const Version& v : versions) {
      json.BeginObject();
      json.Key("path");
      json.String(v.path);
      json.Key("size");
      json.Number(static_cast<std::int64_t>(v.size));
      json.Key("modified");
      json.Number(v.modified);
      json.Key("modifiedUtc");
      json.String(UtcText(v.modified));
      json.Key("archive");
      TextOrNull(json, v.archive);
      json.Key("nights");
      json.BeginArray();
      for (const std::int32_t night : v.nights) json.String(NightText(night));
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    json.Key("unreadIndexes");
    json.BeginArray();
    for (const auto& [index, why] : unread) {
      json.BeginObject();
      json.Key("index");
      json.String(index);
      json.Key("problem");
      json.String(why);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    Print(json.Text() + "\n");
  } else if (!versions.empty()) {
    std::vector<std::vector<std::string>> rows = {{"SIZE", "MODIFIED", "ARCHIVE", "NIGHTS", "PATH"}};
    for (const Version& v : versions) {
      std::string nights;
      // Joined by commas without blanks, so the nights stay one word in their column.
      for (const std::int32_t night : v.nights) nights += (nights.empty() ? "" : ",") + NightText(night);
      rows.push_back({std::to_string(v.size), UtcText(v.modified), v.archive.empty() ? "(lost)" : v.archive, nights,
                      v.path});
    }
    Print(TableText(rows));
  }
  // The nights these indexes stand for went unsearched.
  for (const auto& [index, why] : unread) Report(why);
  // Unread indexes do not change the status as long as some version was found.
  if (versions.empty()) {
    Report("no file of the kept nights matches \"" + request.pattern + "\"");
    return 1;
  }
  return 0;
}

// Counts, for the newest index, how many files rely on each night's archive, then compares those
// nights with the names on the server and with the damaged archives, keyed by name, that the
// caller found.
HistoryCheck CheckHistory(RemoteStore& store, const ScratchFolder& scratch, const std::vector<std::string>& names,
                          const std::string& backupName, const std::string& identityFile,
                          const std::map<std::string, std::string>& damaged) {
  HistoryCheck check;
  const auto newest = NewestIndex(names, backupName);
  // Without an index there is nothing to compare: the index name stays empty, which
  // WriteHistoryCheck turns into null.
  if (!newest) return check;
  check.index = newest->first;
  check.night = newest->second;
  std::map<std::int32_t, std::int64_t> filesOf;
  try {
    ReadStoredIndex(store, scratch.Path(""), check.index, identityFile, [&](const IndexEntry& e) {
      // An entry with holder 0 names no night, so it cannot point to a missing archive.
      if (e.holder != 0) ++filesOf[e.holder];
    });
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    // An encrypted index without an identity file is noted as not read, which HistoryHolds does
    // not count against the backup; any other failure is a problem, and it does.
    if (check.index.ends_with(".age") && identityFile.empty()) {
      check.notRead = e.what();
    } else {
      check.problem = e.what();
    }
    return check;
  }
  std::map<std::int32_t, std::string> archiveOf;
  for (const std::string& name : ArchivesOfBackup(names, backupName)) archiveOf[NightOfArchive(name, backupName)] = name;
  // A missing archive's real name is not in the listing, so its name is put together with the
  // suffix of the newest index's own archive.
  const std::string suffix = SuffixOf(*ArchiveOfIndex(check.index), backupName);
  // If the index names night A for 3 files and night B for 40, and B has no archive, the one gap
  // is B with 40 files. An archive that is present and not in damaged adds nothing; the map's
  // order puts older nights first.
  for (const auto& [holder, files] : filesOf) {
    const auto at = archiveOf.find(holder);
    if (at == archiveOf.end()) {
      check.gaps.push_back({NightText(holder) + "-" + backupName + suffix, holder, true, files});
    } else if (damaged.count(at->second) != 0) {
      check.gaps.push_back({at->second, holder, false, files});
    }
  }
  return check;
}

// A problem or an unread index takes the place of the gaps, as they were never worked out. The
// text is empty when there are no gaps or no index.
std::string HistoryCheckText(const HistoryCheck& check) {
  if (!check.problem.empty()) return check.index + ": PROBLEM: " + OneLine(check.problem) + "\n";
  if (!check.notRead.empty()) return check.index + ": history not checked: " + OneLine(check.notRead) + "\n";
  std::string text;
  for (const HistoryGap& gap : check.gaps) {
    text += gap.archive + ": PROBLEM: " + (gap.missing ? "missing on the server" : "damaged") +
            ", and the newest index " + check.index + " names it for " + std::to_string(gap.files) +
            (gap.files == 1 ? " file" : " files") + " of the folder, which would be lost\n";
  }
  return text;
}

// Writes one value, so in an object the caller must have written its key before.
void WriteHistoryCheck(JsonWriter& json, const HistoryCheck& check) {
  if (check.index.empty()) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.Key("index");
  json.String(check.index);
  json.Key("night");
  json.String(NightText(check.night));
  json.Key("problem");
  TextOrNull(json, check.problem);
  json.Key("notRead");
  TextOrNull(json, check.notRead);
  json.Key("gaps");
  json.BeginArray();
  for (const HistoryGap& gap : check.gaps) {
    json.BeginObject();
    json.Key("archive");
    json.String(gap.archive);
    json.Key("night");
    json.String(NightText(gap.night));
    json.Key("missing");
    json.Bool(gap.missing);
    json.Key("lostFiles");
    json.Number(gap.files);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// A check whose index was not read for want of an identity file holds, and so does one that found
// no index.
bool HistoryHolds(const HistoryCheck& check) { return check.problem.empty() && check.gaps.empty(); }

}  // namespace kvd
