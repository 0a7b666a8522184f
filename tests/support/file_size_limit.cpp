#include "support/file_size_limit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tlvr::testing {

int RunUnderFileSizeLimit(rlim_t fileLimit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The write past the limit should fail, not kill the child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{fileLimit, fileLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(255);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tlvr::testing
