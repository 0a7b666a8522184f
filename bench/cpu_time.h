#pragma once

#include <sys/types.h>

namespace tlvr::bench {

// User plus system CPU seconds this process has used so far.
double OwnCpuSeconds();

// User plus system CPU seconds of process `pid`, from /proc; -1 when unknown.
double ProcessCpuSeconds(pid_t pid);

}  // namespace tlvr::bench
