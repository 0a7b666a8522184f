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
//   1. "temp" beside the running executable (a build tree, a portable copy),
//      where that can be written and is private: a folder of its own, not a
//      link, belonging to the user, that no other user may write in
//      (PrivateFolderProblem). A "temp" that is a link, or someone else's,
//      or open to others, is left alone as it is;
//   2. otherwise "temp" in the per-user cache folder (UserCacheHome),
//      $XDG_CACHE_HOME/telvrin (by default ~/.cache/telvrin), or
//      %LOCALAPPDATA%/telvrin on Windows, under the same conditions.
// Frames are pictures of the user's screen: folders made for them, and the
// frame files, are the user's alone (0700 and 0600 on POSIX systems).
// The process holds an exclusive lock on its folder for as long as it runs,
// so two copies of the program never share one: a second copy that finds
// "temp" locked takes "temp-2" beside it, a third "temp-3", and so on. The
// lock is the system's (FolderLock), so it goes away with
// the process, also when it crashes. A folder removed while the program
// runs is made and locked again before anything is saved into it
// (ReadyFrameFolder).
//
// Without a trailing '/'. Makes the folder again when it was removed; the
// path is returned whether or not that worked, and a save into it then
// fails. Safe from any thread.
std::string GetPath();

// GetPath() + "/" + INdex + ".bmp" (no zero padding). Makes the folder again
// too, as GetPath does.
std::string GetFileName(int32_t INdex);

// The file of frame `number` in `folder`, without touching the disk.
std::string FrameFileName(const std::string& folder, int32_t number);

// The number of the frame whose file is named `name` ("12.bmp": 12), or 0
// when no frame's file has that name: a frame's file is named by its number
// alone, from 1, without leading zeros, and ".bmp".
int32_t FrameNumberOf(const std::string& name);

// The note naming the movie a recording writes while it records, kept in
// the frame folder beside its frames until the movie is completed, so that
// the next start knows which movie the frames left behind belong to.
inline constexpr char kMovieNoteName[] = "movie.note";

// True when `name` is a frame's file, a frame still being saved (SaveBmp's
// temporary name, ".12.bmp.<process>.<serial>"), or the movie's note
// (kMovieNoteName): the only files the program moves or deletes in a frame
// folder. Any other file there is left where it is.
bool IsFrameFolderFile(const std::string& name);

// Why the frame folder cannot be used ("" when it can): neither place could
// be written, or every numbered folder was locked, or the folder was removed
// and cannot be had again (ReadyFrameFolder). Makes it again when it was
// removed. Safe from any thread.
std::string FrameFolderProblem();

// Makes `folder` ready to take a frame's file. A frame folder this process
// locked (ChooseFrameFolder) that was removed, or replaced, since is made
// and locked again as at the start; false, with the reason in `error` when
// that is given, when it cannot be (another copy of the program took that
// name meanwhile, say): nothing may then be saved in it. Any other folder is
// made when missing, for the user alone. Safe from any thread.
bool ReadyFrameFolder(const std::string& folder, std::string* error);

// The candidates, in order of preference: `besideExecutable` + "temp", then
// `cacheHome` + "/telvrin/temp" when `cacheHome` is not empty.
std::vector<std::string> FrameFolderPlaces(const std::string& besideExecutable,
                                           const std::string& cacheHome);

// A locked frame folder, or the reason none could be had.
struct LockedFolder {
  std::string path;                  // empty when none could be had
  std::shared_ptr<FolderLock> lock;  // held while this or a copy of it lives
  std::string error;                 // why, when `path` is empty
  std::string passedOver;            // why the places before `path` were not used
};

// Creates, checks and locks the first usable folder among `places` and their
// numbered siblings ("temp-2", ...). A place that cannot be written, or is
// not private (PrivateFolderProblem), is skipped for the next place; what
// is there is left as it is. The lock goes with the last copy of `lock`.
// Used once per process by GetPath; public for tests.
LockedFolder ChooseFrameFolder(const std::vector<std::string>& places);

// Moves the frame files left in `folder` (IsFrameFolderFile: frames of an
// earlier recording that were never put into a movie, from a crash or a
// failed build, with the note naming that recording's movie) into a new folder beside it,
// "<folder>-kept-YYYYMMDD-HHMMSS" (with "-2", "-3" ... when that exists),
// stamped with `now`. Nothing is deleted, and any other file stays where it
// is. Returns the new folder's path, "" when there was nothing to move. When
// a file cannot be moved, fills `error`: the files not moved yet stay where
// they were (the returned folder holds those moved before, if any).
std::string MoveAsideEarlierFrames(const std::string& folder, TDateTime now, std::string* error);

// The folders MoveAsideEarlierFrames made beside `folder` that are still
// there ("<folder>-kept-..."; folders, not links), in name order, which is
// the order they were made in.
std::vector<std::string> KeptFoldersBeside(const std::string& folder);

// Removes the folder `kept` (made by MoveAsideEarlierFrames) when nothing is
// left in it: call it once its frames are safely in a movie. A folder that
// still holds anything, a frame or a file of someone else's, stays as it
// is; so does anything at that name that is not a folder of its own (a
// link is never followed nor removed). True when it was removed.
bool RemoveEmptyKeptFolder(const std::string& kept);

}  // namespace tlvr
