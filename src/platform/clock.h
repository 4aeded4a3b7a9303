// Local time as the C library (or Windows) converts it, so TZ is honoured.
#pragma once

#include <cstdint>

namespace kvd::platform {

struct LocalTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  // Offset of this local time from UTC, east positive, in seconds.
  long utcOffsetSeconds = 0;
};

// The clock a run reads; tests substitute their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

const Clock& SystemClock();

// Local time of a moment given as seconds since 1970-01-01 UTC. False when
// the system cannot represent it.
bool ToLocalTime(std::int64_t unixSeconds, LocalTime& out);

}  // namespace kvd::platform
