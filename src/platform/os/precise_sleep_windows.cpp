#include <windows.h>

#include <mmsystem.h>

#include "platform/os/precise_sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tlvr {

namespace {

// A high-resolution waitable timer (Windows 10 1803 and later) for the
// calling thread, closed when the thread ends; nullptr where the system has
// none.
class ThreadTimer {
 public:
  ThreadTimer()
      : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS)) {}
  ~ThreadTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  HANDLE Get() const { return timer_; }

 private:
  HANDLE timer_;
};

// Without the high-resolution timer, the system's tick is made 1 ms for the
// rest of the process, once.
void AskForMillisecondTicks() {
  static const bool asked = [] {
    timeBeginPeriod(1);
    return true;
  }();
  (void)asked;
}

// Sleeps about `left`, on the timer when there is one.
void SleepFor(std::chrono::steady_clock::duration left) {
  thread_local ThreadTimer timer;
  if (timer.Get() != nullptr) {
    // Relative due times are negative, in 100 ns units.
    LARGE_INTEGER due;
    due.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
    if (SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer.Get(), INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  AskForMillisecondTicks();
  Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

// Timers still wake a little late (Wine's by up to a millisecond): the sleep
// ends this much early and the rest is waited out giving the processor away.
constexpr std::chrono::microseconds kWakeEarly{500};

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point at) {
  using Clock = std::chrono::steady_clock;
  const auto left = at - Clock::now();
  if (left > kWakeEarly) SleepFor(left - kWakeEarly);
  while (Clock::now() < at) SwitchToThread();
}

}  // namespace tlvr
