// Calendar arithmetic on day numbers: days since 30 December 1899, the
// program's epoch. 64-bit, so any 32-bit day offset stays exact.
#pragma once

#include <cstdint>

namespace kvd {

struct CalendarDate {
  std::int64_t year = 1899;
  int month = 12;
  int day = 30;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

std::int64_t DayNumber(const CalendarDate& date);
CalendarDate DateFromDayNumber(std::int64_t dayNumber);

}  // namespace kvd
