#include "platform/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/bmp_header.h"
#include "platform/files.h"

namespace tlvr {

namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Owns a file descriptor opened for reading and closes it.
class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);  // nothing was written, so closing cannot lose data
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int operator*() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes at `offset`; false on error or end of file.
bool ReadAllAt(int fd, uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = ::pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = ENODATA;  // the file ended early
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside `path` under a name no one else uses
// (".<name>.<pid>.<serial>"). Unlike mkstemp's 0600, the file gets the
// ordinary mode 0666 less the umask, like the renamed frame should.
int CreateTempFile(const std::string& path, std::string& tempPath) {
  static std::atomic<uint64_t> serial{0};
  const std::string stem = Folder(path) + "/." + BaseName(path) + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = stem + "." + std::to_string(serial.fetch_add(1));
    int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // A leftover of an earlier process with the same id: try the next serial.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Flips the rows of `bitmap` top to bottom, in place.
void FlipRows(Bitmap& bitmap) {
  const size_t stride = bitmap.StrideBytes();
  std::vector<uint8_t> row(stride);
  for (int32_t top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = bitmap.RowFromTop(top);
    uint8_t* b = bitmap.RowFromTop(bottom);
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
}

// Fills `bitmap` from the validated pixel block `pixels` of `layout`.
void CopyPixels(const BmpLayout& layout, const uint8_t* pixels, Bitmap& bitmap) {
  bitmap.Resize(layout.width, layout.height, layout.bitsPerPixel);
  if (!layout.topDown) {
    std::memcpy(bitmap.Bits(), pixels, bitmap.ImageBytes());
    return;
  }
  const size_t stride = bitmap.StrideBytes();
  for (int32_t y = 0; y < layout.height; ++y) {
    std::memcpy(bitmap.RowFromTop(y), pixels + stride * static_cast<size_t>(y), stride);
  }
}

bool Fail(Bitmap& bitmap, std::string* error, std::string text) {
  bitmap.Resize(0, 0, bitmap.BitsPerPixel());  // keeps the allocation for the next load
  SetError(error, std::move(text));
  return false;
}

}  // namespace

bool SaveBmp(const Bitmap& bitmap, const std::string& path, std::string* error) {
  if (bitmap.Empty()) {
    SetError(error, "cannot save an empty bitmap to " + path);
    return false;
  }
  if (bitmap.BitsPerPixel() != 24 && bitmap.BitsPerPixel() != 32) {
    SetError(error, "cannot save a " + std::to_string(bitmap.BitsPerPixel()) + "-bit bitmap to " +
                        path + " (only 24 and 32 bits)");
    return false;
  }
  std::array<uint8_t, kBmpHeadersSize> header = MakeBmpHeaders(bitmap);

  std::string tempPath;
  const int fd = CreateTempFile(path, tempPath);
  if (fd < 0) {
    SetError(error, SystemError("cannot create a file beside", path));
    return false;
  }
  iovec parts[2] = {{header.data(), header.size()},
                    {const_cast<uint8_t*>(bitmap.Bits()), bitmap.ImageBytes()}};
  bool ok = WriteAllAt(fd, parts, 2, 0);
  std::string failure = ok ? "" : SystemError("cannot write", path);
  // Start writing the file out now instead of whenever the kernel would, so
  // that its cached pages are clean, and can be dropped, soon after
  // (DropCachedFile). Only a hint: where it fails, writing out happens later.
  if (ok) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = SystemError("cannot write", path);
  }
  if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = SystemError("cannot rename " + tempPath + " to", path);
  }
  if (!ok) {
    ::unlink(tempPath.c_str());  // best effort: the write already failed and is reported
    SetError(error, failure);
  }
  return ok;
}

bool DecodeBmp(std::span<const uint8_t> file, Bitmap& bitmap, std::string* error) {
  BmpLayout layout;
  std::string why;
  if (!ParseBmpHeaders(file.first(std::min(file.size(), kBmpHeadBytes)), file.size(), layout,
                       &why)) {
    return Fail(bitmap, error, why);
  }
  CopyPixels(layout, file.data() + layout.pixelOffset, bitmap);
  return true;
}

bool LoadBmp(const std::string& path, Bitmap& bitmap, std::string* error) {
  ReadFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (*fd < 0) return Fail(bitmap, error, SystemError("cannot open", path));
  struct stat info {};
  if (::fstat(*fd, &info) != 0) return Fail(bitmap, error, SystemError("cannot stat", path));
  if (!S_ISREG(info.st_mode)) return Fail(bitmap, error, path + ": not a regular file");
  const auto fileSize = static_cast<uint64_t>(info.st_size);

  std::array<uint8_t, kBmpHeadBytes> head{};
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(fileSize, head.size()));
  if (!ReadAllAt(*fd, head.data(), headSize, 0)) {
    return Fail(bitmap, error, SystemError("cannot read", path));
  }
  BmpLayout layout;
  std::string why;
  if (!ParseBmpHeaders(std::span(head.data(), headSize), fileSize, layout, &why)) {
    return Fail(bitmap, error, path + ": " + why);
  }
  // The rows go straight into the bitmap, which the checks above sized from
  // the file itself; top-down files are turned over in place afterwards.
  bitmap.Resize(layout.width, layout.height, layout.bitsPerPixel);
  if (!ReadAllAt(*fd, bitmap.Bits(), bitmap.ImageBytes(), static_cast<off_t>(layout.pixelOffset))) {
    return Fail(bitmap, error, SystemError("cannot read the pixel rows of", path));
  }
  if (layout.topDown) FlipRows(bitmap);
  return true;
}

}  // namespace tlvr
