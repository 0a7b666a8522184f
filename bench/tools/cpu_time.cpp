#include "tools/cpu_time.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tlvr::bench {

double ProcessCpuSeconds(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream in(ProcFolder() + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // /proc counts in USER_HZ ticks, 100 a second on every Linux the
  // benchmarks run on (what sysconf(_SC_CLK_TCK) says, which Windows lacks).
  return static_cast<double>(utime + stime) / 100.0;
}

}  // namespace tlvr::bench
