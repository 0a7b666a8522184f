/*
 * Gives the local wall-clock time as a fractional count of days, and measures the distance between
 * two such values in whole milliseconds or seconds.
 */
#include "platform/date_time.h"

#include <cmath>
#include <ctime>

namespace tlvr {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kMilliSecondsPerDay = 86400000.0;
// Days from 1899-12-30 to the Unix epoch 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Rounds to the nearest millisecond, since a fraction of a day is rarely exact in binary and
// truncation could lose one.
int64_t ToMilliSeconds(TDateTime value) {
  return static_cast<int64_t>(std::llround(value * kMilliSecondsPerDay));
}

}  // namespace

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff turns UTC into local wall-clock seconds, daylight saving included.
  const double localSeconds =
      static_cast<double>(now.tv_sec + local.tm_gmtoff) + static_cast<double>(now.tv_nsec) / 1e9;
  // Noon on 1970-01-01 local time is 43200 seconds, giving 25569.5.
  return kUnixEpochDays + localSeconds / kSecondsPerDay;
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  const int64_t difference = ToMilliSeconds(a) - ToMilliSeconds(b);
  return difference < 0 ? -difference : difference;
}

// Drops the remainder: 1999 ms apart counts as 1 second.
int64_t SecondsBetween(TDateTime a, TDateTime b) {
  return MilliSecondsBetween(a, b) / 1000;
}

}  // namespace tlvr
