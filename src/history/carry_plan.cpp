/*
 * Decides by night number which archives leave the server and which must wait. PlanCarry turns the
 * folder's listing into a CarryPlan; its Leaves then answers for each holder while tonight's list
 * is made. PinsOfRecord next compares the record with tonight's entries, and its result goes to
 * Removable for the final names. Membership is tested by binary search nearly throughout, so the
 * night vectors have to stay sorted.
 */
#include "history/carry_plan.h"

#include <algorithm>

#include "history/retention_choice.h"
#include "utils/date_time.h"

namespace kvd {
namespace {

// Splits the decimal date, so 20240315 gives 2024, 3 and 15, and turns it into a day number that
// can be compared and sorted.
std::int32_t NightOfDate(int yyyymmdd) {
  return static_cast<std::int32_t>(DayNumber({yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100}));
}

}  // namespace

// Without a listing only tonight's own archive counts as leaving. With one, tonight still does,
// because PlanCarry erases it from staying.
bool CarryPlan::Leaves(std::int32_t holder) const {
  if (!known) return holder == tonight;
  return !std::binary_search(staying.begin(), staying.end(), holder);
}

// Both vectors must be sorted ascending. An unknown plan gives no names, and the names keep the
// order of leaving.
std::vector<std::string> CarryPlan::Removable(const std::vector<std::int32_t>& tonightsHolders,
                                              const std::vector<std::int32_t>& pins) const {
  std::vector<std::string> removable;
  if (!known) return removable;
  for (const auto& [night, name] : leaving) {
    if (std::binary_search(tonightsHolders.begin(), tonightsHolders.end(), night)) continue;
    if (std::binary_search(pins.begin(), pins.end(), night)) continue;
    removable.push_back(name);
  }
  return removable;
}

std::vector<std::int32_t> PinsOfRecord(const SeenPaths& record, std::span<const RecordEntry> tonight,
                                       const CarryPlan& plan) {
  std::vector<std::int32_t> pins;
  if (!plan.checkRecord || plan.leaving.empty()) return pins;
  auto leaves = [&](std::int32_t night) {
    // A holder of zero or less never becomes a pin. The search is linear, so leaving needs no
    // order by night.
    return night > 0 &&
           std::any_of(plan.leaving.begin(), plan.leaving.end(), [&](const auto& l) { return l.first == night; });
  };
  const std::span<const RecordEntry> then = record.Entries();
  // Which of the record's versions tonight still has as they were.
  std::vector<bool> kept(then.size(), false);
  for (const RecordEntry& t : tonight) {
    const RecordEntry* e = record.Find(t.hash);
    // The subtraction gives an index only because Find points into the same array that Entries
    // spans. A changed fingerprint leaves the flag false, just as a deleted file does.
    if (e != nullptr && e->fingerprint == t.fingerprint) kept[static_cast<std::size_t>(e - then.data())] = true;
  }
  for (std::size_t i = 0; i < then.size(); ++i) {
    if (!kept[i] && leaves(then[i].holder)) pins.push_back(then[i].holder);
  }
  std::sort(pins.begin(), pins.end());
  pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
  return pins;
}

std::vector<std::int32_t> ArchiveNights(const std::vector<std::string>& names, const std::string& backupName,
                                        const std::vector<std::string>& suffixes) {
  std::vector<std::int32_t> nights;
  for (const std::string& name : names) {
    for (const std::string& suffix : suffixes) {
      // A date of 0 means the name does not match this backup and suffix. A night found under two
      // suffixes is merged below.
      if (const int date = ArchiveNameDate(name, backupName, suffix); date != 0) nights.push_back(NightOfDate(date));
    }
  }
  std::sort(nights.begin(), nights.end());
  nights.erase(std::unique(nights.begin(), nights.end()), nights.end());
  return nights;
}

CarryPlan PlanCarry(const std::optional<std::vector<std::string>>& names, const std::string& backupName,
                    const std::string& suffix, const std::string& tonightArchive, std::int32_t tonight, int keep,
                    const HistoryTable& table, std::optional<std::int32_t> recordNight) {
  CarryPlan plan;
  plan.known = names.has_value();
  plan.tonight = tonight;
  if (!names) return plan;
  plan.staying = ArchiveNights(*names, backupName, kArchiveSuffixes);
  // Erasing keeps the order Leaves relies on. This comes before the return for keep <= 0, so
  // Leaves works there too.
  std::erase(plan.staying, tonight);
  if (keep <= 0) return plan;
  plan.datedAfter = ArchivesDatedAfter(*names, backupName, suffix, tonightArchive);
  const std::vector<std::string> removable = ArchivesToRemove(*names, backupName, suffix, tonightArchive, keep);
  // The nights that stay: every archive of this backup not taken, tonight's too.
  std::vector<std::int32_t> kept = ArchiveNights(*names, backupName, {suffix});
  std::vector<std::int32_t> going;
  // going[i] is the night of removable[i]; the last loop pairs them by index, so going must not be
  // sorted or thinned out.
  for (const std::string& name : removable) going.push_back(NightOfDate(ArchiveNameDate(name, backupName, suffix)));
  std::erase_if(kept, [&](std::int32_t n) { return std::find(going.begin(), going.end(), n) != going.end(); });
  // The nights with an index on the server: one without (an older kvd's
  // archive) names nothing.
  std::vector<std::int32_t> indexed;
  for (const std::string& name : *names) {
    if (const std::optional<std::string> archive = ArchiveOfIndex(name)) {
      const std::vector<std::int32_t> n = ArchiveNights({*archive}, backupName, kArchiveSuffixes);
      indexed.insert(indexed.end(), n.begin(), n.end());
    }
  }
  std::sort(indexed.begin(), indexed.end());
  std::vector<std::int32_t> needed;
  std::int32_t unknownUpTo = 0;
  for (const std::int32_t night : kept) {
    if (night == tonight || !std::binary_search(indexed.begin(), indexed.end(), night)) continue;
    // The record's night is tested before the table, so it adds neither to needed nor to
    // unknownUpTo.
    if (recordNight && night == *recordNight) {
      plan.checkRecord = true;
    } else if (const KeptNight* k = table.Find(night)) {
      needed.insert(needed.end(), k->holders.begin(), k->holders.end());
    } else {
      unknownUpTo = std::max(unknownUpTo, night);
    }
  }
  std::sort(needed.begin(), needed.end());
  // Every archive beyond keep leaves as far as its files are concerned:
  // they go into tonight's archive. Where a kept night's index still names
  // it, it stays until that night leaves too (the next nights, since
  // tonight's index names only what stays).
  for (std::size_t i = 0; i < removable.size(); ++i) {
    const std::int32_t night = going[i];
    std::erase(plan.staying, night);
    // With 101 to 103 removable and 104 kept, holders {102, 104} in the table let 101 and 103
    // leave. If the table lacks 104, unknownUpTo is 104 and none leaves, yet all three are already
    // out of staying.
    if (night <= unknownUpTo || std::binary_search(needed.begin(), needed.end(), night)) continue;
    plan.leaving.emplace_back(night, removable[i]);
  }
  return plan;
}

}  // namespace kvd
