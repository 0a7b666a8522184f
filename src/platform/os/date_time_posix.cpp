#include <ctime>

#include "platform/os/date_time.h"

namespace tlvr {

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff turns UTC into local wall-clock seconds, daylight saving included.
  const double localSeconds =
      static_cast<double>(now.tv_sec + local.tm_gmtoff) + static_cast<double>(now.tv_nsec) / 1e9;
  return kUnixEpochDays + localSeconds / kSecondsPerDay;
}

}  // namespace tlvr
