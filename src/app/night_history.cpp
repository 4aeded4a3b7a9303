/*
 * Links tonight's backup to the nights before it. ReadNightHistory comes first: it takes the local
 * record, or failing that the server's newest index, and plans from it what leaves the server.
 * Once the archive is made, UnsavedPaths turns tar's names into index paths and FinishIndex
 * corrects, closes and perhaps encrypts the index. The holders it collects then go to
 * TableAfterTonight. Files are matched by the hash of their path and nights are compared as day
 * numbers. RunTerminated is rethrown wherever other failures are caught, so a stopped run does not
 * pass for an unreadable history.
 */
#include "app/night_history.h"

#include <algorithm>
#include <unordered_map>

#include "app/round_trip.h"
#include "digest/digest_file.h"
#include "digest/gzip_reader.h"
#include "digest/gzip_writer.h"
#include "digest/md5.h"
#include "history/retention_choice.h"
#include "platform/application.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "tools/archive_step.h"
#include "tools/unpack_step.h"
#include "tools/run_tool.h"
#include "utils/date_time.h"
#include "utils/errors.h"
#include "utils/scratch_folder.h"
#include "utils/text_utils.h"

namespace kvd {
namespace {

// A record of another root is dropped, because its hashes and holders speak of other files. One
// dated after tonight is kept with its day lowered.
std::optional<ProvenRecord> LocalRecord(const std::string& path, const std::string& root, std::int32_t night) {
  std::string damage;
  std::optional<ProvenRecord> record = ReadProvenRecord(path, damage);
  if (!damage.empty()) {
    platform::ShowWarning("The record of the last proven copy " + path + " is ignored: " + damage);
  } else if (record && record->root != root) {
    platform::ShowWarning("The record of the last proven copy " + path + " is of another folder (" + record->root +
                          ") and is ignored");
    record.reset();
  }
  if (record && record->day > night) {
    // A clock that once ran ahead: its day must not set the cutoff, but
    // what it says of each file still tells changes apart.
    platform::ShowWarning("The record of the last proven copy " + path + " is dated " +
                          DottedDate(DateFromDayNumber(record->day)) +
                          ", after today; check the clock. Tonight lists from the configured cutoff and every "
                          "file that differs from the record");
    // With a record of day 20010 and tonight 20000 the day becomes 20000, while the entries and
    // their fingerprints stay as they were.
    record->day = night;
  }
  return record;
}

// The hash of a path below root, as the listing made it.
std::uint64_t HashBelow(const std::string& root, const std::string& path) {
  // Index paths use '/' and are relative, while the hash is taken over the full folder with the
  // platform's separator, then the name. With root /data, a/b.txt gives FolderHash of /data/a/ and
  // the name b.txt; a path without a slash hashes under /data/ itself. A change here must match
  // the listing, or no file is found in the record again.
  std::string folder = root;
  if (folder.empty() || folder.back() != platform::kPathDelim) folder.push_back(platform::kPathDelim);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string below = path.substr(0, slash + 1);
    std::replace(below.begin(), below.end(), '/', platform::kPathDelim);
    folder += below;
  }
  return PathHash(FolderHash(folder), slash == std::string::npos ? std::string_view(path)
                                                                : std::string_view(path).substr(slash + 1));
}

// The record as the server's newest index tells it; nothing (with the
// reason in why) when it cannot be had.
std::optional<ProvenRecord> RecordFromServer(RemoteStore& store, const std::vector<std::string>& names,
                                             const HistoryNames& n, const std::string& root, std::string& why,
                                             std::string& indexName) {
  const auto newest = NewestIndex(names, n.backupName);
  if (!newest) {
    why = "the server holds no index of this backup";
    return std::nullopt;
  }
  indexName = newest->first;
  // Decided by the name before anything is fetched, which is why ReadStoredIndex gets an empty
  // identity file below.
  if (indexName.ends_with(".age")) {
    why = "the server's newest index " + indexName + " is encrypted, and this machine holds no key to read it";
    return std::nullopt;
  }
  try {
    const ScratchFolder scratch(kVerifyScratchStem);
    ProvenRecord record;
    record.root = root;
    // The header comes back only after the last file, so the entries are gathered before the
    // folder can be compared. When it differs they are dropped together with the local record.
    const IndexHeader header = ReadStoredIndex(store, scratch.Path(""), indexName, "", [&](const IndexEntry& e) {
      record.entries.push_back({HashBelow(root, e.path), Fingerprint(e.size, e.modified), e.holder});
    });
    if (header.folder != root) {
      why = "the server's newest index " + indexName + " is of another folder (" + header.folder + ")";
      return std::nullopt;
    }
    record.day = header.night;
    HistoryTable table = header.kept;
    // An index leaves its own night out of the kept table, as FinishIndex does when writing it,
    // and names its holders separately. Both are joined here so that the table covers that night
    // too.
    table.Put({header.night, header.holds});
    record.history = table.Text();
    SortEntries(record.entries);
    return record;
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    why = e.what();
    return std::nullopt;
  }
}

}  // namespace

