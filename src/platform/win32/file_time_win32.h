// FILETIME (100 ns steps since 1601-01-01 UTC) and Unix seconds.
#pragma once

#include "platform/win32/windows_win32.h"

#include <cstdint>

namespace kvd::platform::win32 {

constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;

inline std::int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const std::int64_t since = ticks - kFileTimeUnixEpoch;
  // Floor, so a time before 1970 keeps its second.
  std::int64_t secs = since / kFileTimeTicksPerSecond;
  if (since % kFileTimeTicksPerSecond < 0) --secs;
  return secs;
}

}  // namespace kvd::platform::win32
