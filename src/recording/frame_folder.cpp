#include "recording/frame_folder.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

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

// Makes `folder` and the parents it lacks, each for the user alone. False,
// with the reason in the last system error, when one cannot be made; a
// file where the folder should be is left to the checks after.
bool MakeFolders(const std::string& folder) {
  const fs::path path = PathOf(folder);
  const fs::path parent = path.parent_path();
  std::error_code failure;
  if (!parent.empty() && parent != path && !fs::exists(fs::symlink_status(parent, failure))) {
    if (!MakeFolders(Utf8Of(parent))) return false;
  }
  return CreateFolder(folder) != FolderCreation::Failed;
}

// Creates, checks and locks `folder`; `error` says why not.
FolderLock::Result LockFolder(const std::string& folder, FolderLock& lock, std::string& error) {
  if (!MakeFolders(folder)) {
    error = "cannot create " + folder + ": " + LastErrorText();
    return FolderLock::Result::kFailed;
  }
  if (std::string problem = PrivateFolderProblem(folder); !problem.empty()) {
    error = problem;
    return FolderLock::Result::kFailed;
  }
  if (!FolderWritable(folder)) {
    error = "cannot write in " + folder + ": " + LastErrorText();
    return FolderLock::Result::kFailed;
  }
  const FolderLock::Result taken = FolderLock::Take(folder, lock, error);
  if (taken != FolderLock::Result::kLocked) return taken;
  // Swapped for another between the check and the lock: that one was not
  // checked.
  if (!lock.Holds(folder)) {
    lock.Release();
    error = folder + " was replaced while it was being locked";
    return FolderLock::Result::kFailed;
  }
  return taken;
}

// The frame folders this process locked, by path, so that one removed
// while the program runs is locked again when made again.
std::mutex heldMutex;
std::map<std::string, std::weak_ptr<FolderLock>> heldFolders;  // guarded by heldMutex

// A lock already noted for `folder` and still held stays the one kept: a
// process locks its frame folder once, and tests standing for a second copy
// of the program in the same process take the same path again.
void NoteHeld(const std::string& folder, const std::shared_ptr<FolderLock>& lock) {
  std::lock_guard guard(heldMutex);
  std::erase_if(heldFolders, [](const auto& held) { return held.second.expired(); });
  heldFolders.try_emplace(folder, lock);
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
        result.passedOver = reasons;
        NoteHeld(folder, result.lock);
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

bool ReadyFrameFolder(const std::string& folder, std::string* error) {
  std::lock_guard guard(heldMutex);
  const auto held = heldFolders.find(folder);
  const std::shared_ptr<FolderLock> lock =
      held == heldFolders.end() ? nullptr : held->second.lock();
  if (!lock) {
    // Not a folder this process locked (a test's): made when missing. One
    // that cannot be made is reported by the save into it, with the file's
    // name.
    MakeFolders(folder);
    return true;
  }
  if (lock->Holds(folder)) return true;
  // Removed or replaced since it was locked: whatever is at that name now is
  // not ours until it is made, checked and locked again.
  FolderLock fresh;
  std::string why;
  const FolderLock::Result taken = LockFolder(folder, fresh, why);
  if (taken == FolderLock::Result::kLocked) {
    *lock = std::move(fresh);
    return true;
  }
  if (error) {
    *error = taken == FolderLock::Result::kBusy
                 ? "the frame folder " + folder +
                       " was removed, and another copy of the program now uses that name"
                 : "the frame folder " + folder + " was removed, and cannot be had again: " + why;
  }
  return false;
}

std::string GetPath() {
  const LockedFolder& chosen = ProcessFrameFolder();
  if (chosen.path.empty()) {
    // Nowhere to write: saves into this path fail, each capture notes why,
    // and the start of a recording refuses before that (FrameFolderProblem).
    return ExecutableDirectory() + "temp";
  }
  // Made and locked again if it was removed while the program runs. When
  // that cannot be, FrameFolderProblem says why before a recording starts,
  // and each capture as it saves.
  ReadyFrameFolder(chosen.path, nullptr);
  return chosen.path;
}

std::string GetFileName(int32_t INdex) {
  return FrameFileName(GetPath(), INdex);
}

std::string FrameFileName(const std::string& folder, int32_t number) {
  return folder + "/" + std::to_string(number) + ".bmp";
}

int32_t FrameNumberOf(const std::string& name) {
  constexpr std::string_view kSuffix = ".bmp";
  if (!name.ends_with(kSuffix)) return 0;
  const std::string_view digits(name.data(), name.size() - kSuffix.size());
  if (digits.empty() || digits.front() == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  int32_t number = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (failure != std::errc() || end != digits.data() + digits.size()) return 0;  // too big
  return number;
}

bool IsFrameFolderFile(const std::string& name) {
  if (FrameNumberOf(name) > 0 || name == kMovieNoteName) return true;
  // ".<frame>.<process>.<serial>"
  if (!name.starts_with('.')) return false;
  const size_t serialDot = name.rfind('.');
  if (serialDot == std::string::npos || serialDot == 0) return false;
  const size_t processDot = name.rfind('.', serialDot - 1);
  if (processDot == std::string::npos || processDot == 0) return false;
  auto allDigits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view all(name);
  return allDigits(all.substr(serialDot + 1)) &&
         allDigits(all.substr(processDot + 1, serialDot - processDot - 1)) &&
         FrameNumberOf(name.substr(1, processDot - 1)) > 0;
}

std::string FrameFolderProblem() {
  const LockedFolder& chosen = ProcessFrameFolder();
  if (chosen.path.empty()) return chosen.error;
  if (std::string error; !ReadyFrameFolder(chosen.path, &error)) return error;
  if (!FolderWritable(chosen.path)) {
    return "cannot write in " + chosen.path + ": " + LastErrorText();
  }
  return "";
}

bool RemoveEmptyKeptFolder(const std::string& kept) {
  std::error_code failure;
  const fs::path path = PathOf(kept);
  if (fs::symlink_status(path, failure).type() != fs::file_type::directory) return false;
  // Removing a folder removes only an empty one: a file put there meanwhile
  // keeps it, and the folder is left as it is.
  return fs::remove(path, failure);
}

std::string MoveAsideEarlierFrames(const std::string& folder, TDateTime now, std::string* error) {
  std::vector<fs::path> files;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folder), failure)) {
    // Only our own files: anything else in the folder is someone's, and
    // stays. A link is moved as a link, never followed.
    if (!IsFrameFolderFile(Utf8Of(entry.path().filename()))) continue;
    if (entry.symlink_status(failure).type() != fs::file_type::directory) {
      files.push_back(entry.path());
    }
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

std::vector<std::string> KeptFoldersBeside(const std::string& folder) {
  const fs::path path = PathOf(folder);
  const std::string prefix = Utf8Of(path.filename()) + "-kept-";
  std::vector<std::string> kept;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), failure)) {
    if (!Utf8Of(entry.path().filename()).starts_with(prefix)) continue;
    if (entry.symlink_status(failure).type() == fs::file_type::directory) {
      kept.push_back(Utf8Of(entry.path()));
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace tlvr
