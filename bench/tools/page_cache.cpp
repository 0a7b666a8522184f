#include "tools/page_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tlvr::bench {

namespace {

std::string DropFilePages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open the movie: " + std::string(std::strerror(errno));
  std::string done = fsync(fd) == 0 ? "movie synced" : "movie not synced";
  const int advice = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  done += advice == 0 ? ", its pages dropped"
                      : ", its pages kept (" + std::string(std::strerror(advice)) + ")";
  close(fd);
  return done;
}

// Every clean cached page, as root; a container may refuse.
std::string DropSystemCaches() {
  if (geteuid() != 0) return "system caches kept (not root)";
  sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3" << std::flush;
  return drop ? "system caches dropped" : "system caches kept (refused)";
}

}  // namespace

std::string DropFromPageCache(const std::string& path) {
  const std::string file = DropFilePages(path);
  return file + "; " + DropSystemCaches();
}

}  // namespace tlvr::bench
