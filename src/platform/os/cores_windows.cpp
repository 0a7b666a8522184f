#include "platform/os/cores.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

namespace tlvr {
namespace {

// Every core of the machine, in all its processor groups.
int MachineCores() {
  const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// The cores the process's affinity mask allows.
int AffinityCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // Both masks are 0 when the process's threads are spread over several
  // processor groups (machines with more than 64): no mask confines it.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
    return MachineCores();
  }
  return std::popcount(static_cast<uint64_t>(process));
}

// JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE, which mingw's headers lack:
// the rate's high word is then the job's most, its low word its least.
constexpr DWORD kMinMaxRate = 0x10;

// The cores the CPU rate of the process's job caps it at, in whole cores
// rounded up; nullopt when the process is in no job or its job sets no
// cap (a weight is a share against other jobs, and a rate without the
// hard cap may be exceeded while the machine is idle). A rate counts
// hundredths of a percent of the whole machine's time.
std::optional<int> JobCoreLimit() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  // No handle: the calling process's job. It fails when there is none.
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                 nullptr) ||
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) {
    return std::nullopt;
  }
  DWORD most = 0;
  if (rate.ControlFlags & kMinMaxRate) {
    most = HIWORD(rate.CpuRate);
  } else if (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) {
    most = rate.CpuRate;
  }
  if (most == 0 || most >= 10000) return std::nullopt;
  const int64_t share = int64_t{most} * MachineCores();
  return static_cast<int>((share + 9999) / 10000);
}

}  // namespace

int UsableCores() {
  const int cores = AffinityCores();
  const std::optional<int> cap = JobCoreLimit();
  return cap ? std::clamp(*cap, 1, cores) : cores;
}

}  // namespace tlvr
