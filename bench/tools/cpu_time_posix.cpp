/*
 * Reads the kernel's running totals for this process or thread and scales them; nothing is kept
 * between calls, so a caller measures a span by subtracting two readings.
 */
#include <sys/resource.h>
#include <time.h>

#include "tools/cpu_time.h"

namespace tlvr::bench {

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long OwnPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Minor faults needed no disk read; major ones did.
  return usage.ru_minflt + usage.ru_majflt;
}

std::string ProcFolder() {
  return "/proc/";
}

}  // namespace tlvr::bench
