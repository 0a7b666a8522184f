#include <thread>

#include "platform/os/precise_sleep.h"

namespace tlvr {

void SleepUntil(std::chrono::steady_clock::time_point at) {
  // clock_nanosleep underneath: as precise as the kernel's timers.
  std::this_thread::sleep_until(at);
}

}  // namespace tlvr
