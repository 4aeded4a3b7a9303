// What retention will take once tonight's copy is proven, known before
// tonight's list is written, so that every file whose only copy is leaving
// goes into tonight's archive instead (it is carried forward). The server
// then holds the newest `keep` archives, and every file of the folder that
// was ever archived is in one of them.
//
//   CarryPlan plan = PlanCarry(remoteNames, backup, suffix, tonight, keep, table);
//   ... list: a file whose holder plan.Leaves(holder) is listed tonight ...
//   for (name : plan.Removable(tonightsHolders)) store.Remove(name) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <span>

#include "history/index.h"
#include "history/record.h"

namespace kvd {

struct CarryPlan {
  // The archives retention takes once tonight's copy is proven (oldest
  // first), each with its night: those beyond keep that no kept night's
  // index names. One beyond keep that a kept night names stays for now,
  // but its files are carried all the same, so it goes with that night.
  std::vector<std::pair<std::int32_t, std::string>> leaving;
  // The nights whose archives stay on the server, sorted; tonight's is
  // never among them (a rerun makes it again).
  std::vector<std::int32_t> staying;
  std::int32_t tonight = 0;
  // Whether the server's folder could be listed before the list was
  // written; without that, nothing may go tonight.
  bool known = false;

  // Whether the archive of this night will not hold its files once
  // tonight's copy is proven: it leaves, is made again tonight, or is no
  // longer on the server at all.
  bool Leaves(std::int32_t holder) const;
  // Whether the record's night is a kept night whose index may name a
  // leaving archive: PinsOfRecord then tells which it still needs.
  bool checkRecord = false;
  // Archives of this backup dated after tonight: while one exists nothing
  // leaves (retention_choice.h), and the admin is told.
  std::vector<std::string> datedAfter;

  // Of the leaving archives, those that neither tonight's index (a file
  // that could not be carried keeps its archive) nor the record's night
  // (pins, from PinsOfRecord) still needs.
  std::vector<std::string> Removable(const std::vector<std::int32_t>& tonightsHolders,
                                     const std::vector<std::int32_t>& pins) const;
};

// The leaving nights the record's night still needs: those holding a
// version of a file that tonight's tree no longer has as it was (deleted
// or changed since), so no archive kept after tonight holds it. tonight in
// any order.
std::vector<std::int32_t> PinsOfRecord(const SeenPaths& record, std::span<const RecordEntry> tonight,
                                       const CarryPlan& plan);

// names: the remote folder's listing, nothing when it could not be read.
// An archive that an older kept night's index names (table) stays; so does
// every archive up to a kept night the table does not know, since its
// index may name any of them. The record's night (recordNight) is judged
// file by file after the listing instead (PinsOfRecord): a version it
// names that tonight's archive carries needs the old archive no more.
// keep <= 0: nothing leaves.
CarryPlan PlanCarry(const std::optional<std::vector<std::string>>& names, const std::string& backupName,
                    const std::string& suffix, const std::string& tonightArchive, std::int32_t tonight, int keep,
                    const HistoryTable& table, std::optional<std::int32_t> recordNight);

// The nights of this backup's archives among names (any of the suffixes),
// sorted.
std::vector<std::int32_t> ArchiveNights(const std::vector<std::string>& names, const std::string& backupName,
                                        const std::vector<std::string>& suffixes);

}  // namespace kvd
