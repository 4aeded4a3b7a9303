#include "utils/date_time.h"

#include <cstdio>

namespace kvd {
namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return (a >= 0 ? a : a - b + 1) / b; }

}  // namespace

// Days from 1970-01-01 of the proleptic Gregorian calendar (Howard
// Hinnant's civil-days algorithm), in 64 bits, shifted to the program's epoch.
std::int64_t DayNumber(const CalendarDate& date) {
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixEpochDay;
}

CalendarDate DateFromDayNumber(std::int64_t dayNumber) {
  const std::int64_t z = dayNumber - kUnixEpochDay + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarDate d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = yoe + era * 400 + (d.month <= 2 ? 1 : 0);
  return d;
}

std::string DottedDate(const CalendarDate& date) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%.2d.%.2d", static_cast<long long>(date.year), date.month, date.day);
  return text;
}

double UnixTime(const platform::LocalTime& t) {
  const std::int64_t day = DayNumber({t.year, t.month, t.day}) - kUnixEpochDay;
  const std::int64_t seconds = day * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.utcOffsetSeconds;
  return static_cast<double>(seconds) + t.millisecond / 1000.0;
}

}  // namespace kvd
