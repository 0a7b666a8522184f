#include <windows.h>

#include "platform/os/date_time.h"

namespace tlvr {

TDateTime Now() {
  FILETIME utc{};
  GetSystemTimePreciseAsFileTime(&utc);
  FILETIME local{};
  // The local wall clock, daylight saving included.
  FileTimeToLocalFileTime(&utc, &local);
  const uint64_t ticks = (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01, which is 109205 days before
  // 1899-12-30.
  constexpr double kTicksPerDay = 864000000000.0;
  constexpr double kDaysFrom1601 = 109205.0;
  return static_cast<double>(ticks) / kTicksPerDay - kDaysFrom1601;
}

}  // namespace tlvr
