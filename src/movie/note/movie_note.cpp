#include "movie/note/movie_note.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/os/files.h"
#include "recording/frame_folder.h"

namespace tlvr {

namespace {

constexpr char kFirstLineV1[] = "tlvr movie note 1";
constexpr char kFirstLine[] = "tlvr movie note 2";
constexpr char kRepairing[] = "repairing";
constexpr char kMovie[] = "movie ";
constexpr char kFrames[] = "frames";

std::string SystemReason() {
  return SystemErrorText(LastSystemError());
}

std::string FlushLine(const NoteFlush& flush) {
  return "flushed " + std::to_string(flush.lastNumber) + " " + std::to_string(flush.frames) + " " +
         std::to_string(flush.firstSavedMs) + " " + std::to_string(flush.lastSavedMs) + "\n";
}

// "frames 1-4 6 8-10"
std::string FramesLine(const FrameRuns& runs) {
  std::string line = kFrames;
  for (const FrameRun& run : runs) {
    line += ' ';
    line += std::to_string(run.first);
    if (run.last == run.first) continue;
    line += '-';
    line += std::to_string(run.last);
  }
  return line + "\n";
}

std::string MovieLine(const std::string& id) {
  return kMovie + id + "\n";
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
  if (flush.lastNumber < 0 || flush.frames < 0 || !(in >> std::ws).eof()) return std::nullopt;
  return flush;
}

std::optional<int32_t> ParseNumber(std::string_view text) {
  int32_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size() || number < 1) return std::nullopt;
  return number;
}

// The runs of a "frames" line, in increasing order; nullopt when it is not
// one written whole.
std::optional<FrameRuns> ParseFrames(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word) || word != kFrames) return std::nullopt;
  FrameRuns runs;
  while (in >> word) {
    const size_t dash = word.find('-');
    const std::optional<int32_t> first = ParseNumber(std::string_view(word).substr(0, dash));
    const std::optional<int32_t> last =
        dash == std::string::npos ? first : ParseNumber(std::string_view(word).substr(dash + 1));
    if (!first || !last || *last < *first || (!runs.empty() && *first <= runs.back().last)) {
      return std::nullopt;
    }
    runs.push_back({*first, *last});
  }
  return runs;
}

// `more`, all above the numbers of `runs`, after them.
void Extend(FrameRuns& runs, const FrameRuns& more) {
  for (const FrameRun& run : more) {
    if (!runs.empty() && run.first == runs.back().last + 1) {
      runs.back().last = run.last;
    } else {
      runs.push_back(run);
    }
  }
}

bool Follows(const FrameRuns& runs, const FrameRuns& more) {
  return runs.empty() || more.empty() || more.front().first > runs.back().last;
}

FrameRuns RunsOf(const std::vector<int32_t>& numbers) {
  FrameRuns runs;
  for (const int32_t number : numbers) Extend(runs, {{number, number}});
  return runs;
}

// Reads the lines after the movie's path, one at a time.
class NoteLines {
 public:
  NoteLines(MovieNote& note, bool firstVersion) : note_(note), firstVersion_(firstVersion) {
    NotedMovie recorded;
    if (!firstVersion) recorded.numbers.emplace();
    note_.movies.push_back(recorded);
  }

  void Read(const std::string& line) {
    if (line.starts_with(kMovie)) {
      Movie(line.substr(sizeof kMovie - 1));
    } else if (const std::optional<NoteFlush> flush = ParseFlush(line)) {
      Flushed(*flush);
    } else if (line.starts_with(kFrames)) {
      pending_ = ParseFrames(line);
    } else if (line == kRepairing) {
      note_.repairBegun = true;
    }
    first_ = false;
  }

  // Numbers that do not add up to what the flushes say are not known.
  void End() {
    for (NotedMovie& movie : note_.movies) {
      if (!movie.numbers) continue;
      const FrameRuns& runs = *movie.numbers;
      const int32_t last = runs.empty() ? 0 : runs.back().last;
      if (CountOf(runs) != movie.flushed.frames || last != movie.flushed.lastNumber) {
        movie.numbers.reset();
      }
    }
  }

 private:
  // The line after the path names the recording's own movie; any later
  // one, a movie a repair wrote (also in a note of the first version).
  void Movie(const std::string& id) {
    if (first_ && !firstVersion_) {
      note_.movies.front().id = id;
    } else {
      NotedMovie written;
      written.id = id;
      written.numbers.emplace();
      note_.movies.push_back(written);
    }
    pending_.reset();
  }

  // A flush without a whole "frames" line before it leaves the numbers
  // unknown.
  void Flushed(const NoteFlush& flush) {
    NotedMovie& movie = note_.movies.back();
    movie.flushed = flush;
    if (movie.numbers && pending_ && Follows(*movie.numbers, *pending_)) {
      Extend(*movie.numbers, *pending_);
    } else {
      movie.numbers.reset();
    }
    pending_.reset();
  }

  MovieNote& note_;
  const bool firstVersion_;
  bool first_ = true;                 // the line after the path
  std::optional<FrameRuns> pending_;  // the last "frames" line's, when whole
};

