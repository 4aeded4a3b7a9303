/*
 * Checks conversions between calendar dates and a day count whose day 0 is 30 December 1899, the
 * Unix time of a local time, and dates written with dots.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "utils/date_time.h"

namespace kvd {
namespace {

TEST(DayNumbers, KnownDatesAndRoundTrips) {
  EXPECT_EQ(DayNumber({1899, 12, 30}), 0);
  EXPECT_EQ(DayNumber({1900, 1, 1}), 2);
  EXPECT_EQ(DayNumber({1970, 1, 1}), 25569);
  EXPECT_EQ(DayNumber({2006, 3, 5}), 38781);
  // Seven days back from 5 March crosses into February, which has 28 days in 2006.
  EXPECT_EQ(DateFromDayNumber(38781 - 7), (CalendarDate{2006, 2, 26}));
  EXPECT_EQ(DateFromDayNumber(DayNumber({2024, 3, 1}) - 1), (CalendarDate{2024, 2, 29}));
  // The values include negative days and numbers beyond 32 bits.
  for (std::int64_t n : {INT64_C(-3000000000), INT64_C(-1), INT64_C(0), INT64_C(730000),
                         INT64_C(2147483647) + 50000, INT64_C(3000000000)}) {
    EXPECT_EQ(DayNumber(DateFromDayNumber(n)), n) << n;
  }
}

TEST(UnixTime, CountsFromMidnightUtcOf1970WithTheZoneTakenOff) {
  platform::LocalTime t;
  t.year = 2026, t.month = 12, t.day = 17, t.hour = 23, t.minute = 30, t.second = 5, t.millisecond = 250;
  t.utcOffsetSeconds = 3600;  // 22:30:05.25 UTC
  // 20804 whole days of 86400 seconds, plus 81005.25 seconds for 22:30:05.25.
  EXPECT_DOUBLE_EQ(UnixTime(t), 1797546605.25);
  platform::LocalTime epoch;
  epoch.year = 1970, epoch.month = 1, epoch.day = 1;
  EXPECT_DOUBLE_EQ(UnixTime(epoch), 0);
}

TEST(DottedDate, FourDigitYearAndTwoDigitMonthAndDay) {
  EXPECT_EQ(DottedDate({2026, 3, 5}), "2026.03.05");
  EXPECT_EQ(DottedDate({2026, 12, 31}), "2026.12.31");
  EXPECT_EQ(DottedDate(DateFromDayNumber(DayNumber({2024, 3, 1}) - 1)), "2024.02.29");
}

}  // namespace
}  // namespace kvd
