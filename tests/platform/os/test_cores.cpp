#include <gtest/gtest.h>

#include <vector>

#include "platform/os/cores.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include <thread>
#endif

namespace tlvr {
namespace {

#ifdef _WIN32
// UsableCores() with the process confined to the first `count` cores of
// its affinity mask; the mask is put back after.
int UsableCoresOn(int count) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return -1;
  DWORD_PTR confined = 0;
  for (DWORD_PTR bit = 1; bit != 0 && count > 0; bit <<= 1) {
    if (process & bit) {
      confined |= bit;
      --count;
    }
  }
  if (!SetProcessAffinityMask(GetCurrentProcess(), confined)) return -1;
  const int cores = UsableCores();
  SetProcessAffinityMask(GetCurrentProcess(), process);
  return cores;
}
#else
// UsableCores() on a thread of its own confined to the first `count` cores
// it may run on; the test's other threads keep theirs.
int UsableCoresOn(int count) {
  int cores = -1;
  std::thread([&] {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    cpu_set_t confined;
    CPU_ZERO(&confined);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &confined);
        --count;
      }
    }
    if (sched_setaffinity(0, sizeof confined, &confined) != 0) return;
    cores = UsableCores();
  }).join();
  return cores;
}
#endif

// taskset, a container's cpuset or "start /affinity" leave fewer cores
// than the machine has; the count follows them.
TEST(Cores, FollowTheAffinity) {
  const int all = UsableCores();
  ASSERT_GE(all, 1);
  for (int count : {1, 2}) {
    // A quota below `count` would be the answer instead: nothing to learn.
    if (count > all) continue;
    SCOPED_TRACE(count);
    EXPECT_EQ(UsableCoresOn(count), count);
  }
}

}  // namespace
}  // namespace tlvr
