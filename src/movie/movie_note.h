#pragma once

// The note a recording keeps in its frame folder while its movie is written
// (kMovieNoteName), so that frames left behind by a kill or a crash can be
// put back into the movie they belong to.
//
// It is text, one line each:
//   tlvr movie note 1
//   <the movie's path, UTF-8>
//   flushed <last frame number> <frames in the movie> <first saved> <last saved>
//   ...
//   repairing                (once a repair of the movie began, MovieRepair)
// A "flushed" line is added, and synced, each time the movie was made
// durable, before any frame file is deleted: the movie then holds, whole and
// on the disk, its first <frames in the movie> frames, which are every frame
// numbered up to <last frame number> that the movie took; every frame file
// numbered above it is still there. The times are when the first frame of
// the recording and the last of those frames were saved (their files'
// modification times, in milliseconds since 1970; 0 when unknown).
// The last whole "flushed" line counts; a line cut short by a crash is
// ignored.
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

struct MovieNote {
  std::string moviePath;
  NoteFlush flushed;         // all zero when the movie was never flushed
  bool repairBegun = false;  // a "repairing" line
};

// The note in `folder`'s path for it.
std::string MovieNotePath(const std::string& folder);

// Reads the note in `folder`. nullopt, with the reason in `error`, when
// there is none or it cannot be read as one.
std::optional<MovieNote> ReadMovieNote(const std::string& folder, std::string* error);

// The note being written: created when the movie starts, one line more at
// each flush.
class MovieNoteWriter {
 public:
  // Writes a new note for `moviePath` in `folder` and makes it durable (the
  // file and its folder entry). False, with the reason in `error`.
  bool Create(const std::string& folder, const std::string& moviePath, std::string* error);
  // Adds a "flushed" line and syncs it. False, with the reason in `error`.
  bool AddFlush(const NoteFlush& flush, std::string* error);

 private:
  bool Append(const std::string& text, std::string* error);

  File file_;
  std::string path_;
  uint64_t end_ = 0;
};

// Adds a "flushed" line, or the "repairing" line, to the note in `folder`
// (kept with frames moved aside): the note is written anew beside it, synced
// and renamed over it, so that it reads whole, old or new, whatever happens.
// False, with the reason in `error`.
bool AddToMovieNote(const std::string& folder, const NoteFlush& flush, std::string* error);
bool NoteRepairBegun(const std::string& folder, std::string* error);

// Removes the note in `folder`, if any.
void RemoveMovieNote(const std::string& folder);

// A frame file's modification time in milliseconds since 1970; 0 when it
// cannot be read.
int64_t SavedAtMs(const std::string& file);

}  // namespace tlvr
