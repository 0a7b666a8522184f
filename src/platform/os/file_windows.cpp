/*
 * Wraps a Win32 file handle in a movable owner that opens, reads, writes, resizes, flushes and
 * closes one file. Open yields either a File holding the handle or an empty one, with the cause
 * left in the thread's last error. Reads and writes carry their own offset in an OVERLAPPED, so
 * they don't depend on the handle's file pointer. Close reports whether closing worked, while the
 * destructor and move assignment discard that result.
 */
#include <windows.h>

#include <optional>
#include <utility>

#include "platform/os/file.h"
#include "platform/os/user_only_windows.h"
#include "platform/os/windows_text.h"

namespace tlvr {

namespace {

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Splits the offset into the two 32-bit halves Win32 takes: 0x180000000 (6 GiB) gives Offset
// 0x80000000 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The most one WriteFile or ReadFile call moves.
constexpr size_t kMaxTransfer = 1u << 30;

}  // namespace

File::~File() {
  // Dropped without Close: whoever wrote through it has reported or will not
  // need the outcome (a failed write closes the file anyway).
  if (handle_ != kNone) CloseHandle(Handle(handle_));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the handle and then store the closed value again.
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(Handle(handle_));  // as in the destructor
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File File::Open(const std::string& path, Mode mode) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // Declared outside the switch because the attributes it supplies must still be alive when
  // CreateFileW reads them.
  std::optional<UserOnlyAccess> userOnly;
  switch (mode) {
    case Mode::kRead:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;  // the link itself, which Size says is not regular
      break;
    case Mode::kCreateOrTruncate:
      break;
    case Mode::kCreateNew:
      disposition = CREATE_NEW;
      break;
    case Mode::kCreatePrivate:
      disposition = CREATE_NEW;
      userOnly.emplace(false);
      if (userOnly->Attributes() == nullptr) return File();  // with the token's error
      break;
  }
  // Others may read, rename and delete it meanwhile, as on POSIX systems.
  const HANDLE handle = CreateFileW(
      WideFromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      userOnly ? userOnly->Attributes() : nullptr, disposition, flags, nullptr);
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(handle));
}

// Writes the parts back to back from `offset`. A part's size becomes 0 only once all of it is
// written; one that fails midway keeps its full size.
bool File::WriteAt(ByteRange* parts, int count, uint64_t offset) {
  for (int i = 0; i < count; ++i) {
    auto* data = static_cast<const uint8_t*>(parts[i].data);
    size_t left = parts[i].size;
    while (left > 0) {
      OVERLAPPED at = At(offset);
      DWORD written = 0;
      // A DWORD can't hold every size_t, so a 2.5 GiB part goes out as 1, 1 and 0.5 GiB.
      const auto chunk = static_cast<DWORD>(left < kMaxTransfer ? left : kMaxTransfer);
      if (!WriteFile(Handle(handle_), data, chunk, &written, &at)) return false;
      if (written == 0) {
        SetLastError(0);  // no bytes, and no reason
        return false;
      }
      data += written;
      left -= written;
      offset += written;
    }
    parts[i].size = 0;
  }
  return true;
}

// Succeeds only when all `size` bytes arrive; after a failure the buffer may be partly filled.
bool File::ReadAt(void* data, size_t size, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    if (!ReadFile(Handle(handle_), bytes, chunk, &got, &at)) return false;
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);  // the file ended early
      return false;
    }
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

bool File::Truncate(uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(Handle(handle_), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool File::Size(uint64_t& size, bool& regular) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(Handle(handle_), &info)) return false;
  size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The attributes rule out folders and links; the type check also rules out pipes and consoles.
  regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                      FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            GetFileType(Handle(handle_)) == FILE_TYPE_DISK;
  return true;
}

bool File::Sync() {
  return FlushFileBuffers(Handle(handle_)) != 0;
}

bool File::Close() {
  if (handle_ == kNone) return true;
  // The handle is forgotten before the result is known, so the destructor can't close it a second
  // time.
  return CloseHandle(Handle(std::exchange(handle_, kNone))) != 0;
}

}  // namespace tlvr
