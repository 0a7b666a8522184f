#include "recording/frame_folder.h"

#include <filesystem>
#include <string>

#include "platform/os/files.h"
#include "platform/os/folder_lock.h"

namespace tlvr {

namespace {

namespace fs = std::filesystem;

// Numbered siblings tried beside a place before giving up on it.
constexpr int kMaxCopies = 99;

std::string Numbered(const std::string& place, int copy) {
  return copy == 1 ? place : place + "-" + std::to_string(copy);
}

std::string LastErrorText() {
  return SystemErrorText(LastSystemError());
}

// Creates, checks and locks `folder`; `error` says why not.
FolderLock::Result LockFolder(const std::string& folder, FolderLock& lock, std::string& error) {
  if (!ForceDirectories(folder)) {
    error = "cannot create " + folder + ": " + LastErrorText();
    return FolderLock::Result::kFailed;
  }
  if (!FolderWritable(folder)) {
    error = "cannot write in " + folder + ": " + LastErrorText();
    return FolderLock::Result::kFailed;
  }
  return FolderLock::Take(folder, lock, error);
}

struct ProcessFolder {
  LockedFolder folder;
  ProcessFolder() {
    folder = ChooseFrameFolder(FrameFolderPlaces(ExecutableDirectory(), UserCacheHome()));
  }
  // The lock is held for the life of the process on purpose: releasing it
  // would let another copy take the folder.
};

const LockedFolder& ProcessFrameFolder() {
  static const ProcessFolder chosen;
  return chosen.folder;
}

// A new folder beside `folder` to keep earlier frames in.
std::string CreateKeptFolder(const std::string& folder, TDateTime now, std::string* error) {
  const std::string base = folder + "-kept-" + CompactStamp(now);
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    const std::string kept = Numbered(base, copy);
    const FolderCreation made = CreateFolder(kept);
    if (made == FolderCreation::Created) return kept;
    if (made == FolderCreation::Failed) {
      if (error) *error = "cannot create " + kept + ": " + LastErrorText();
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

LockedFolder ChooseFrameFolder(const std::vector<std::string>& places) {
  LockedFolder result;
  std::string reasons;
  for (const std::string& place : places) {
    for (int copy = 1; copy <= kMaxCopies; ++copy) {
      const std::string folder = Numbered(place, copy);
      std::string error;
      result.lock = std::make_shared<FolderLock>();
      const FolderLock::Result taken = LockFolder(folder, *result.lock, error);
      if (taken == FolderLock::Result::kLocked) {
        result.path = folder;
        return result;
      }
      // Locked by another copy of the program: try the next number. Any other
      // failure means this place cannot be used; try the next place.
      if (taken == FolderLock::Result::kBusy) continue;
      reasons += (reasons.empty() ? "" : "; ") + error;
      break;
    }
  }
  result.lock = nullptr;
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
  if (!chosen.path.empty() && !FolderWritable(chosen.path)) {
    return "cannot write in " + chosen.path + ": " + LastErrorText();
  }
  return chosen.error;
}

std::string MoveAsideEarlierFrames(const std::string& folder, TDateTime now, std::string* error) {
  std::vector<fs::path> files;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folder), failure)) {
    if (FolderLock::IsLockFile(Utf8Of(entry.path().filename()))) continue;  // not a frame
    if (!entry.is_directory(failure)) files.push_back(entry.path());
  }
  if (files.empty()) return "";  // no folder, or nothing left in it
  const std::string kept = CreateKeptFolder(folder, now, error);
  if (kept.empty()) return "";
  for (const fs::path& file : files) {
    const std::string from = Utf8Of(file);
    if (!RenameFile(from, kept + "/" + Utf8Of(file.filename()))) {
      // Files moved so far are in the kept folder, the rest where they were:
      // none is lost, but the folder is not clear for a new recording.
      if (error) *error = "cannot move " + from + ": " + LastErrorText();
      return kept;
    }
  }
  return kept;
}

}  // namespace tlvr