// The newest index of this backup among names, with its archive's night.
std::optional<std::pair<std::string, std::int32_t>> NewestIndex(const std::vector<std::string>& names,
                                                                const std::string& backupName) {
  // Names that are no index, or whose archive is not of this backup, are skipped. Nights 20000,
  // 20003 and 20001 give the index of 20003; of two with the same night the one listed first
  // stays.
  std::optional<std::pair<std::string, std::int32_t>> newest;
  for (const std::string& name : names) {
    const std::optional<std::string> archive = ArchiveOfIndex(name);
    if (!archive) continue;
    const std::vector<std::int32_t> nights = ArchiveNights({*archive}, backupName, kArchiveSuffixes);
    if (nights.empty()) continue;
    if (!newest || nights[0] > newest->second) newest = std::make_pair(name, nights[0]);
  }
  return newest;
}

// The digest is checked before the first entry is handed to file, but a read error can still come
// after some entries went out. A caller must therefore throw away what it gathered when this
// raises. scratchFolder has to end with a separator, as the name is simply appended.
IndexHeader ReadStoredIndex(RemoteStore& store, const std::string& scratchFolder, const std::string& indexName,
                            const std::string& identityFile, const std::function<void(const IndexEntry&)>& file) {
  const std::string fetched = scratchFolder + indexName;
  // Removes the fetched file and the decrypted one on each way out, exceptions included. The
  // second may never have been made.
  struct Cleanup {
    std::vector<std::string> paths;
    ~Cleanup() {
      for (const std::string& p : paths) platform::RemoveFile(p);
    }
  } cleanup{{fetched, fetched + ".gz"}};
  Md5 md5;
  // The digest is updated from the pieces as they arrive, so the file need not be read again for
  // it.
  store.Fetch(indexName, {fetched, [&](std::string_view piece) { md5.Update(piece.data(), piece.size()); }});
  const std::optional<std::string> digestText = FetchDigestFile(store, scratchFolder, indexName);
  if (!digestText) throw Exception("the index " + indexName + " has no digest file on the server");
  // An empty result counts as a mismatch, so a digest file that gives no digest for this index
  // cannot let it through.
  const std::string recorded = RecordedDigest(*digestText, indexName);
  if (recorded.empty() || recorded != md5.HexDigest()) {
    throw Exception("the index " + indexName + " does not match its digest file");
  }
  std::string gz = fetched;
  if (indexName.ends_with(".age")) {
    if (identityFile.empty()) {
      throw Exception("the index " + indexName + " is encrypted: name the age identity file with --identity FILE");
    }
    gz = fetched + ".gz";
    DecryptFile(fetched, gz, identityFile, "the index " + indexName);
  }
  IndexReader reader(file);
  // Puts the index's name in front of the reason. An exception thrown by the caller's file
  // callback is reworded the same way.
  try {
    ReadGzipFile(gz, [&](std::string_view piece) { reader.Take(piece); });
    reader.Finish();
  } catch (const RunTerminated&) {
    throw;
  } catch (const std::exception& e) {
    throw Exception("the index " + indexName + " cannot be read: " + e.what());
  }
  return reader.Header();
}

