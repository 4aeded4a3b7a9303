// Calendar arithmetic on day numbers: days since 30 December 1899, the
// program's epoch. 64-bit, so any 32-bit day offset stays exact. Also the
// dotted date of names and log lines, and a local time as Unix time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace kvd {

// 1970-01-01, where Unix time begins, as a DayNumber.
inline constexpr std::int64_t kUnixEpochDay = 25569;

struct CalendarDate {
  std::int64_t year = 1899;
  int month = 12;
  int day = 30;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

std::int64_t DayNumber(const CalendarDate& date);
CalendarDate DateFromDayNumber(std::int64_t dayNumber);

// "YYYY.MM.DD", the form of the archives' names and of the log's dates.
std::string DottedDate(const CalendarDate& date);

// A moment of the local clock as seconds since 1970 UTC.
double UnixTime(const platform::LocalTime& t);

}  // namespace kvd
