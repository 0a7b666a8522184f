#include "recording/frame_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace tlvr {

namespace {

namespace fs = std::filesystem;

// Numbered siblings tried beside a place before giving up on it.
constexpr int kMaxCopies = 99;

std::string Numbered(const std::string& place, int copy) {
  return copy == 1 ? place : place + "-" + std::to_string(copy);
}

bool Writable(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The folder once it is created, writable and locked by us; otherwise the
// lock descriptor is -1 and `error` says why (EWOULDBLOCK: another copy).
int LockFolder(const std::string& folder, int& lockErrno, std::string& error) {
  lockErrno = 0;
  if (!ForceDirectories(folder)) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (!Writable(folder)) {
    error = "cannot write in " + folder + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lockErrno = errno;
    error = "cannot lock " + folder + ": " + std::strerror(errno);
    ::close(fd);  // read-only descriptor of a folder: nothing to lose
    return -1;
  }
  return fd;
}

struct ProcessFolder {
  LockedFolder folder;
  ProcessFolder() {
    folder = ChooseFrameFolder(FrameFolderPlaces(ExecutableDirectory(), UserCacheHome()));
  }
  // The lock descriptor stays open for the life of the process on purpose:
  // closing it would let another copy take the folder.
};

const LockedFolder& ProcessFrameFolder() {
  static const ProcessFolder chosen;
  return chosen.folder;
}

std::string Stamp(TDateTime when) {
  // A TDateTime counts local wall-clock days; as Unix-style seconds it can
  // be broken down without a time zone.
  const auto seconds = static_cast<time_t>(std::floor((when - 25569.0) * 86400.0));
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// A new folder beside `folder` to keep earlier frames in.
std::string CreateKeptFolder(const std::string& folder, TDateTime now, std::string* error) {
  const std::string base = folder + "-kept-" + Stamp(now);
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    const std::string kept = Numbered(base, copy);
    if (::mkdir(kept.c_str(), 0777) == 0) return kept;
    if (errno != EEXIST) {
      if (error) *error = "cannot create " + kept + ": " + std::strerror(errno);
      return "";
    }
  }
  if (error) *error = "cannot create a folder beside " + folder + " to keep earlier frames in";
  return "";
}

}  // namespace

std::vector<std::string> FrameFolderPlaces(const std::string& besideExecutable,
                                           const std::string& cacheHome) {
  std::vector<std::string> places{besideExecutable + "temp"};
  if (!cacheHome.empty()) places.push_back(cacheHome + "/telvrin/temp");
  return places;
}

std::string UserCacheHome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return "";
  return std::string(home) + "/.cache";
}

LockedFolder ChooseFrameFolder(const std::vector<std::string>& places) {
  LockedFolder result;
  std::string reasons;
  for (const std::string& place : places) {
    for (int copy = 1; copy <= kMaxCopies; ++copy) {
      const std::string folder = Numbered(place, copy);
      int lockErrno = 0;
      std::string error;
      const int fd = LockFolder(folder, lockErrno, error);
      if (fd >= 0) return LockedFolder{folder, fd, ""};
      // Locked by another copy of the program: try the next number. Any other
      // failure means this place cannot be used; try the next place.
      if (lockErrno == EWOULDBLOCK) continue;
      reasons += (reasons.empty() ? "" : "; ") + error;
      break;
    }
  }
  result.error = "no folder for the frames can be written (" +
                 (reasons.empty() ? std::string("every one is in use") : reasons) + ")";
  return result;
}

std::string GetPath() {
  const LockedFolder& chosen = ProcessFrameFolder();
  if (chosen.path.empty()) {
    // Nowhere to write: saves into this path fail, each capture notes why,
    // and the start of a recording refuses before that (FrameFolderProblem).
    return ExecutableDirectory() + "temp";
  }
  // Made again if it was removed while the program runs.
  ForceDirectories(chosen.path);
  return chosen.path;
}

std::string GetFileName(int32_t INdex) {
  return FrameFileName(GetPath(), INdex);
}

std::string FrameFileName(const std::string& folder, int32_t number) {
  return folder + "/" + std::to_string(number) + ".bmp";
}

std::string FrameFolderProblem() {
  const LockedFolder& chosen = ProcessFrameFolder();
  if (!chosen.path.empty() && !Writable(chosen.path)) {
    return "cannot write in " + chosen.path + ": " + std::strerror(errno);
  }
  return chosen.error;
}

std::string MoveAsideEarlierFrames(const std::string& folder, TDateTime now, std::string* error) {
  std::vector<fs::path> files;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
    if (!entry.is_directory(failure)) files.push_back(entry.path());
  }
  if (files.empty()) return "";  // no folder, or nothing left in it
  const std::string kept = CreateKeptFolder(folder, now, error);
  if (kept.empty()) return "";
  for (const fs::path& file : files) {
    const std::string to = kept + "/" + file.filename().string();
    if (::rename(file.c_str(), to.c_str()) != 0) {
      // Files moved so far are in the kept folder, the rest where they were:
      // none is lost, but the folder is not clear for a new recording.
      if (error) *error = "cannot move " + file.string() + ": " + std::strerror(errno);
      return kept;
    }
  }
  return kept;
}

}  // namespace tlvr
