#include "selection/file_list.h"

#include <algorithm>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/file_system.h"
#include "utils/adv_sys_utils.h"
#include "utils/date_time.h"
#include "utils/errors.h"
#include "utils/text_file.h"

namespace kvd {
namespace {

constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01 as a DayNumber
constexpr std::int64_t kSecondsPerDay = 86400;
// Wider than any zone offset plus a daylight-saving shift.
constexpr std::int64_t kZoneMargin = 2 * kSecondsPerDay;
// Keeps the seconds arithmetic far from overflow; such days are beyond any
// file time anyway.
constexpr std::int64_t kDayLimit = 1'000'000'000'000;

std::string Printable(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\n', '?');
  return text;
}

}  // namespace

AgeTest::AgeTest(std::int64_t cutoffDay)
    : cutoffDay_(std::clamp(cutoffDay, -kDayLimit, kDayLimit)) {
  const std::int64_t utcMidnight = (cutoffDay_ - kUnixEpochDay) * kSecondsPerDay;
  sureOld_ = utcMidnight - kZoneMargin;
  sureNew_ = utcMidnight + kZoneMargin;
}

bool AgeTest::Passes(std::int64_t lastWriteUnix) const {
  if (lastWriteUnix >= sureNew_) return true;
  if (lastWriteUnix < sureOld_) return false;
  platform::LocalTime local;
  if (!platform::ToLocalTime(lastWriteUnix, local)) {
    return lastWriteUnix >= sureOld_ + kZoneMargin;  // the UTC date then
  }
  return DayNumber({local.year, local.month, local.day}) >= cutoffDay_;
}

int BuildFileList(const TShellTreeView& map, const std::string& listPath, std::int64_t cutoffDay) {
  platform::DeleteFile(listPath);
  TextFile list(kListFileBufferSize);
  list.Rewrite(listPath);

  const AgeTest age(cutoffDay);
  platform::DirectoryReader reader;
  platform::DirectoryEntry entry;
  std::string folder;
  std::string line;
  int selected = 0;
  const int n = map.Count();
  for (int i = 0; i < n; ++i) {
    folder.assign(map.PathView(i));
    if (int code = reader.Open(folder); code != 0) {
      platform::ShowWarning("Folder not listed: " + Printable(folder) + " (" +
                            EInOutError::MessageFor(code) + ")");
      continue;
    }
    line.assign(folder);
    if (line.back() != platform::kPathDelim) line.push_back(platform::kPathDelim);
    const std::size_t prefix = line.size();
    while (reader.Next(entry)) {
      if (!PassesAttributeFilter(entry.attributes, kListSelection)) continue;
      line.resize(prefix);
      line.append(entry.name);
      if (entry.name.find('\n') != std::string_view::npos) {
        // tar reads one name per line; this one would name other files.
        platform::ShowWarning("File left out, its name holds a line break: " + Printable(line));
        continue;
      }
      std::int64_t lastWrite;
      int attributes;
      if (!reader.Status(lastWrite, attributes)) {
        platform::ShowWarning("File left out, it vanished while listed: " + Printable(line));
        continue;
      }
      if (!PassesAttributeFilter(attributes, kListSelection) || !age.Passes(lastWrite)) continue;
      list.WriteLine(line);
      ++selected;
    }
    reader.Close();
  }
  list.Close();
  return selected;
}

}  // namespace kvd
