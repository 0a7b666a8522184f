#pragma once

#include <optional>
#include <string>

namespace tlvr {

// The cores a Linux cgroup's CPU quota amounts to: quota / period, rounded
// up, at least 1. `selfCgroup` is the text of /proc/self/cgroup, which
// names the process's cgroup in each hierarchy; `root` is the folder the
// hierarchies are mounted in (/sys/fs/cgroup; a test's own folder). The
// cgroup and each one above it are read, since a quota on a parent (a
// systemd slice, a container) bounds every cgroup in it, and the smallest
// quota counts:
//   - cgroup v2 ("0::/path"): root/path/cpu.max, "max 100000" (no quota)
//     or "150000 100000" (quota and period, in microseconds);
//   - cgroup v1 (a line whose controllers include "cpu"):
//     root/<controllers>/path (or root/cpu/path) with cpu.cfs_quota_us
//     ("-1": no quota) and cpu.cfs_period_us.
// A level whose files are missing or unreadable sets no limit: inside a
// container the path named may not exist, and the levels above it lead
// to the container's own cgroup, mounted at the root. nullopt when no
// level sets a limit.
std::optional<int> CgroupCoreLimit(const std::string& root, const std::string& selfCgroup);

}  // namespace tlvr
