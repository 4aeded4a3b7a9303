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
  EXPECT_EQ(DateFromDayNumber(38781 - 7), (CalendarDate{2006, 2, 26}));
  EXPECT_EQ(DateFromDayNumber(DayNumber({2024, 3, 1}) - 1), (CalendarDate{2024, 2, 29}));
  for (std::int64_t n : {INT64_C(-3000000000), INT64_C(-1), INT64_C(0), INT64_C(730000),
                         INT64_C(2147483647) + 50000, INT64_C(3000000000)}) {
    EXPECT_EQ(DayNumber(DateFromDayNumber(n)), n) << n;
  }
}

}  // namespace
}  // namespace kvd
