#include "movie/build/movie_build.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "movie/build/frame_prefetcher.h"
#include "movie/live/live_movie.h"
#include "movie/live/movie_recording.h"
#include "movie/note/movie_note.h"
#include "movie/vfw/vfw.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> building{false};

// Captures still in flight after the 2 s wait are waited for too, but not
// forever: a capture stuck on a dead X server must not hang the window.
constexpr auto kCaptureWaitLimit = 60s;

// Frames per second from the count and the seconds elapsed, truncated, and
// never below 1: a movie at 0 frames per second cannot be timed by players.
int32_t FrameRate(int32_t frames, int64_t seconds) {
  if (seconds <= 0) return std::max(frames, 1);
  const double rate = std::trunc(static_cast<double>(frames) / static_cast<double>(seconds));
  return static_cast<int32_t>(std::clamp(rate, 1.0, double{std::numeric_limits<int32_t>::max()}));
}

// What happened to the frames, for the lines after the summary.
struct Outcome {
  bool writerRefused = false;  // a frame the writer did not take, or a movie not completed
  std::string writerError;
  std::string closeError;  // set when the movie could not be completed
  int32_t filesFound = 0;
  int32_t unreadable = 0;
  std::string stoppedBy;      // set when the build itself failed part way
  std::string writtenTo;      // set when the movie went to another name than the chosen one
  int32_t framesTaken = 0;    // frames the writer took
  bool earlierMovie = false;  // an earlier build put this recording's frames into a movie
  size_t capturesNotEnded = 0;
  CaptureProblems::Report recording;
};

std::string Plural(int32_t count, const char* what) {
  std::string text = std::to_string(count);
  text += ' ';
  text += what;
  if (count != 1) text += 's';
  return text;
}

// Appends `parts` to `text`, one after the other. Piece by piece rather
// than with operator+, whose `"literal" + string` GCC 12 warns of in
// error (-Wrestrict) when it inlines it.
template <typename... Parts>
void Append(std::string& text, const Parts&... parts) {
  ((text += parts), ...);
}

std::string Summary(int32_t frames, int64_t seconds, const Outcome& outcome) {
  std::string text;
  Append(text, "Frames: ", std::to_string(frames), " Tempo gasto:", std::to_string(seconds));
  if (!outcome.stoppedBy.empty()) Append(text, "\nThe movie was not finished: ", outcome.stoppedBy);
  if (outcome.writerRefused) Append(text, "\n", outcome.writerError);
  if (!outcome.closeError.empty()) Append(text, "\n", outcome.closeError);
  if (outcome.unreadable > 0)
    Append(text, "\n", std::to_string(outcome.unreadable),
           " frame file(s) could not be read and were kept in the frame folder.");
  const CaptureProblems::Report& r = outcome.recording;
  if (!r.lateStart.empty()) {
    Append(text, "\nThe recording started ",
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMarkWait).count()),
           " s after the save dialog closed: copies of the screen never showed the start mark "
           "on the frame line (",
           r.lateStart, ").");
  }
  for (const CaptureProblems::Report::Skips& skips : r.skippedFor)
    Append(text, "\n", Plural(skips.count, "frame"), skips.count == 1 ? " was" : " were",
           " skipped: ", skips.reason);
  if (r.unsaved > 0)
    Append(text, "\n", Plural(r.unsaved, "frame"), " could not be saved: ", r.unsavedReason);
  if (r.uncopied > 0)
    Append(text, "\n", Plural(r.uncopied, "frame"),
           " could not be copied from the screen: ", r.uncopiedReason);
  if (r.failed > 0)
    Append(text, "\n", Plural(r.failed, "frame"), " could not be captured: ", r.failedReason);
  if (outcome.capturesNotEnded > 0)
    Append(text, "\n", Plural(static_cast<int32_t>(outcome.capturesNotEnded), "capture"),
           " had not ended a minute after the recording stopped; their frames are not in the "
           "movie.");
  // A full disk is told by the line above, a movie writer that failed by
  // its own line; a screen that went away (the compositor or the stream
  // ended) is told here.
  if (!r.stopReason.empty() && r.unsaved == 0 && r.stopReason != outcome.writerError)
    Append(text, "\nThe recording stopped by itself: ", r.stopReason);
  const bool explained =
      r.unsaved > 0 || r.uncopied > 0 || r.failed > 0 || !outcome.stoppedBy.empty();
  if (frames > 0 && outcome.filesFound == 0 && !explained) {
    text += outcome.earlierMovie ? "\nNo frame was waiting: every frame is in the movie already."
                                 : "\nNo frame was recorded.";
  }
  if (!outcome.writtenTo.empty()) Append(text, "\nThe movie was written to ", outcome.writtenTo);
  return text;
}