NightHistory ReadNightHistory(RunLog& log, RemoteStore& store, const HistoryNames& n, const std::string& root) {
  NightHistory history;
  std::optional<ProvenRecord> record = LocalRecord(n.recordPath, root, n.night);
  // The server is asked only when retention will take something, or the
  // record is to be found there.
  std::optional<std::vector<std::string>> names;
  // With a usable record and remoteKeep at 0 the server is not asked at all, and names stays
  // unset.
  if (n.remoteKeep > 0 || !record) {
    try {
      names = store.ListNames();
    } catch (const RunTerminated&) {
      throw;
    } catch (const std::exception& e) {
      // Without retention a failed listing gives no warning; the run goes on as one without a
      // record.
      if (n.remoteKeep > 0) {
        platform::ShowWarning("old archives are kept tonight: the server's folder could not be listed before the "
                              "list was written (" + std::string(e.what()) + ")");
      }
    }
  }
  if (!record && names) {
    std::string why;
    std::string indexName;
    record = RecordFromServer(store, *names, n, root, why, indexName);
    if (record) {
      log.WriteLine("The record of the last proven copy is missing here; continuing from the server's index " +
                    indexName);
    } else if (n.wholeTree || platform::EntryExists(n.recordPath)) {
      // Said where it changes what tonight takes, or a record was lost; a
      // first run of a folder new to the server is just that.
      log.WriteLine("The record of the last proven copy cannot be had from the server: " + why + "; " +
                    (n.wholeTree ? "tonight's archive holds the whole folder" : "files are listed by their dates"));
    }
  }
  std::optional<std::int32_t> recordNight;
  if (record) {
    // The day is the one LocalRecord may have lowered, so a clock that ran ahead does not reach
    // the plan.
    recordNight = static_cast<std::int32_t>(record->day);
    history.lastProvenDay = record->day;
    history.table = HistoryTable::Parse(record->history);
    if (record->older) {
      log.WriteLine("The record of the last proven copy is of an older kvd, which kept no holders: tonight's "
                    "archive holds every file once");
    }
    // Moves the entries out, so record->entries must not be read after this. Without a record seen
    // stays unset, which is not the same as a record with no entries.
    history.seen.emplace(std::move(record->entries));
  }
  // Planned last, because it needs the table and the record's night set above. names is unset when
  // the listing was not asked for or failed.
  history.carry =
      PlanCarry(names, n.backupName, n.suffix, n.archiveFileName, n.night, n.remoteKeep, history.table, recordNight);
  return history;
}

// Both forms tar may use end as the same path: with root /data, /data/a/b and data/a/b each give
// a/b. Names outside root are dropped, and a file warned of twice appears once.
std::unordered_set<std::string> UnsavedPaths(const std::vector<std::string>& warnedFiles, const std::string& root) {
  std::unordered_set<std::string> paths;
  std::string prefix = root;
  if (prefix.empty() || prefix.back() != platform::kPathDelim) prefix.push_back(platform::kPathDelim);
  // tar names a file as the list did, or without its leading separator.
  const std::size_t lead = prefix.find_first_not_of(platform::kPathDelim);
  const std::string bare = lead == std::string::npos ? std::string() : prefix.substr(lead);
  for (const std::string& file : warnedFiles) {
    std::string path;
    if (file.starts_with(prefix)) {
      path = file.substr(prefix.size());
    } else if (!bare.empty() && file.starts_with(bare)) {
      path = file.substr(bare.size());
    } else {
      continue;
    }
    std::replace(path.begin(), path.end(), platform::kPathDelim, '/');
    paths.insert(path);
  }
  return paths;
}

