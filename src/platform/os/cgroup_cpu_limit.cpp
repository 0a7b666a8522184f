#include "platform/os/cgroup_cpu_limit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>

namespace tlvr {
namespace {

std::optional<int> Smaller(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A file's first line; nullopt when it cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// A decimal number that is all of `text`; nullopt otherwise.
std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// quota / period rounded up (so at least 1 for any quota); nullopt when
// either is missing or not above 0 (v1 writes -1 for no quota).
std::optional<int> CoresOf(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const int64_t cores = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(cores, std::numeric_limits<int>::max()));
}

// cgroup v2: cpu.max holds "<quota> <period>", the quota "max" for none.
std::optional<int> V2Limit(const std::string& folder) {
  const auto line = FirstLine(folder + "/cpu.max");
  if (!line) return std::nullopt;
  std::istringstream fields(*line);
  std::string quota, period;
  if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
  return CoresOf(Number(quota), Number(period));
}

// cgroup v1: the quota and the period in files of their own.
std::optional<int> V1Limit(const std::string& folder) {
  const auto quota = FirstLine(folder + "/cpu.cfs_quota_us");
  const auto period = FirstLine(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return CoresOf(Number(*quota), Number(*period));
}

// The smallest limit of the cgroup at `path` ("/", "/a/b") and of each one
// above it, every level read by `levelLimit` from `mount` + its path.
std::optional<int> SmallestUpward(const std::string& mount, std::string path,
                                  std::optional<int> (*levelLimit)(const std::string&)) {
  std::optional<int> smallest;
  for (;;) {
    smallest = Smaller(smallest, levelLimit(mount + path));
    if (path.empty() || path == "/") return smallest;
    path.erase(path.rfind('/'));  // "/a/b" -> "/a" -> "" (the mount itself)
  }
}

// True when the comma-separated `controllers` name `name`.
bool Names(const std::string& controllers, std::string_view name) {
  std::istringstream list(controllers);
  std::string each;
  while (std::getline(list, each, ',')) {
    if (each == name) return true;
  }
  return false;
}

// The limit one line of /proc/self/cgroup leads to:
// "<hierarchy id>:<controllers>:<path>", the controllers empty for v2.
std::optional<int> LineLimit(const std::string& root, const std::string& line) {
  const size_t first = line.find(':');
  const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
  if (second == std::string::npos) return std::nullopt;  // not such a line
  const std::string controllers = line.substr(first + 1, second - first - 1);
  const std::string path = line.substr(second + 1);
  if (path.empty() || path.front() != '/') return std::nullopt;  // not such a line
  if (controllers.empty()) return SmallestUpward(root, path, V2Limit);
  if (!Names(controllers, "cpu")) return std::nullopt;
  // A v1 hierarchy is mounted in a folder named by its controllers
  // ("cpu,cpuacct"), often with a link named by each ("cpu").
  std::optional<int> limit = SmallestUpward(root + "/" + controllers, path, V1Limit);
  if (controllers != "cpu") limit = Smaller(limit, SmallestUpward(root + "/cpu", path, V1Limit));
  return limit;
}

}  // namespace

std::optional<int> CgroupCoreLimit(const std::string& root, const std::string& selfCgroup) {
  std::optional<int> smallest;
  std::istringstream lines(selfCgroup);
  std::string line;
  while (std::getline(lines, line)) smallest = Smaller(smallest, LineLimit(root, line));
  return smallest;
}

}  // namespace tlvr
