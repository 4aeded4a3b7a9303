/*
 * Turns the system's time, or a given count of Unix seconds, into local calendar fields with their
 * UTC offset; both ways go through localtime_r and then FromTm.
 */
#include <sys/time.h>

#include <ctime>

#include "platform/clock.h"

namespace kvd::platform {
namespace {

LocalTime FromTm(const std::tm& tm, int millisecond) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
  t.millisecond = millisecond;
  t.utcOffsetSeconds = tm.tm_gmtoff;
  return t;
}

class SystemClockImpl final : public Clock {
 public:
  LocalTime Now() const override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    // Microseconds are cut, not rounded: 999999 gives 999, so the millisecond stays below 1000.
    return FromTm(tm, static_cast<int>(tv.tv_usec / 1000));
  }
};

}  // namespace

const Clock& SystemClock() {
  static const SystemClockImpl clock;
  return clock;
}

bool ToLocalTime(std::int64_t unixSeconds, LocalTime& out) {
  time_t secs = static_cast<time_t>(unixSeconds);
  // The round trip catches a time_t too narrow for the value; on failure out is left untouched.
  if (static_cast<std::int64_t>(secs) != unixSeconds) return false;
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return false;
  out = FromTm(tm, 0);
  return true;
}

}  // namespace kvd::platform
