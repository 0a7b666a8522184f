#pragma once

// The note a recording keeps in its frame folder while its movie is written
// (kMovieNoteName), so that frames left behind by a kill or a crash can be
// put back into the movie they belong to.
//
// It is text, one line each:
//   tlvr movie note 2
//   <the movie's path, UTF-8>
//   movie <id>               (the movie's own id, movie_id.h)
//   frames <numbers>         (e.g. "frames 1-4 6-10")
//   flushed <last frame number> <frames in the movie> <first saved> <last saved>
//   ...
//   repairing                (once a repair of the movie began, MovieRepair)
//   movie <id>               (a movie a repair wrote, before it took the
//   frames <numbers>          movie's name)
//   flushed ...
// A "movie" line begins what the note says of one movie written under that
// name, told apart from any other by the id in it: the recording's own
// movie first, then any that a repair wrote.
//
// A "frames" and a "flushed" line are added together, and synced, each time
// the movie was made durable, before any frame file is deleted: the movie
// then holds, whole and on the disk, its first <frames in the movie>
// frames, which are every frame numbered up to <last frame number> that the
// movie took; every frame file numbered above it is still there. The
// "frames" line lists the numbers of the frames made durable since the last
// lines written (a flush whose lines could not be written leaves its frames
// to the next), so that the lines together say which numbers the movie
// holds, in order: a kept frame up to <last frame number> may be one it
// never took (its picture could not be read back). The times are when the
// first frame of the recording and the last of those frames were saved
// (their files' modification times, in milliseconds since 1970; 0 when
// unknown). The last whole "flushed" line counts; a line cut short by a
// crash is ignored.
//
// The first version of the note, written by earlier versions, has neither
// "movie" nor "frames" lines: it says nothing of which movie it was, nor of
// which numbers up to <last frame number> the movie holds.
//
// Thread safety: none; one note is written from one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file.h"

namespace tlvr {

// What a "flushed" line says.
struct NoteFlush {
  int32_t lastNumber = 0;  // frames numbered up to it are in the movie
  int32_t frames = 0;      // the movie's whole frames then
  int64_t firstSavedMs = 0;
  int64_t lastSavedMs = 0;
  bool operator==(const NoteFlush&) const = default;
};

// Frame numbers first..last.
struct FrameRun {
  int32_t first = 0;
  int32_t last = 0;
  bool operator==(const FrameRun&) const = default;
};
// Frame numbers in increasing order, as runs of consecutive numbers with
// gaps between them.
using FrameRuns = std::vector<FrameRun>;

// How many numbers `runs` holds.
int64_t CountOf(const FrameRuns& runs);
// The place of `number` among `runs`, from 0; -1 when it is not one of them.
int64_t IndexIn(const FrameRuns& runs, int32_t number);
// Adds `number` to `runs`, where it belongs.
void AddTo(FrameRuns& runs, int32_t number);

// What the note says of one movie written under its name.
struct NotedMovie {
  std::string id;     // "" when the note does not say (its first version)
  NoteFlush flushed;  // all zero when the movie was never flushed
  // The numbers of its first flushed.frames frames, in order; nullopt when
  // the note does not say (its first version, or lines that do not add up).
  std::optional<FrameRuns> numbers;
  bool operator==(const NotedMovie&) const = default;
};

struct MovieNote {
  std::string moviePath;
  // The recording's movie first, then each one a repair wrote. Never empty.
  std::vector<NotedMovie> movies;
  bool repairBegun = false;  // a "repairing" line

  // What the note says of the movie whose id is `movieId` (the latest it
  // speaks of, of several); of its recording's movie when the note does not
  // say which that is (its first version), whatever `movieId`; nullptr when
  // it speaks of no such movie.
  const NotedMovie* Find(const std::string& movieId) const;
};

// The note in `folder`'s path for it.
std::string MovieNotePath(const std::string& folder);

// Reads the note in `folder`. nullopt, with the reason in `error`, when
// there is none or it cannot be read as one.
std::optional<MovieNote> ReadMovieNote(const std::string& folder, std::string* error);

// The note being written: created when the movie starts, two lines more at
// each flush.
class MovieNoteWriter {
 public:
  // Writes a new note for the movie at `moviePath` whose id is `movieId` in
  // `folder`, and makes it durable (the file and its folder entry). False,
  // with the reason in `error`.
  bool Create(const std::string& folder, const std::string& moviePath, const std::string& movieId,
              std::string* error);
  // Adds the lines of a flush that made the frames `numbers` (in increasing
  // order) durable, and syncs them. False, with the reason in `error`: the
  // numbers then go with the next flush's lines.
  bool AddFlush(const NoteFlush& flush, const std::vector<int32_t>& numbers, std::string* error);

 private:
  bool Append(const std::string& text, std::string* error);

  File file_;
  std::string path_;
  uint64_t end_ = 0;
  FrameRuns unwritten_;  // made durable by flushes whose lines failed
};

// Adds the lines of `movie`, one a repair wrote, or the "repairing" line, to
// the note in `folder` (kept with frames moved aside): the note is written
// anew beside it, synced and renamed over it, so that it reads whole, old or
// new, whatever happens. False, with the reason in `error`.
bool AddMovieToNote(const std::string& folder, const NotedMovie& movie, std::string* error);
bool NoteRepairBegun(const std::string& folder, std::string* error);

// Removes the note in `folder`, if any.
void RemoveMovieNote(const std::string& folder);

// A frame file's modification time in milliseconds since 1970; 0 when it
// cannot be read.
int64_t SavedAtMs(const std::string& file);

}  // namespace tlvr
