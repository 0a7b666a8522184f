#pragma once

// Completing a movie that a kill, a crash or a power cut interrupted while
// it was written, with the frames its recording left behind (moved aside
// into a kept folder with the movie's note, movie_note.h).
//
// The note speaks of the movie by its id, which the movie holds too
// (movie_id.h): a file under the movie's name that it does not speak of
// (another movie saved under that name since) is left as it is, and the
// kept frames with it; FindInterruptedMovie says why, so that they can make
// a movie of their own. A note of the first version names no id: the file
// under the name is taken to be its movie, as it always was.
//
// The note's last "flushed" line for the movie says how many of its frames
// are durable (H) and the number of the last frame among them (X); its
// "frames" lines say which numbers those H frames are. The repaired movie is
// those H frames, copied as they are stored, with every kept frame numbered
// up to X that the movie does not hold (its picture could not be read back
// while recording) put in among them in number order, then every kept frame
// numbered above X, in number order, encoded with the movie's own codec
// (its strh handler). Whatever the movie holds past its first H frames is
// dropped: those frames were written after the last flush, so their files
// were never deleted, and they go in again from their files.
//
// A kept frame numbered up to X that the movie holds (a deletion cut short,
// or one that failed, a flush whose note lines failed) is not put in again;
// for uncompressed movies it is checked against the movie's frame of its
// number, byte for byte, and one that differs stays where it is. A note of
// the first version does not say which numbers the movie holds: there a
// kept frame numbered up to X is in the movie when the movie took every
// number up to X (H = X), or, uncompressed, when it matches one of the
// frames where it may be; any other stays where it is. The summary names
// every kept frame that stays.
//
// The rate is the frames over the time they span, as their save times tell:
// from the recording's first frame (the note's first save time, or the
// earliest kept frame without a flush) to the last frame (the latest kept
// frame, or the note's last save time), plus one frame period (MovieRateFor).
//
// A kept file that cannot be read as a frame (a power cut can leave one
// empty or cut short) is left out of the movie and left where it is.
//
// Nothing is deleted before it is durable: the repaired movie, with an id
// of its own, is written beside the movie as "<movie>.repairing" and synced
// with its folder (the note says "repairing" from before the first write,
// so that a start finds a repair cut short); the note then says what it
// holds (synced); it is renamed over the movie, the folder synced again;
// and only then the files of the kept frames in it and the note are
// deleted, and the kept folder if that empties it. A repair stopped at any
// point leaves either the old movie or the repaired one, with a note that
// says which frames each holds, and every frame not durably in the one
// there still a file: a second repair finishes the job.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "movie/repair/interrupted_movie.h"
#include "movie/repair/repair_outcome.h"

namespace tlvr {

// The kept folders beside `frameFolder` (KeptFoldersBeside) whose repair
// began and did not end, oldest first.
std::vector<std::string> UnfinishedRepairs(const std::string& frameFolder);

// The points a repair passes, in order; a test stops it at one of them as a
// kill would.
enum class RepairStep {
  kFrameWritten,   // one more frame in "<movie>.repairing"
  kCopyDurable,    // "<movie>.repairing" complete and synced
  kNoted,          // the note says what it holds
  kRenamed,        // it replaced the movie, and the folder is synced
  kFramesDeleted,  // the kept frames' files are gone
};

struct RepairHooks {
  std::function<void(int32_t maximum)> showProgress;
  std::function<void(int32_t position)> setProgress;
  // Asked at each step; false stops the repair there, as a kill would.
  std::function<bool(RepairStep step)> goOn;
};

// Repairs the movie named by the note in `keptFolder`. UI thread or any
// one thread; not two repairs of one folder at once.
RepairOutcome RepairMovie(const std::string& keptFolder, const RepairHooks& hooks = {});

// The message that tells the user how a repair went.
std::string RepairSummary(const RepairOutcome& outcome);

}  // namespace tlvr