// The writer's last failure, with its cause when the writer knows it.
std::string WriterFailure(const TAviFromBitmaps& avi) {
  const std::string detail = avi.GetLastErrorDetail();
  return avi.GetLastErrorMessage() + (detail.empty() ? "" : ": " + detail);
}

// How many frames a build from files hands over between two flushes: about
// a second of recording.
constexpr size_t kFramesPerFlush = 30;

// The files of frames the writer took, deleted once the movie holding them
// is on the disk. The system's Video for Windows cannot be flushed: there
// they go once the movie is completed.
class TakenFrames {
 public:
  TakenFrames(TAviFromBitmaps& avi, FramePrefetcher& files) : avi_(avi), files_(files) {}

  void Add(int32_t number) {
    taken_.push_back(number);
    if (taken_.size() >= kFramesPerFlush) Flush();
  }
  // Deletes the files of every frame the disk now holds.
  void Flush() {
    if (!TAviFromBitmaps::CanRewriteRate || avi_.FlushMovie() != vfw::S_OK) return;
    DeleteAll();
  }
  // After the movie was completed.
  void Completed(bool ok) {
    if (ok) DeleteAll();
  }

 private:
  void DeleteAll() {
    for (const int32_t number : taken_) files_.Delete(number);
    taken_.clear();
  }

  TAviFromBitmaps& avi_;
  FramePrefetcher& files_;
  std::vector<int32_t> taken_;
};

// Hands the files of frames `numbers` to the writer in that order, then
// completes the movie, moving the progress bar one step a file. A file is
// deleted only once the movie holding its frame is on the disk; anything
// else stays.
void WriteFrames(const BuildWindow& window, const std::string& folder,
                 const std::vector<int32_t>& numbers, TAviFromBitmaps& avi, Outcome& outcome) {
  FramePrefetcher files(folder, numbers);
  TakenFrames taken(avi, files);
  int32_t Step = 0;
  for (size_t I = 0; I < numbers.size(); ++I) {
    const FrameFile file = files.Next();
    if (file.state != FrameFile::State::Missing) ++outcome.filesFound;
    if (file.state == FrameFile::State::Unreadable) ++outcome.unreadable;
    if (file.state == FrameFile::State::Loaded) {
      if (avi.AppendNewFrame(file.picture) == vfw::S_OK) {
        taken.Add(numbers[I]);
        ++outcome.framesTaken;
      } else if (!outcome.writerRefused) {
        outcome.writerRefused = true;
        outcome.writerError = WriterFailure(avi);
      }
    }
    if (++Step == 10) {
      window.setProgress(static_cast<int32_t>(I + 1));
      Step = 0;
      window.processMessages();
    }
  }
  taken.Flush();
  // Completing the file can fail too (the index does not fit, the file
  // system reports a write error at close): that is a failure like any other.
  // A frame refused earlier has its own line already; this one says that
  // the frames it did take are not in a whole file either.
  const bool completed = avi.CloseMovie() == vfw::S_OK;
  if (!completed && outcome.framesTaken > 0) outcome.closeError = WriterFailure(avi);
  taken.Completed(completed);
}

// The frames that make up the recording's time: every number handed out but
// those whose capture failed or was called off at the stop. A movie written in parts (a second stop
// after a build that could not take every frame) plays each part at the same rate.
int32_t FramesRecorded(int32_t numbers, const CaptureProblems::Report& problems) {
  return std::max(
      numbers - problems.uncopied - problems.unsaved - problems.failed - problems.calledOff, 0);
}

// The recording whose frames a build last put into a movie. A later build
// of the same recording must not replace that movie.
struct EarlierBuild {
  MonotonicClock::time_point recording{};
  bool wroteFrames = false;
};
EarlierBuild earlierBuild;  // UI thread only, like the build

std::string MovieName(const std::string& chosen) {
  const bool sameRecording = earlierBuild.recording == RecordingStartedAt();
  if (!sameRecording || !earlierBuild.wroteFrames) return chosen;
  return FreeSiblingName(chosen);
}

