// The commands that read the backup's history on the server: kvd --list
// (the archives with what lies beside each), kvd --find PATTERN (every
// kept version of the matching files and the archive that holds it), and
// the history check of kvd --verify (the archives the newest index names
// that are missing or damaged). Each writes a table, or with --json one
// JSON document, on standard output; a reason it cannot go on goes to
// standard error. Like the round trip they work in a private folder beside
// the program and write no log block and send no mail.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "upload/remote_store.h"
#include "utils/json_writer.h"
#include "utils/scratch_folder.h"

namespace kvd {

struct HistoryRequest {
  std::string pattern;   // --find's
  std::string identity;  // --identity, an age identity file; absolute
  bool json = false;
};

// kvd --list [--identity FILE] [--json]: 0 once the folder was listed.
int ListCommand(const std::string& programPath, const HistoryRequest& request);

// kvd --find PATTERN [--identity FILE] [--json]: 0 when some version
// matches, 1 when none does or the history cannot be read.
int FindCommand(const std::string& programPath, const HistoryRequest& request);

// One archive the newest index names that would not give its files back.
struct HistoryGap {
  std::string archive;   // its name (a missing one's as this backup would call it)
  std::int32_t night = 0;
  bool missing = false;  // else damaged
  std::int64_t files = 0;  // the files of the folder it holds for that night
};

struct HistoryCheck {
  std::string index;     // the newest index; empty: the server holds none
  std::int32_t night = 0;
  std::string problem;   // the index cannot be read (PROBLEM)
  std::string notRead;   // the index is encrypted and no identity was named
  std::vector<HistoryGap> gaps;
};

// Reads the newest index among names (the remote folder's listing) and
// judges each archive it names: missing when names lacks it, damaged when
// damaged (archive name -> its check's problem) holds it. RunTerminated
// passes; every other failure is the verdict's problem.
HistoryCheck CheckHistory(RemoteStore& store, const ScratchFolder& scratch, const std::vector<std::string>& names,
                          const std::string& backupName, const std::string& identityFile,
                          const std::map<std::string, std::string>& damaged);

// The check's PROBLEM lines (and a note when the index went unread), each
// with its LF; empty when the history holds.
std::string HistoryCheckText(const HistoryCheck& check);
// Its JSON value ("history" of --verify --json).
void WriteHistoryCheck(JsonWriter& json, const HistoryCheck& check);
// Whether it finds no problem.
bool HistoryHolds(const HistoryCheck& check);

// The archives of this backup among names, sorted oldest first.
std::vector<std::string> ArchivesOfBackup(const std::vector<std::string>& names, const std::string& backupName);

}  // namespace kvd
