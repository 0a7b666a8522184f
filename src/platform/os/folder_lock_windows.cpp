#include <windows.h>

#include <utility>

#include "platform/os/folder_lock.h"
#include "platform/os/windows_text.h"

namespace tlvr {

// Windows cannot lock a folder, so the lock is a byte-range lock
// (LockFileEx) on a small file inside it, which stays there. The system
// releases it when the process ends, also when it crashes.

namespace {

constexpr const char* kLockFileName = ".telvrin-lock";

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

FolderLock::Result FolderLock::Take(const std::string& folder, FolderLock& lock,
                                    std::string& error) {
  const std::string path = folder + "/" + kLockFileName;
  const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    error = "cannot open " + path + ": " + Win32ErrorText(why);
    // Held open without sharing by an older copy, say: in use, not broken.
    return why == ERROR_SHARING_VIOLATION ? Result::kBusy : Result::kFailed;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const DWORD why = GetLastError();
    error = "cannot lock " + folder + ": " + Win32ErrorText(why);
    CloseHandle(file);  // nothing was written through it
    return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? Result::kBusy : Result::kFailed;
  }
  lock = FolderLock();
  lock.handle_ = reinterpret_cast<intptr_t>(file);
  return Result::kLocked;
}

bool FolderLock::Holds(const std::string& folder) const {
  if (handle_ == kNone) return false;
  // The folder cannot be removed while its lock file is open, but it can be
  // renamed, and another made in its place: the file at the name now must
  // be the one held.
  const HANDLE named =
      CreateFileW(WideFromUtf8(folder + "/" + kLockFileName).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  const bool same = GetFileInformationByHandle(Handle(handle_), &a) &&
                    GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);  // opened to read its identity only
  return same;
}

void FolderLock::Release() {
  // Closing the handle releases its locks.
  if (handle_ != kNone) CloseHandle(Handle(std::exchange(handle_, kNone)));
}

bool FolderLock::IsLockFile(const std::string& name) {
  return name == kLockFileName;
}

}  // namespace tlvr