// The frames the live movie had not taken yet, with the progress bar over
// them, then the movie completed.
void FinishLiveMovie(const BuildWindow& window, LiveMovie& movie, int32_t frames,
                     const MovieRate& rate, Outcome& outcome) {
  // The captures have ended or were given up (endCaptures): the movie
  // waits for no number that was not reported by now.
  const LiveMovieOutcome done = movie.Finish(frames, rate.rate, rate.scale, [&] {
    window.setProgress(std::min(movie.NextNumber() - 1, frames));
    window.processMessages();
  });
  outcome.filesFound = done.filesFound;
  outcome.unreadable = done.unreadable;
  outcome.framesTaken = done.framesTaken;
  outcome.writerRefused = !done.writerError.empty();
  outcome.writerError = done.writerError;
  outcome.closeError = done.closeError;
  if (outcome.framesTaken > 0) earlierBuild = {RecordingStartedAt(), true};
  // A movie completed needs no repair; one that could not be completed
  // keeps its note for the next start.
  if (done.closeError.empty()) MovieCompleted();
}

// Every frame file 1..frames into a new movie.
void BuildFromFiles(const BuildWindow& window, const std::string& folder, int32_t frames,
                    const MovieRate& rate, Outcome& outcome) {
  outcome.earlierMovie = earlierBuild.recording == RecordingStartedAt() && earlierBuild.wroteFrames;
  const std::string fileName = MovieName(window.fileName);
  if (fileName != window.fileName) outcome.writtenTo = fileName;
  std::unique_ptr<TAviFromBitmaps> Avi =
      TAviFromBitmaps::CreateAviFile(fileName, MovieCodec(window.compress), rate.rate, rate.scale);
  // The numbers this recording handed out: the folder held no other when it
  // started.
  std::vector<int32_t> numbers(static_cast<size_t>(std::max(frames, 0)));
  std::iota(numbers.begin(), numbers.end(), 1);
  WriteFrames(window, folder, numbers, *Avi, outcome);
  if (outcome.framesTaken > 0) earlierBuild = {RecordingStartedAt(), true};
  if (outcome.framesTaken == 0) outcome.writtenTo.clear();  // no file was made
  // Avi also goes out of scope when something above threw: destroying the
  // writer completes the movie with every frame it took.
}

void Build(const BuildWindow& window, const BuildServices& services, Outcome& outcome) {
  const std::string folder = services.folder.empty() ? GetPath() : services.folder;
  std::unique_ptr<LiveMovie> live = TakeLiveMovie();
  services.wait(2000ms);
  // The window answers while captures end: a stuck one can take a minute.
  outcome.capturesNotEnded = services.endCaptures
                                 ? services.endCaptures()
                                 : EndCaptures(kCaptureWaitLimit, window.processMessages);
  outcome.recording = RecordingProblems().Read();
  const int32_t frames = TotalFrames.load();
  const int32_t recorded =
      FramesRecorded(frames, outcome.recording) - static_cast<int32_t>(outcome.capturesNotEnded);
  const MovieRate rate = MovieRateFor(std::max(recorded, 0), RecordedTime(),
                                      SecondsBetween(services.now(), StartTime.load()));
  if (live) {
    FinishLiveMovie(window, *live, frames, rate, outcome);
  } else {
    BuildFromFiles(window, folder, frames, rate, outcome);
  }
}

BuildServices WithDefaults(BuildServices services) {
  if (!services.wait)
    services.wait = [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); };
  if (!services.now) services.now = Now;
  if (!services.monotonicNow) services.monotonicNow = [] { return MonotonicClock::now(); };
  return services;
}

}  // namespace

MovieRate MovieRateFor(int32_t frames, std::chrono::milliseconds recorded, int64_t seconds) {
  if (frames <= 0 || recorded.count() <= 0) {
    const int32_t Ratio = FrameRate(frames, seconds);
    return {static_cast<uint32_t>(Ratio), 1};
  }
  uint64_t rate = static_cast<uint64_t>(frames) * 1000;
  uint64_t scale = static_cast<uint64_t>(recorded.count());
  const uint64_t common = std::gcd(rate, scale);
  rate /= common;
  scale /= common;
  // Both must fit the stream header's 32-bit fields; halving both keeps the
  // rate to far better than a frame over any recording that long.
  while (rate > std::numeric_limits<uint32_t>::max() ||
         scale > std::numeric_limits<uint32_t>::max()) {
    rate = std::max<uint64_t>(rate / 2, 1);
    scale = std::max<uint64_t>(scale / 2, 1);
  }
  return {static_cast<uint32_t>(rate), static_cast<uint32_t>(scale)};
}

