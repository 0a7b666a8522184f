#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <ctime>

#include "platform/os/date_time.h"

namespace tlvr {
namespace {

constexpr double kDay = 86400.0;

// The local wall clock now, in days since 1899-12-30, as the system's own
// calendar gives it.
double LocalDaysNow() {
#ifdef _WIN32
  SYSTEMTIME local{};
  GetLocalTime(&local);
  using namespace std::chrono;
  const sys_days day = year{local.wYear} / month{local.wMonth} / std::chrono::day{local.wDay};
  const double seconds =
      local.wHour * 3600.0 + local.wMinute * 60.0 + local.wSecond + local.wMilliseconds / 1000.0;
  return 25569.0 + static_cast<double>(day.time_since_epoch().count()) + seconds / kDay;
#else
  const time_t unixNow = time(nullptr);
  tm local{};
  localtime_r(&unixNow, &local);
  return 25569.0 + static_cast<double>(unixNow + local.tm_gmtoff) / kDay;
#endif
}

TEST(DateTime, NowCountsLocalDaysSince1899) {
  EXPECT_NEAR(Now(), LocalDaysNow(), 2.0 / kDay);
}

TEST(DateTime, DifferencesAreAbsoluteAndTruncated) {
  struct Case {
    double a, b;
    int64_t ms, s;
  };
  const double base = 46000.25;
  const Case cases[] = {
      {base, base, 0, 0},
      {base + 12.0 / kDay, base, 12000, 12},    // whole seconds are never one short
      {base, base + 12.0 / kDay, 12000, 12},    // order does not matter
      {base + 11.999 / kDay, base, 11999, 11},  // truncated toward zero
      {base + 0.0334 / kDay, base, 33, 0},
      {base + 1.5 / kDay, base - 1.5 / kDay, 3000, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MilliSecondsBetween(c.a, c.b), c.ms) << c.a - c.b;
    EXPECT_EQ(SecondsBetween(c.a, c.b), c.s) << c.a - c.b;
  }
}

TEST(DateTime, SecondsSinceTheEpochFitIn64Bits) {
  // A stop with no recording counts from date-time 0.
  const TDateTime now = Now();
  EXPECT_NEAR(static_cast<double>(SecondsBetween(now, 0.0)), now * kDay, 1.0);
}

}  // namespace
}  // namespace tlvr
