// The run's dealings with the backup's history: what tonight knows of the
// nights before it (the record, or the server's newest index when the
// record is lost), what retention will take once tonight's copy is
// proven, tonight's index beside the archive, and the record written
// after a proven copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/run_log.h"
#include "digest/growing_file_digest.h"
#include "history/carry_plan.h"
#include "history/index.h"
#include "history/index_stream.h"
#include "history/record.h"
#include "upload/remote_store.h"

namespace kvd {

// The names a night's history needs, derived once.
struct HistoryNames {
  std::string backupName;
  std::string suffix;           // tonight's archive suffix
  std::string archiveFileName;  // tonight's archive, a bare name
  std::string recordPath;
  std::int32_t night = 0;       // tonight, a DayNumber
  int remoteKeep = 0;
  bool wholeTree = false;
  std::string recipientsFile;   // the index is encrypted to these too
};

struct NightHistory {
  std::optional<SeenPaths> seen;  // none: no usable record
  std::optional<std::int64_t> lastProvenDay;
  HistoryTable table;
  CarryPlan carry;
};

// Reads the record of the last proven copy for the walked root; a damaged
// one, one of another folder or one dated after tonight is a warning. With
// no usable record the server's newest index stands in (a log line says
// so). Then lists the server's folder and plans what leaves tonight.
NightHistory ReadNightHistory(RunLog& log, RemoteStore& store, const HistoryNames& names, const std::string& root);

// The newest index of this backup among a folder's names, with its night.
std::optional<std::pair<std::string, std::int32_t>> NewestIndex(const std::vector<std::string>& names,
                                                                const std::string& backupName);

// Fetches the index NAME from the store into scratch, checks it against its
// digest file on the server, decrypts it (identityFile, for an encrypted
// one) and reads it, each file handed to file as it comes. Returns what it
// says besides its files. Raises Exception with the reason ("NAME has no
// digest file on the server", "... does not match its digest file", "...
// is encrypted: name the age identity file with --identity FILE", the
// fetch's or the reader's words); RunTerminated passes.
IndexHeader ReadStoredIndex(RemoteStore& store, const std::string& scratchFolder, const std::string& indexName,
                            const std::string& identityFile, const std::function<void(const IndexEntry&)>& file);

// What tonight's archive did not save whole, as tar named the files,
// turned into paths below root.
std::unordered_set<std::string> UnsavedPaths(const std::vector<std::string>& warnedFiles, const std::string& root);

// After archiving: each unsaved file of tonight's entries set back to
// the archive that held it unchanged (which then stays) or taken out of
// the record (so the next night lists it again); the index (stream, whose
// listing has ended) given its tail, which gives the archive's size
// (archiveBytes) for --list, and encrypted beside the archive. Returns the
// index's fingerprint and fills holders with the nights it names.
FileFingerprint FinishIndex(const HistoryNames& names, IndexStream& stream, const std::string& root,
                            const NightHistory& history, const std::unordered_set<std::string>& unsaved,
                            std::int64_t archived, std::int64_t archiveBytes, std::vector<RecordEntry>& tonight,
                            std::vector<std::int32_t>& holders);

// The history table the record keeps after tonight: the kept nights'
// entries still on the server once removed have gone, and tonight's.
HistoryTable TableAfterTonight(const NightHistory& history, const HistoryNames& names,
                               const std::vector<std::int32_t>& holders, const std::vector<std::string>& removed);

}  // namespace kvd
