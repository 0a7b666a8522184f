/*
 * Answers the same questions through Win32 calls, turning a failed query into 0 rather than an
 * error, and keeps no state between calls.
 */
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include "tools/cpu_time.h"

namespace tlvr::bench {

namespace {

double Seconds(const FILETIME& time) {
  // The union joins the two 32-bit halves into one count: 15,000,000 ticks come out as 1.5 s.
  ULARGE_INTEGER ticks;  // 100-nanosecond units
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<double>(ticks.QuadPart) / 1e7;
}

}  // namespace

double OwnCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return 1e3 * (Seconds(kernel) + Seconds(user));
}

long OwnPageFaults() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  // This one counter already holds soft and hard faults together.
  return static_cast<long>(counters.PageFaultCount);
}

std::string ProcFolder() {
  return "Z:/proc/";
}

}  // namespace tlvr::bench
