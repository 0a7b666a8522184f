/*
 * Measures the time between two date-times and formats one as a stamp for file names. Differences
 * are taken on whole milliseconds, so fractions of a day leave no rounding noise in them.
 */
#include "platform/os/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tlvr {

namespace {

constexpr double kMilliSecondsPerDay = 86400000.0;

int64_t ToMilliSeconds(TDateTime value) {
  return static_cast<int64_t>(std::llround(value * kMilliSecondsPerDay));
}

}  // namespace

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  const int64_t difference = ToMilliSeconds(a) - ToMilliSeconds(b);
  return difference < 0 ? -difference : difference;
}

int64_t SecondsBetween(TDateTime a, TDateTime b) {
  // Part seconds are dropped: 1999 ms gives 1.
  return MilliSecondsBetween(a, b) / 1000;
}

std::string CompactStamp(TDateTime value) {
  using namespace std::chrono;
  // A TDateTime counts local wall-clock days; as days and seconds from the
  // Unix epoch it breaks down without a time zone.
  const auto seconds = static_cast<int64_t>(std::floor((value - kUnixEpochDays) * kSecondsPerDay));
  // 25569.5 is 43200 seconds here and ends as "19700101-120000".
  const sys_seconds moment{std::chrono::seconds(seconds)};
  // Rounding down keeps the time of day positive before 1970 too: -1 second falls on 1969-12-31 at
  // 23:59:59.
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace tlvr
