#include "platform/win32/windows_win32.h"

#include "platform/clock.h"
#include "platform/win32/file_time_win32.h"

namespace kvd::platform {
namespace {

// Minutes to add to local time to get UTC, as the time zone information
// has it now: the base bias plus the standard or daylight bias in force.
long CurrentBiasMinutes() {
  TIME_ZONE_INFORMATION tz{};
  switch (GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_STANDARD: return tz.Bias + tz.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT: return tz.Bias + tz.DaylightBias;
    case TIME_ZONE_ID_UNKNOWN: return tz.Bias;
    default: return 0;  // no zone information: take local time as UTC
  }
}

LocalTime FromSystemTime(const SYSTEMTIME& st, long biasMinutes) {
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  t.utcOffsetSeconds = -biasMinutes * 60;
  return t;
}

class SystemClockImpl final : public Clock {
 public:
  LocalTime Now() const override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FromSystemTime(st, CurrentBiasMinutes());
  }
};

}  // namespace

const Clock& SystemClock() {
  static const SystemClockImpl clock;
  return clock;
}

bool ToLocalTime(std::int64_t unixSeconds, LocalTime& out) {
  // With the offset in force now, as the file system's own conversion of
  // file times to local time does.
  const long bias = CurrentBiasMinutes();
  const std::int64_t localSeconds = unixSeconds - static_cast<std::int64_t>(bias) * 60;
  constexpr std::int64_t kLimit = 0x7FFFFFFFFFFFFFFFLL / win32::kFileTimeTicksPerSecond;
  const std::int64_t sinceEpoch = win32::kFileTimeUnixEpoch / win32::kFileTimeTicksPerSecond;
  if (localSeconds < -sinceEpoch || localSeconds > kLimit - sinceEpoch) return false;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(localSeconds + sinceEpoch) * win32::kFileTimeTicksPerSecond;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return false;
  out = FromSystemTime(st, bias);
  out.millisecond = 0;
  return true;
}

}  // namespace kvd::platform
