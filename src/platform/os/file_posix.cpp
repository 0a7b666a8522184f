#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/file.h"

namespace tlvr {

namespace {

int Fd(intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

File::~File() {
  // Dropped without Close: whoever wrote through it has reported or will not
  // need the outcome (a failed write closes the file anyway).
  if (handle_ != kNone) ::close(Fd(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(Fd(handle_));  // as in the destructor
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File File::Open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  mode_t permissions = 0666;
  switch (mode) {
    case Mode::kRead:
      // O_NONBLOCK: a FIFO would otherwise wait for a writer forever. It
      // changes nothing for a regular file, the only kind that is read.
      flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
      break;
    case Mode::kCreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Mode::kCreatePrivate:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      permissions = 0600;  // the umask can only take bits away
      break;
  }
  const int fd = ::open(path.c_str(), flags, permissions);
  return fd < 0 ? File() : File(fd);
}

bool File::WriteAt(ByteRange* parts, int count, uint64_t offset) {
  iovec vectors[8];
  while (count > 0) {
    const int batch = count < 8 ? count : 8;
    for (int i = 0; i < batch; ++i) vectors[i] = {const_cast<void*>(parts[i].data), parts[i].size};
    const ssize_t written = ::pwritev(Fd(handle_), vectors, batch, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = 0;  // no bytes, and no reason
    if (written <= 0) return false;
    offset += static_cast<uint64_t>(written);
    auto left = static_cast<size_t>(written);
    while (count > 0 && left >= parts->size) {
      left -= parts->size;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->data = static_cast<const uint8_t*>(parts->data) + left;
      parts->size -= left;
    }
  }
  return true;
}

bool File::ReadAt(void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(Fd(handle_), bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = ENODATA;  // the file ended early
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool File::Truncate(uint64_t size) {
  return ::ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0;
}

bool File::Size(uint64_t& size, bool& regular) {
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  regular = S_ISREG(info.st_mode);
  return true;
}

bool File::Sync() {
  // fdatasync skips metadata a reader does not need (times), but not the
  // length.
  int result;
  do {
    result = ::fdatasync(Fd(handle_));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool File::Close() {
  if (handle_ == kNone) return true;
  return ::close(Fd(std::exchange(handle_, kNone))) == 0;
}

}  // namespace tlvr
