#include "platform/os/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tlvr {

void LowerThisThreadsPriority() {
#ifdef __linux__
  // Linux keeps a nice value for each thread, named by its thread id.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;  // left at its priority: see the header
  // Raising it needs no privilege; a failure leaves it as it was.
  (void)setpriority(PRIO_PROCESS, thread, nice + kBackgroundNice);
#endif
}

}  // namespace tlvr
