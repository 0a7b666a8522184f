#pragma once

// Completing a movie that a kill, a crash or a power cut interrupted while
// it was written, with the frames its recording left behind (moved aside
// into a kept folder with the movie's note, movie_note.h).
//
// The note's last "flushed" line says how many of the movie's frames are
// durable (H) and the number of the last frame among them (X). The repaired
// movie is those H frames, copied as they are stored, followed by every
// kept frame numbered above X, in number order, encoded with the movie's own
// codec (its strh handler). Whatever the movie holds past its first H
// frames is dropped: those frames were written after the last flush, so
// their files were never deleted, and they go in again from their files.
// The kept frames numbered up to X were in the movie already (a deletion cut
// short); for uncompressed movies each is checked against the movie, byte
// for byte, as the last of its H frames, and a mismatch stops the repair.
//
// The rate is the frames over the time they span, as their save times tell:
// from the recording's first frame (the note's first save time, or the
// earliest kept frame without a flush) to the last frame (the latest kept
// frame, or the note's last save time), plus one frame period (MovieRateFor).
//
// A kept file that cannot be read as a frame (a power cut can leave one
// empty or cut short) is left out of the movie and left where it is.
//
// Nothing is deleted before it is durable: the repaired movie is written
// beside the movie as "<movie>.repairing", synced with its folder, renamed
// over the movie, the folder synced again (the note says "repairing" from
// before the first write, so that a start finds a repair cut short); then a "flushed" line counting
// every frame is added to the note (synced), and only then the kept frames'
// files and the note are deleted, and the kept folder if that empties it. A
// repair stopped at any point leaves either the old movie or the repaired
// one, with a note that says which frames are in it, and every frame not
// durably in it still a file: a second repair finishes the job.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "movie/movie_build.h"
#include "movie/movie_note.h"

namespace tlvr {

// A kept folder whose note names a movie: what a repair would work on.
struct InterruptedMovie {
  MovieNote note;
  std::string error;  // why it cannot be repaired ("" when it can)
};

// The movie named by the note in `keptFolder`, or nullopt when there is no
// note. `error` is set when the movie is not there or cannot be read as one
// of ours.
std::optional<InterruptedMovie> FindInterruptedMovie(const std::string& keptFolder);

// The kept folders beside `frameFolder` (KeptFoldersBeside) whose repair
// began and did not end, oldest first.
std::vector<std::string> UnfinishedRepairs(const std::string& frameFolder);

// The points a repair passes, in order; a test stops it at one of them as a
// kill would.
enum class RepairStep {
  kFrameWritten,   // one more frame in "<movie>.repairing"
  kCopyDurable,    // "<movie>.repairing" complete and synced
  kRenamed,        // it replaced the movie, and the folder is synced
  kNoted,          // the note counts every frame
  kFramesDeleted,  // the kept frames' files are gone
};

struct RepairHooks {
  std::function<void(int32_t maximum)> showProgress;
  std::function<void(int32_t position)> setProgress;
  // Asked at each step; false stops the repair there, as a kill would.
  std::function<bool(RepairStep step)> goOn;
};

struct RepairOutcome {
  bool completed = false;
  std::string error;  // why not, when not completed
  std::string moviePath;
  int32_t framesKept = 0;   // of the movie as it was
  int32_t framesAdded = 0;  // from the kept files
  // Kept frames whose files could not be read (cut short by a power cut):
  // left in the kept folder, not in the movie.
  std::vector<int32_t> unreadable;
  MovieRate rate;
};

// Repairs the movie named by the note in `keptFolder`. UI thread or any
// one thread; not two repairs of one folder at once.
RepairOutcome RepairMovie(const std::string& keptFolder, const RepairHooks& hooks = {});

// The message that tells the user how a repair went.
std::string RepairSummary(const RepairOutcome& outcome);

}  // namespace tlvr
