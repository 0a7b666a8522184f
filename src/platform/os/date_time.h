#pragma once

#include <cstdint>
#include <string>

namespace tlvr {

// A date-time: days since 1899-12-30 00:00 in local wall-clock time, the
// fraction being the time of day. 0 is that epoch.
using TDateTime = double;

// Days from 1899-12-30 to the Unix epoch 1970-01-01, and seconds in a day.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// The current local date-time.
TDateTime Now();

// `value` as "YYYYMMDD-HHMMSS", to stamp file names.
std::string CompactStamp(TDateTime value);

// Whole milliseconds and whole seconds between two date-times: the absolute
// difference, truncated toward zero. Both are counted from the date-times
// rounded to the millisecond, so 1 s apart is 1000 ms, never 999.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);

}  // namespace tlvr
