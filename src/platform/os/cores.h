#pragma once

namespace tlvr {

// How many threads of this process can run at one moment: the cores its
// CPU affinity lets it run on (taskset, a container's cpuset, "start
// /affinity"), and no more than the CPU time a quota grants it, in whole
// cores rounded up (a cgroup's cpu.max, as Docker's --cpus and systemd's
// CPUQuota= set it; a Windows job's hard CPU rate). At least 1. The
// machine's own count (std::thread::hardware_concurrency()) ignores both:
// threads started for cores the process may not use only take turns.
//   - Linux: the calling thread's affinity (a thread starts with the one
//     of the thread that started it, so this is the process's unless a
//     thread changed its own), and the quota of the process's cgroup
//     under /sys/fs/cgroup (CgroupCoreLimit(), in cgroup_cpu_limit.h);
//   - Windows: the process's affinity mask, and the hard CPU rate of the
//     job it is in.
// Asks the system each time (a few small files on Linux): cheap, and a
// limit changed meanwhile is seen. Safe from any thread.
int UsableCores();

}  // namespace tlvr
