#include "platform/os/cores.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/cgroup_cpu_limit.h"
#endif

namespace tlvr {
namespace {

// Every core of the machine: what is left when the system will not say
// more.
int MachineCores() {
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

#ifdef __linux__
struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The cores the calling thread may run on. The set must have room for
// every CPU number the kernel has, which may be more than CPU_SETSIZE
// (1024); the kernel says EINVAL while it is too small.
int AffinityCores() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0)
      return std::max(CPU_COUNT_S(size, set.get()), 1);
    if (errno != EINVAL) break;
  }
  return MachineCores();  // the affinity could not be read: see MachineCores
}

// A whole small file, "" when it cannot be read (no cgroup then: no limit).
std::string Contents(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace

int UsableCores() {
#ifdef __linux__
  const int cores = AffinityCores();
  const std::optional<int> quota = CgroupCoreLimit("/sys/fs/cgroup", Contents("/proc/self/cgroup"));
  return quota ? std::clamp(*quota, 1, cores) : cores;
#else
  return MachineCores();
#endif
}

}  // namespace tlvr