FileFingerprint FinishIndex(const HistoryNames& n, IndexStream& stream, const std::string& root,
                            const NightHistory& history, const std::unordered_set<std::string>& unsaved,
                            std::int64_t archived, std::int64_t archiveBytes, std::vector<RecordEntry>& tonight,
                            std::vector<std::int32_t>& holders) {
  // Taken before entries are removed below, so the tail counts the files listed, including those
  // tar could not save.
  const auto files = static_cast<std::int64_t>(tonight.size());
  // Looked up only for what tar could not save; sorting waits otherwise
  // until the last record is let go.
  if (!unsaved.empty()) SortEntries(tonight);
  // What tar could not save: where the record held it unchanged, that
  // archive holds it still (and stays); otherwise the next night lists it.
  std::unordered_map<std::string, std::int32_t> correction;
  for (const std::string& path : unsaved) {
    const std::uint64_t hash = HashBelow(root, path);
    auto at = std::lower_bound(tonight.begin(), tonight.end(), RecordEntry{hash, 0, 0},
                               [](const RecordEntry& a, const RecordEntry& b) { return a.hash < b.hash; });
    if (at == tonight.end() || at->hash != hash) continue;
    const RecordEntry* then = history.seen ? history.seen->Find(hash) : nullptr;
    // The older archive can stand in only if it holds the same content, has a known holder and is
    // not tonight's own. With tonight 20005, an unchanged file held by 20001 goes back to 20001;
    // one whose fingerprint differs gets kNoHolder.
    const bool stillHeld = then != nullptr && then->fingerprint == at->fingerprint && then->holder > 0 &&
                           then->holder != n.night;
    at->holder = stillHeld ? then->holder : kNoHolder;
    correction[path] = at->holder;
    if (stillHeld && history.carry.Leaves(then->holder)) {
      platform::ShowWarning("File not carried forward, it could not be read tonight: " + ControlShown(path) +
                            "; the archive of " + HolderText(then->holder) + " that holds it stays");
    }
    if (!stillHeld) at->hash = 0;  // marked: out of the record
  }
  if (!correction.empty()) {
    std::erase_if(tonight, [](const RecordEntry& e) { return e.hash == 0; });
  }
  holders.clear();
  // Skipping repeats of the last holder keeps the list short before it is sorted. Holders 5, 5, 7,
  // 5 are gathered as 5, 7, 5 and end as 5, 7. Entries without a holder are left out.
  std::int32_t last = kNoHolder;
  for (const RecordEntry& e : tonight) {
    if (e.holder > 0 && e.holder != last) {
      holders.push_back(e.holder);
      last = e.holder;
    }
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());

  const std::string gzPath = stream.Path();
  // The reading side tells an encrypted index by this ending, so it must be added exactly when
  // recipients are set.
  const std::string finalPath = gzPath + (n.recipientsFile.empty() ? "" : ".age");
  HistoryTable kept = history.table;
  // Tonight's holders go into the tail on their own. An entry for the same night, left by an
  // earlier run today, would name it a second time.
  kept.Retain([&](std::int32_t night) { return night != n.night; });
  stream.Write(IndexTail(files, archived, holders, kept, archiveBytes));
  stream.Close();
  if (!correction.empty()) {
    // Rare: what tar could not save is set right in a copy of the index.
    const std::string fixedPath = gzPath + ".new";
    {
      // The block ends the output file's life before the rename below. The index is already
      // compressed, so its lines cannot be changed in place and are copied through instead.
      GzipFile out(fixedPath);
      std::string pending;
      // Comment lines, lines that do not parse and files without a correction are copied as they
      // are. A corrected line changes only its holder; size, time and path are kept. It is written
      // without an extra LF, unlike the copied ones.
      auto line = [&](std::string_view text) {
        if (!text.empty() && text.front() != '#') {
          if (const std::optional<IndexEntry> e = ParseIndexLine(text)) {
            if (const auto c = correction.find(e->path); c != correction.end()) {
              std::string fixed;
              AppendIndexLine(fixed, HolderText(c->second), e->size, e->modified, e->path);
              out.Write(fixed);
              return;
            }
          }
        }
        out.Write(text);
        out.Write("\n");
      };
      // Pieces may break anywhere in a line, so the start of one waits in pending. The pieces "ab"
      // and "c\nd" give the line "abc" and leave "d" waiting. A line goes out only on its LF, so
      // the index's last line must end in one too.
      ReadGzipFile(gzPath, [&](std::string_view piece) {
        while (!piece.empty()) {
          const std::size_t end = piece.find('\n');
          if (end == std::string_view::npos) {
            pending.append(piece);
            return;
          }
          if (pending.empty()) {
            line(piece.substr(0, end));
          } else {
            pending.append(piece.substr(0, end));
            line(pending);
            pending.clear();
          }
          piece.remove_prefix(end + 1);
        }
      });
      out.Close();
    }
    if (const platform::ErrorCode code = platform::RenameOver(fixedPath, gzPath); platform::Failed(code)) {
      platform::RemoveFile(fixedPath);
      throw InOutError::AboutFile(code, gzPath);
    }
  }
  // Encryption comes after the correction, which needs the plain text. The plain index is then
  // removed and only the encrypted one stays.
  if (!n.recipientsFile.empty()) {
    EncryptFile(gzPath, finalPath, n.recipientsFile, "the index");
    platform::RemoveFile(gzPath);
  }
  // Size and MD5 are those of the finished file, encrypted if it was, which is also what
  // ReadStoredIndex digests before it decrypts. A size that cannot be had is given as 0.
  const std::optional<std::int64_t> size = platform::EntrySize(finalPath);
  return {size.value_or(0), MD5OfFile(finalPath)};
}

// With nights 20000 to 20002 in the table, the archive of 20000 removed and tonight 20003, the
// result covers 20001, 20002 and 20003. With remoteKeep at 0 it covers tonight alone.
HistoryTable TableAfterTonight(const NightHistory& history, const HistoryNames& n,
                               const std::vector<std::int32_t>& holders, const std::vector<std::string>& removed) {
  HistoryTable table;
  // Without retention nothing needs to know what older nights named.
  if (n.remoteKeep > 0) {
    table = history.table;
    // The binary search below needs these nights in ascending order, so it depends on
    // ArchiveNights returning them sorted.
    const std::vector<std::int32_t> gone = ArchiveNights(removed, n.backupName, kArchiveSuffixes);
    table.Retain([&](std::int32_t night) { return !std::binary_search(gone.begin(), gone.end(), night); });
  }
  table.Put({n.night, holders});
  return table;
}

}  // namespace kvd