std::string FramesPerSecondText(const MovieRate& rate) {
  const uint64_t scale = std::max<uint64_t>(rate.scale, 1);
  const uint64_t hundredths = (uint64_t{rate.rate} * 200 + scale) / (2 * scale);
  const uint64_t fraction = hundredths % 100;
  return std::to_string(hundredths / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string FreeSiblingName(const std::string& path) {
  if (!std::filesystem::exists(PathOf(path))) return path;
  const std::filesystem::path original = PathOf(path);
  const std::string stem = Utf8Of(original.parent_path() / original.stem());
  const std::string extension = Utf8Of(original.extension());
  for (int n = 2;; ++n) {
    const std::string sibling = stem + "-" + std::to_string(n) + extension;
    if (!std::filesystem::exists(PathOf(sibling))) return sibling;
  }
}

bool BuildMovie(const BuildWindow& window, const BuildServices& givenServices) {
  if (building.exchange(true)) return false;
  struct Done {
    ~Done() { building.store(false); }
  } done;
  const BuildServices services = WithDefaults(givenServices);

  StopRecording(services.monotonicNow());
  window.showProgress(TotalFrames.load());
  Outcome outcome;
  try {
    Build(window, services, outcome);
  } catch (const std::exception& error) {
    outcome.stoppedBy = error.what();
  } catch (...) {
    outcome.stoppedBy = "unexpected error";
  }
  const int64_t seconds = SecondsBetween(services.now(), StartTime.load());
  window.showMessage(Summary(TotalFrames.load(), seconds, outcome));
  window.hideProgress();
  return true;
}

KeptFrames FindKeptFrames(const std::string& folder) {
  namespace fs = std::filesystem;
  KeptFrames kept;
  std::optional<fs::file_time_type> first, last;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folder), error)) {
    const int32_t number = FrameNumberOf(Utf8Of(entry.path().filename()));
    // Regular files only, links not followed: nothing else is a frame.
    if (number < 1 || !fs::is_regular_file(entry.symlink_status(error))) continue;
    const std::optional<fs::file_time_type> saved = LastWriteTime(Utf8Of(entry.path()));
    if (!saved) continue;
    kept.numbers.push_back(number);
    first = first ? std::min(*first, *saved) : *saved;
    last = last ? std::max(*last, *saved) : *saved;
  }
  std::sort(kept.numbers.begin(), kept.numbers.end());
  kept.count = static_cast<int32_t>(kept.numbers.size());
  if (kept.count > 0) {
    kept.last = kept.numbers.back();
    kept.span =
        std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first) + kFramePeriod;
  }
  return kept;
}

bool BuildMovieFromKeptFrames(const BuildWindow& window, const std::string& folder) {
  if (building.exchange(true)) return false;
  struct Done {
    ~Done() { building.store(false); }
  } done;
  const KeptFrames kept = FindKeptFrames(folder);
  window.showProgress(kept.count);
  Outcome outcome;
  try {
    const MovieRate rate = MovieRateFor(kept.count, kept.span, 0);
    auto avi = TAviFromBitmaps::CreateAviFile(window.fileName, MovieCodec(window.compress),
                                              rate.rate, rate.scale);
    WriteFrames(window, folder, kept.numbers, *avi, outcome);
    // Every frame is in a movie on the disk: the folder that kept them has
    // done its job, and goes if nothing else is in it, with the note of
    // the movie they were recorded into, which no frame is left for. One
    // that cannot be removed stays, empty, and harms nothing.
    if (outcome.framesTaken == kept.count && !outcome.writerRefused && outcome.closeError.empty()) {
      RemoveMovieNote(folder);
      RemoveEmptyKeptFolder(folder);
    }
  } catch (const std::exception& error) {
    outcome.stoppedBy = error.what();
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kept.span).count();
  window.showMessage(Summary(kept.count, seconds, outcome));
  window.hideProgress();
  return true;
}

bool BuildRunning() {
  return building.load();
}

}  // namespace tlvr
