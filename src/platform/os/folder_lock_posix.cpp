#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os/folder_lock.h"

namespace tlvr {

// The kernel's lock on the folder itself (flock), through a read-only
// descriptor of it: nothing is written into the folder for it.

FolderLock::Result FolderLock::Take(const std::string& folder, FolderLock& lock,
                                    std::string& error) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + folder + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    error = "cannot lock " + folder + ": " + std::strerror(why);
    ::close(fd);  // read-only descriptor of a folder: nothing to lose
    return why == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
  }
  lock = FolderLock();
  lock.handle_ = fd;
  return Result::kLocked;
}

bool FolderLock::Holds(const std::string& folder) const {
  if (handle_ == kNone) return false;
  struct stat held {};
  struct stat named {};
  if (::fstat(static_cast<int>(handle_), &held) != 0) return false;
  if (::lstat(folder.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void FolderLock::Release() {
  // Closing the descriptor releases the lock; it was opened for reading.
  if (handle_ != kNone) ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

bool FolderLock::IsLockFile(const std::string&) {
  return false;  // the folder itself is locked
}

}  // namespace tlvr