// Writes `text` as the whole file at `path`, synced, file and folder entry.
bool WriteDurably(const std::string& path, const std::string& text, std::string* error) {
  File file = File::Open(path, File::Mode::kCreateOrTruncate);
  ByteRange part{text.data(), text.size()};
  if (!file || !file.WriteAt(&part, 1, 0) || !file.Sync() || !file.Close() || !SyncFolderOf(path)) {
    if (error) *error = "cannot write " + path + ": " + SystemReason();
    return false;
  }
  return true;
}

}  // namespace

int64_t CountOf(const FrameRuns& runs) {
  int64_t count = 0;
  for (const FrameRun& run : runs) count += int64_t{run.last} - run.first + 1;
  return count;
}

int64_t IndexIn(const FrameRuns& runs, int32_t number) {
  int64_t before = 0;
  for (const FrameRun& run : runs) {
    if (number < run.first) return -1;
    if (number <= run.last) return before + (number - run.first);
    before += int64_t{run.last} - run.first + 1;
  }
  return -1;
}

void AddTo(FrameRuns& runs, int32_t number) {
  if (IndexIn(runs, number) >= 0) return;
  const auto after = std::find_if(runs.begin(), runs.end(),
                                  [number](const FrameRun& run) { return run.first > number; });
  const auto at = runs.insert(after, {number, number});
  // Joined with its neighbours where they touch.
  if (const auto next = at + 1; next != runs.end() && next->first == number + 1) {
    at->last = next->last;
    runs.erase(next);
  }
  if (at != runs.begin()) {
    if (const auto before = at - 1; before->last + 1 == number) {
      before->last = at->last;
      runs.erase(at);
    }
  }
}

const NotedMovie* MovieNote::Find(const std::string& movieId) const {
  for (auto movie = movies.rbegin(); movie != movies.rend(); ++movie) {
    if (movie->id == movieId) return &*movie;
  }
  // A note of the first version says nothing of its recording's movie: the
  // file under the name is taken to be it, as it always was.
  if (!movies.empty() && movies.front().id.empty()) return &movies.front();
  return nullptr;
}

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
  if (!std::getline(in, first) || (first != kFirstLine && first != kFirstLineV1) ||
      !std::getline(in, note.moviePath) || in.eof() || note.moviePath.empty()) {
    if (error) *error = path + " does not name a movie";
    return std::nullopt;
  }
  NoteLines lines(note, first == kFirstLineV1);
  for (std::string line; std::getline(in, line);) {
    // A line without its end was being written when the program stopped.
    if (in.eof()) break;
    lines.Read(line);
  }
  lines.End();
  return note;
}

bool MovieNoteWriter::Create(const std::string& folder, const std::string& moviePath,
                             const std::string& movieId, std::string* error) {
  path_ = MovieNotePath(folder);
  const std::string text = std::string(kFirstLine) + "\n" + moviePath + "\n" + MovieLine(movieId);
  file_ = File::Open(path_, File::Mode::kCreateOrTruncate);
  end_ = 0;
  unwritten_.clear();
  if (!file_) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  if (!Append(text, error)) return false;
  if (!SyncFolderOf(path_)) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  return true;
}

bool MovieNoteWriter::AddFlush(const NoteFlush& flush, const std::vector<int32_t>& numbers,
                               std::string* error) {
  FrameRuns runs = unwritten_;
  Extend(runs, RunsOf(numbers));
  if (!Append(FramesLine(runs) + FlushLine(flush), error)) {
    unwritten_ = std::move(runs);
    return false;
  }
  unwritten_.clear();
  return true;
}

bool MovieNoteWriter::Append(const std::string& text, std::string* error) {
  // Lines that could not be written are written again over what reached the
  // file of them, by lines never shorter (they hold the same numbers and
  // more, and counts that only grow): nothing of the failed ones is left
  // after them.
  ByteRange part{text.data(), text.size()};
  if (!file_ || !file_.WriteAt(&part, 1, end_) || !file_.Sync()) {
    if (error) *error = "cannot write " + path_ + ": " + SystemReason();
    return false;
  }
  end_ += text.size();
  return true;
}

namespace {

bool AddLines(const std::string& folder, const std::string& lines, std::string* error) {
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
  if (!WriteDurably(fresh, text.str() + lines, error)) return false;
  if (!RenameFile(fresh, path) || !SyncFolderOf(path)) {
    if (error) *error = "cannot replace " + path + ": " + SystemReason();
    return false;
  }
  return true;
}

}  // namespace

bool AddMovieToNote(const std::string& folder, const NotedMovie& movie, std::string* error) {
  const std::string frames = movie.numbers ? FramesLine(*movie.numbers) : "";
  return AddLines(folder, MovieLine(movie.id) + frames + FlushLine(movie.flushed), error);
}

bool NoteRepairBegun(const std::string& folder, std::string* error) {
  return AddLines(folder, std::string(kRepairing) + "\n", error);
}

void RemoveMovieNote(const std::string& folder) {
  DeleteFile(MovieNotePath(folder));
}

int64_t SavedAtMs(const std::string& file) {
  const auto saved = LastWriteTime(file);
  if (!saved) return 0;
  const auto since1970 = std::chrono::file_clock::to_sys(*saved).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count();
}

}  // namespace tlvr
