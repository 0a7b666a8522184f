#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files.h"

namespace tlvr {

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // /proc is always mounted where this program runs; if it is not, the
  // current folder is the least surprising place to fall back to.
  if (error) return "./";
  std::string folder = self.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

FolderCreation CreateFolder(const std::string& path) {
  // The umask can only take bits away from 0700.
  if (::mkdir(path.c_str(), 0700) == 0) return FolderCreation::Created;
  return errno == EEXIST ? FolderCreation::AlreadyThere : FolderCreation::Failed;
}

namespace {

// The name of user `uid`, or its number when it has none.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// The name of group `gid`, or its number when it has none.
std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return "gid " + std::to_string(gid);
}

// True when group `gid` is the running user's own: the user's primary group,
// named like the user, listing no other member. Other users whose primary
// group it is would not be listed, but such a group is not named after one
// user.
bool OwnGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  const std::string user = UserName(::geteuid());
  if (user != found->gr_name) return false;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (user != *member) return false;
  }
  return true;
}

}  // namespace

std::string PrivateFolderProblem(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return "cannot look at " + path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return path + " is not a folder";
  if (info.st_uid != ::geteuid()) {
    return path + " belongs to " + UserName(info.st_uid) + ", not to " + UserName(::geteuid());
  }
  if (info.st_mode & S_IWOTH) return "every user may write in " + path;
  if ((info.st_mode & S_IWGRP) && !OwnGroup(info.st_gid)) {
    return "the group " + GroupName(info.st_gid) + " may write in " + path;
  }
  return "";
}

bool FolderWritable(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SyncFolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);  // opened for reading only: closing cannot lose anything
  errno = error;
  return synced;
}

std::optional<std::filesystem::file_time_type> LastWriteTime(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

bool DeleteFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::string Utf8Of(const std::filesystem::path& path) {
  return path.string();
}

uint32_t ProcessId() {
  return static_cast<uint32_t>(::getpid());
}

int LastSystemError() {
  return errno;
}

void SetLastSystemError(int error) {
  errno = error;
}

std::string SystemErrorText(int error) {
  return std::strerror(error);
}

bool NameTaken(int error) {
  return error == EEXIST;
}

}  // namespace tlvr
