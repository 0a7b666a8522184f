#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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
  if (::mkdir(path.c_str(), 0777) == 0) return FolderCreation::Created;
  return errno == EEXIST ? FolderCreation::AlreadyThere : FolderCreation::Failed;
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

std::string SystemErrorText(int error) {
  return std::strerror(error);
}

bool NameTaken(int error) {
  return error == EEXIST;
}

}  // namespace tlvr
