#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tlvr {

// An exclusive lock on a folder, held by this process until the object goes
// (or the process ends, also when it crashes). Another process asking for the
// same folder's lock is told it is busy.
class FolderLock {
 public:
  enum class Result {
    kLocked,  // the lock is ours
    kBusy,    // another process holds it
    kFailed,  // the folder could not be opened or locked; `error` says why
  };

  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock on the existing folder `folder` into `lock`. A symbolic
  // link in its place is not followed: that fails.
  static Result Take(const std::string& folder, FolderLock& lock, std::string& error);

  // True while `folder` names the very folder this lock holds: false once
  // that folder was removed or renamed, also when another one was made in
  // its place, which the lock does not hold.
  bool Holds(const std::string& folder) const;

  // Gives the lock up now.
  void Release();

  // True when a folder entry with this name is the lock's own file (where the
  // system locks a file inside the folder rather than the folder itself), so
  // that code clearing the folder leaves it alone.
  static bool IsLockFile(const std::string& name);

  explicit operator bool() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace tlvr
