#pragma once

#include <sys/types.h>

#include <string>

namespace tlvr::bench {

// User plus system CPU seconds this process has used so far.
double OwnCpuSeconds();

// CPU milliseconds the calling thread has used so far.
double ThreadCpuMs();

// Page faults this process has taken so far, minor and major; 0 where the
// system does not count them (Wine does not).
long OwnPageFaults();

// User plus system CPU seconds of the Linux process `pid`, from its /proc
// entry; -1 when unknown.
double ProcessCpuSeconds(pid_t pid);

// Where this build sees Linux's /proc, with a trailing '/': "/proc/", or for
// the Windows build "Z:/proc/", which is the host's /proc under Wine (its
// drive Z: is the host's root); on Windows itself there is none.
std::string ProcFolder();

}  // namespace tlvr::bench
