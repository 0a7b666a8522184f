/*
 * Runs CgroupCoreLimit over a table of made-up cgroup trees, for v1, v2 and both at once. Each row
 * gives the text of /proc/self/cgroup and the files to lay out in a temporary folder, which takes
 * the place of the cgroup mount. The loop writes those files, then passes the folder and the text
 * to the function and compares its answer with the row's.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/cgroup_cpu_limit.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

struct Case {
  const char* name;
  const char* selfCgroup;                                  // as /proc/self/cgroup reads
  // Path and text of each file. The v1 paths start with the controller's folder, the v2 ones with
  // the cgroup's own.
  std::vector<std::pair<std::string, std::string>> files;  // under the root
  // Quota over period, rounded up: 250000 over 100000 is 2.5, so 3. With quotas at several levels
  // the smallest counts; nullopt means no limit was found.
  std::optional<int> cores;
};

TEST(CgroupCpuLimit, QuotaOfTheCgroupAndThoseAboveIt) {
  const std::vector<Case> cases = {
      {"v2, no quota", "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, a core and a half rounds up", "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2},
      {"v2, two cores exactly", "0::/app\n", {{"app/cpu.max", "200000 100000\n"}}, 2},
      {"v2, a tenth of a core is one", "0::/app\n", {{"app/cpu.max", "10000 100000\n"}}, 1},
      {"v2, no file", "0::/app\n", {{"app/cgroup.procs", ""}}, std::nullopt},
      {"v2, garbage", "0::/app\n", {{"app/cpu.max", "lots\n"}}, std::nullopt},
      {"v2, a number and more", "0::/app\n", {{"app/cpu.max", "15x0000 100000\n"}}, std::nullopt},
      {"v2, zero period", "0::/app\n", {{"app/cpu.max", "150000 0\n"}}, std::nullopt},
      {"v2, the slice above is smaller",
       "0::/slice/app\n",
       {{"slice/cpu.max", "100000 100000\n"}, {"slice/app/cpu.max", "max 100000\n"}},
       1},
      {"v2, the cgroup itself is smaller",
       "0::/slice/app\n",
       {{"slice/cpu.max", "400000 100000\n"}, {"slice/app/cpu.max", "300000 100000\n"}},
       3},
      // Inside a container the host's path may be named; the container's
      // own cgroup is the root.
      {"v2, a path the mount lacks",
       "0::/system.slice/docker-1.scope\n",
       {{"cpu.max", "300000 100000\n"}},
       3},
      {"v1, quota",
       "4:cpu,cpuacct:/app\n2:memory:/app\n",
       {{"cpu,cpuacct/app/cpu.cfs_quota_us", "250000\n"},
        {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, through the link named cpu",
       "4:cpu,cpuacct:/app\n",
       {{"cpu/app/cpu.cfs_quota_us", "50000\n"}, {"cpu/app/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1, no quota",
       "4:cpu,cpuacct:/app\n",
       {{"cpu,cpuacct/app/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/app/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 cpuacct alone is no cpu",
       "4:cpuacct:/app\n",
       {{"cpuacct/app/cpu.cfs_quota_us", "100000\n"},
        {"cpuacct/app/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"hybrid: v1's cpu and v2's none",
       "1:cpu:/\n0::/\n",
       {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       2},
      {"no cgroup named", "", {{"cpu.max", "100000 100000\n"}}, std::nullopt},
      {"not such lines", "nonsense\n0:x\n0::app\n", {{"cpu.max", "100000 100000\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case: "v2, no file" would otherwise find the app/cpu.max written by the
    // case before it.
    testing::TempDir root;
    for (const auto& [path, text] : c.files) {
      // An ofstream makes no folders. For a bare "cpu.max" the parent is the root itself, and
      // nothing needs making.
      std::filesystem::create_directories(std::filesystem::path(root.File(path)).parent_path());
      // The unnamed stream is closed at the end of this statement, so the text is written out
      // before CgroupCoreLimit reads it.
      std::ofstream(root.File(path)) << text;
    }
    EXPECT_EQ(CgroupCoreLimit(root.Path(), c.selfCgroup), c.cores);
  }
}

}  // namespace
}  // namespace tlvr
