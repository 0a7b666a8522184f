#include "tools/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace tlvr::bench {

namespace {

// Reads up to `size` bytes until the writer closes its end.
size_t ReadAll(int fd, char* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

bool RunInChild(const std::function<void(void* result)>& work, void* result, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);  // or the child prints what this process had buffered again
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    work(result);
    std::fflush(nullptr);
    const bool sent = write(fds[1], result, size) == static_cast<ssize_t>(size);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::vector<char> bytes(size);
  const size_t got = ReadAll(fds[0], bytes.data(), size);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != size) return false;
  std::memcpy(result, bytes.data(), size);
  return true;
}

}  // namespace tlvr::bench
