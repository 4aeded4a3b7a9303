/*
 * Turns archive names into comparable numbers and picks from them what retention may remove.
 * ArchiveNameDate is the one test of whether a name belongs to this backup, and both choosers rest
 * on it: a name it gives 0 is neither kept, removed nor seen as later. ArchivesToRemove first asks
 * ArchivesDatedAfter and gives up if that finds anything, then walks the dated names from newest
 * to oldest. Nothing here touches a disk or server.
 */
#include "history/retention_choice.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "digest/digest_file.h"

namespace kvd {
namespace {

bool Digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  // Reads text[at] to text[at + count - 1] without a bounds check, so the caller must know the
  // text is long enough.
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

int ArchiveNameDate(const std::string& name, const std::string& backupName,
                    const std::string& suffix) {
  static constexpr std::size_t kDateLength = 11;  // "YYYY.MM.DD-"
  // The exact length keeps the fixed positions read below in range, and it turns away longer
  // names: with suffix ".tar.gz", a name ending in ".tar.gz.age" gives 0.
  if (name.size() != kDateLength + backupName.size() + suffix.size()) return 0;
  if (name.compare(kDateLength, backupName.size(), backupName) != 0) return 0;
  if (name.compare(kDateLength + backupName.size(), suffix.size(), suffix) != 0) return 0;
  int year = 0, month = 0, day = 0;
  if (!Digits(name, 0, 4, year) || name[4] != '.' || !Digits(name, 5, 2, month) ||
      name[7] != '.' || !Digits(name, 8, 2, day) || name[10] != '-') {
    return 0;
  }
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  // Year 2031, month 4, day 9 give 20310409, so a plain integer comparison orders by date.
  return year * 10000 + month * 100 + day;
}

std::vector<std::string> ArchivesDatedAfter(const std::vector<std::string>& names,
                                            const std::string& backupName, const std::string& suffix,
                                            const std::string& current) {
  // If current is not of this backup's form, tonight is 0 and every archive of the backup counts
  // as later, so ArchivesToRemove then removes nothing.
  const int tonight = ArchiveNameDate(current, backupName, suffix);
  std::vector<std::string> later;
  for (const std::string& name : names) {
    if (ArchiveNameDate(name, backupName, suffix) > tonight) later.push_back(name);
  }
  std::sort(later.begin(), later.end());
  later.erase(std::unique(later.begin(), later.end()), later.end());
  return later;
}

std::vector<std::string> ArchivesToRemove(const std::vector<std::string>& names,
                                          const std::string& backupName,
                                          const std::string& suffix, const std::string& current,
                                          int keep) {
  if (keep <= 0) return {};
  if (!ArchivesDatedAfter(names, backupName, suffix, current).empty()) return {};
  std::vector<std::pair<int, std::string>> archives;
  for (const std::string& name : names) {
    const int date = ArchiveNameDate(name, backupName, suffix);
    if (date != 0) archives.emplace_back(date, name);
  }
  // Newest first; one name per date, so the order is total (a listing that
  // repeats a name is taken once).
  std::sort(archives.begin(), archives.end(), std::greater<>());
  archives.erase(std::unique(archives.begin(), archives.end()), archives.end());
  std::vector<std::string> remove;
  // The archive just made takes its place among the kept ones even when
  // the listing does not show it (yet).
  const bool currentListed =
      std::any_of(archives.begin(), archives.end(), [&](const auto& a) { return a.second == current; });
  // With keep 3 and older nights 4, 3 and 2, an unlisted current starts the count at 1; nights 4
  // and 3 bring it to 3 and night 2 goes.
  int kept = currentListed ? 0 : 1;
  for (const auto& [date, name] : archives) {
    if (name == current) {
      ++kept;
    } else if (kept < keep) {
      ++kept;
    } else {
      remove.push_back(name);
    }
  }
  std::reverse(remove.begin(), remove.end());
  return remove;
}

std::string DigestFileOfArchive(const std::string& archiveName) { return archiveName + kDigestFileSuffix; }
std::string ListFileOfArchive(const std::string& archiveName, const std::string& suffix) {
  // Cuts by the suffix's length without comparing it, so the name must end in that suffix.
  return archiveName.substr(0, archiveName.size() - suffix.size()) + ".txt";
}

}  // namespace kvd
