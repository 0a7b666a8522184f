/*
 * Keeps a small text note in a frame folder: a fixed first line, the movie's path, then a line for
 * each flush and one once a repair has begun. The writer creates the note and appends each line at
 * the end it tracks, syncing as it goes, so Create has to come before AddFlush. Reading takes the
 * last whole flush line and drops a final line that lacks its newline. Additions made without an
 * open writer rewrite the whole note beside the old one and rename it into place.
 */
#include "movie/movie_note.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/os/files.h"
#include "recording/frame_folder.h"

namespace tlvr {

namespace {

constexpr char kFirstLine[] = "tlvr movie note 1";
constexpr char kRepairing[] = "repairing";

// Reads the system's last error, so it has to run right after the call that failed, before another
// call can change that error.
std::string SystemReason() {
  return SystemErrorText(LastSystemError());
}

// Last number 120, 118 frames, saved from 5000 to 9000 gives "flushed 120 118 5000 9000". The
// newline is part of the format: ReadMovieNote ignores a line without it.
std::string FlushLine(const NoteFlush& flush) {
  return "flushed " + std::to_string(flush.lastNumber) + " " + std::to_string(flush.frames) + " " +
         std::to_string(flush.firstSavedMs) + " " + std::to_string(flush.lastSavedMs) + "\n";
}

// A whole "flushed" line, or nullopt.
std::optional<NoteFlush> ParseFlush(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  NoteFlush flush;
  if (!(in >> word) || word != "flushed") return std::nullopt;
  if (!(in >> flush.lastNumber >> flush.frames >> flush.firstSavedMs >> flush.lastSavedMs)) {
    return std::nullopt;
  }
  // Skipping blanks must reach the end of the line, so "flushed 5 4 10 20 x" is refused rather
  // than read in part.
  if (flush.lastNumber < 0 || flush.frames < 0 || !(in >> std::ws).eof()) return std::nullopt;
  return flush;
}

// Writes `text` as the whole file at `path`, synced, file and folder entry.
bool WriteDurably(const std::string& path, const std::string& text, std::string* error) {
  File file = File::Open(path, File::Mode::kCreateOrTruncate);
  ByteRange part{text.data(), text.size()};
  // The checks run left to right and stop at the first failure: the contents are synced and the
  // file closed before the folder entry is synced.
  if (!file || !file.WriteAt(&part, 1, 0) || !file.Sync() || !file.Close() || !SyncFolderOf(path)) {
    if (error) *error = "cannot write " + path + ": " + SystemReason();
    return false;
  }
  return true;
}

}  // namespace

std::string MovieNotePath(const std::string& folder) {
  return folder + "/" + kMovieNoteName;
}

std::optional<MovieNote> ReadMovieNote(const std::string& folder, std::string* error) {
  const std::string path = MovieNotePath(folder);
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) {
    if (error) *error = "there is no note naming the movie in " + folder;
    return std::nullopt;
  }
  std::string first;
  MovieNote note;
  // The movie's line counts only when the line after it was begun: a note
  // cut short in its second line names no movie.
  if (!std::getline(in, first) || first != kFirstLine || !std::getline(in, note.moviePath) ||
      in.eof() || note.moviePath.empty()) {
    if (error) *error = path + " does not name a movie";
    return std::nullopt;
  }
  for (std::string line; std::getline(in, line);) {
    // A line without its end was being written when the program stopped.
    if (in.eof()) break;
    // Each whole flush line replaces the one before, so the last wins; a line that does not parse
    // changes nothing.
    if (const std::optional<NoteFlush> flush = ParseFlush(line)) note.flushed = *flush;
    if (line == kRepairing) note.repairBegun = true;
  }
  return note;
}

bool MovieNoteWriter::Create(const std::string& folder, const std::string& moviePath,
                             std::string* error) {
  path_ = MovieNotePath(folder);
  const std::string text = std::string(kFirstLine) + "\n" + moviePath + "\n";
  file_ = File::Open(path_, File::Mode::kCreateOrTruncate);
  end_ = 0;
  if (!file_) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  if (!Append(text, error)) return false;
  // Append synced the contents; this makes the new file's name in the folder durable too.
  if (!SyncFolderOf(path_)) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  return true;
}

bool MovieNoteWriter::AddFlush(const NoteFlush& flush, std::string* error) {
  return Append(FlushLine(flush), error);
}

bool MovieNoteWriter::Append(const std::string& text, std::string* error) {
  ByteRange part{text.data(), text.size()};
  if (!file_ || !file_.WriteAt(&part, 1, end_) || !file_.Sync()) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  // Moves only after the write and sync succeeded, so a failed append leaves the next one starting
  // at the same offset. After Create with the path "/a.avi" it is 18 + 7 = 25.
  end_ += text.size();
  return true;
}

namespace {

bool AddLine(const std::string& folder, const std::string& line, std::string* error) {
  const std::string path = MovieNotePath(folder);
  std::ostringstream text;
  {
    // Closed before the rename: Windows replaces no file that is open.
    std::ifstream in(PathOf(path), std::ios::binary);
    text << in.rdbuf();
    if (!in) {
      if (error) *error = "cannot read " + path;
      return false;
    }
  }
  // Written beside it and renamed over it: the note reads whole, old or new,
  // whenever the program stops.
  const std::string fresh = path + ".new";
  // The new copy must be durable before the rename; a failure here leaves the old note as it was.
  if (!WriteDurably(fresh, text.str() + line, error)) return false;
  if (!RenameFile(fresh, path) || !SyncFolderOf(path)) {
    if (error) *error = "cannot replace " + path + ": " + SystemReason();
    return false;
  }
  return true;
}

}  // namespace

bool AddToMovieNote(const std::string& folder, const NoteFlush& flush, std::string* error) {
  return AddLine(folder, FlushLine(flush), error);
}

bool NoteRepairBegun(const std::string& folder, std::string* error) {
  return AddLine(folder, std::string(kRepairing) + "\n", error);
}

void RemoveMovieNote(const std::string& folder) {
  DeleteFile(MovieNotePath(folder));
}

// Milliseconds since 1970, with any fraction dropped, or 0 when the file's time cannot be read.
// The file clock may count from another epoch, hence the conversion to system time.
int64_t SavedAtMs(const std::string& file) {
  const auto saved = LastWriteTime(file);
  if (!saved) return 0;
  const auto since1970 = std::chrono::file_clock::to_sys(*saved).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count();
}

}  // namespace tlvr
