#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/date_time.h"
#include "platform/os/folder_lock.h"
#include "platform/os/user_folders.h"

namespace tlvr {

// The frame folder: where this process's frames wait until the movie is
// built. Chosen once per process, on first use (ChooseFrameFolder):
//   1. "temp" beside the running executable, where that can be written
//      (a build tree, a portable copy);
//   2. otherwise "temp" in the per-user cache folder (UserCacheHome),
//      $XDG_CACHE_HOME/telvrin (by default ~/.cache/telvrin), or
//      %LOCALAPPDATA%/telvrin on Windows.
// The process holds an exclusive lock on its folder for as long as it runs,
// so two copies of the program never share one: a second copy that finds
// "temp" locked takes "temp-2" beside it, a third "temp-3", and so on. The
// lock is the system's (FolderLock), so it goes away with
// the process, also when it crashes.
//
// Without a trailing '/'. Creates the folder (and missing parents) on every
// call; the path is returned whether or not that worked, and a save into it
// then fails. Safe from any thread.
std::string GetPath();

// GetPath() + "/" + INdex + ".bmp" (no zero padding). Creates the folder too.
std::string GetFileName(int32_t INdex);

// The file of frame `number` in `folder`, without touching the disk.
std::string FrameFileName(const std::string& folder, int32_t number);

// Why the frame folder cannot be used ("" when it can): neither place could
// be written, or every numbered folder was locked. Safe from any thread.
std::string FrameFolderProblem();

// The candidates, in order of preference: `besideExecutable` + "temp", then
// `cacheHome` + "/telvrin/temp" when `cacheHome` is not empty.
std::vector<std::string> FrameFolderPlaces(const std::string& besideExecutable,
                                           const std::string& cacheHome);

// A locked frame folder, or the reason none could be had.
struct LockedFolder {
  std::string path;                  // empty when none could be had
  std::shared_ptr<FolderLock> lock;  // held while this or a copy of it lives
  std::string error;                 // why, when `path` is empty
};

// Creates, checks and locks the first usable folder among `places` and their
// numbered siblings ("temp-2", ...). A place that cannot be written is
// skipped for the next place. The lock goes with the last copy of `lock`.
// Used once per process by GetPath; public for tests.
LockedFolder ChooseFrameFolder(const std::vector<std::string>& places);

// Moves every file left in `folder` (frames of an earlier recording that
// were never put into a movie, from a crash or a failed build) into a new
// folder beside it, "<folder>-kept-YYYYMMDD-HHMMSS" (with "-2", "-3" ...
// when that exists), stamped with `now`. Nothing is deleted. Returns the new
// folder's path, "" when there was nothing to move. When a file cannot be
// moved, fills `error`: the files not moved yet stay where they were (the
// returned folder holds those moved before, if any).
std::string MoveAsideEarlierFrames(const std::string& folder, TDateTime now, std::string* error);

}  // namespace tlvr
