#include "platform/os/thread_priority.h"

#include <windows.h>

namespace tlvr {

void LowerThisThreadsPriority() {
  // A failure leaves the thread at its priority: see the header.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace tlvr
