#include "movie/live/movie_recording.h"

#include <algorithm>
#include <filesystem>

#include "movie/live/frame_encoder.h"
#include "movie/note/movie_id.h"
#include "movie/note/movie_note.h"
#include "movie/writer/avi_from_bitmaps.h"
#include "platform/image/bmp_file.h"
#include "platform/os/cores.h"
#include "platform/os/files.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_area.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_loop.h"

namespace tlvr {

namespace {

// Pictures a recording's captures and its movie share: one for each capture
// that may be in flight, one for each worker of the movie and one waiting
// for them. Frames beyond these wait in their files and are read back.
size_t PicturesShared(int32_t workers) {
  return static_cast<size_t>(kMaxCapturesInFlight + workers + 1);
}

// Memory an Xvid encoder and the picture its worker holds take, per pixel
// of the area, as measured: the picture (4 bytes), the encoder's own
// pictures (some 17 bytes) and the part of its output room a frame fills.
// At 3840 x 2160 about 200 MB a worker.
constexpr int64_t kWorkerBytesPerPixel = 24;
// What the workers of one movie may take together.
constexpr int64_t kWorkersMemory = int64_t{1} << 30;
// More encoders than this gain little: the movie takes frames one at a
// time, and the captures never come faster than 30 a second.
constexpr int32_t kMostEncoders = 16;
// Pixels one Xvid encoder gets through in a second on the slowest pictures
// measured (photos, a playing video, fine grain): 25 to 36 million on one
// core here, at 1608 x 994 and at 3840 x 2160.
constexpr int64_t kEncoderPixelsPerSecond = 25'000'000;

// How many encoders the movie of an area gets: one for each core the
// process may use (its affinity, its CPU quota), the captures going first
// (the workers run at a lower priority); from four cores on, one core is
// left to the captures, the movie's own thread and the desktop. No more
// than kWorkersMemory holds, and no more than encode the captures' 30
// frames a second of the slowest pictures, and one more.
int32_t EncodersFor(int32_t width, int32_t height) {
  const int32_t cores = UsableCores();
  int32_t count = cores >= 4 ? cores - 1 : cores;
  const int64_t pixels = std::max<int64_t>(int64_t{width} * height, 1);
  count = static_cast<int32_t>(
      std::min<int64_t>(count, kWorkersMemory / (pixels * kWorkerBytesPerPixel)));
  const int64_t perSecond = pixels * (std::chrono::milliseconds(1000) / kFramePeriod);
  count = static_cast<int32_t>(std::min<int64_t>(
      count, (perSecond + kEncoderPixelsPerSecond - 1) / kEncoderPixelsPerSecond + 1));
  return std::clamp(count, 1, kMostEncoders);
}

// The rate a movie has until the recording stops and its own is known: the
// pace of the captures. A movie cut short by a crash plays at it.
constexpr uint32_t kPaceRate = 1000;
constexpr uint32_t kPaceScale = static_cast<uint32_t>(kFramePeriod.count());

class WriterOutput final : public MovieOutput {
 public:
  WriterOutput(const std::string& fileName, bool compress, const std::string& movieId)
      : avi_(
            TAviFromBitmaps::CreateAviFile(fileName, MovieCodec(compress), kPaceRate, kPaceScale)) {
    // Before its first frame, the writer takes it.
    if (!movieId.empty()) avi_->AddMovieData(kMovieIdChunk, {movieId.begin(), movieId.end()});
  }

  bool Append(const Bitmap& picture) override {
    return avi_->AppendNewFrame(&picture) == vfw::S_OK;
  }
  bool AppendEncoded(EncodedFrame& frame) override {
    return avi_->AppendEncodedFrame(frame.width, frame.height, frame.bitsPerPixel, frame.bytes,
                                    frame.keyFrame) == vfw::S_OK;
  }
  bool Flush() override { return avi_->FlushMovie() == vfw::S_OK; }
  bool SetRate(uint32_t rate, uint32_t scale) override {
    return avi_->SetFrameRate(rate, scale) == vfw::S_OK;
  }
  bool Close() override { return avi_->CloseMovie() == vfw::S_OK; }
  std::string Failure() const override {
    const std::string detail = avi_->GetLastErrorDetail();
    return avi_->GetLastErrorMessage() + (detail.empty() ? "" : ": " + detail);
  }

 private:
  std::unique_ptr<TAviFromBitmaps> avi_;
};

class FolderFiles final : public FrameFiles {
 public:
  explicit FolderFiles(std::string folder) : folder_(std::move(folder)) {}
  bool Load(int32_t number, Bitmap& picture, std::string* error) override {
    return LoadBmp(FrameFileName(folder_, number), picture, error);
  }
  void Delete(int32_t number) override {
    // A file that cannot be deleted stays behind, in the movie already; the
    // next recording moves it aside with the other frames left in the folder.
    DeleteFile(FrameFileName(folder_, number));
  }

 private:
  std::string folder_;
};

// Notes each flush in the movie's note before the flushed frames' files
// go: the first and last frames' save times with the frame count.
class FlushNotes {
 public:
  FlushNotes(std::shared_ptr<MovieNoteWriter> note, std::string folder)
      : note_(std::move(note)), folder_(std::move(folder)) {}

  bool operator()(const std::vector<int32_t>& flushed, int32_t framesInMovie) {
    if (firstSavedMs_ == 0) firstSavedMs_ = SavedAtMs(FrameFileName(folder_, flushed.front()));
    const NoteFlush flush{flushed.back(), framesInMovie, firstSavedMs_,
                          SavedAtMs(FrameFileName(folder_, flushed.back()))};
    // A note that cannot take the lines keeps the files: they are in the
    // movie, and a later repair finds them there or puts them back. Their
    // numbers go with the next flush's lines.
    return note_->AddFlush(flush, flushed, nullptr);
  }

 private:
  std::shared_ptr<MovieNoteWriter> note_;
  std::string folder_;
  int64_t firstSavedMs_ = 0;
};

// Makes the recording's pictures ready on the pool, while the recording
// starts: on the window's thread it would delay the first frame by as long
// (a second at 3840 x 2160 on a busy machine), time the movie leaves out.
void PrepareBeside(const std::shared_ptr<FrameQueue>& frames, const TRect& area) {
  try {
    DefaultThreadPool().Run([frames, width = area.Width(), height = area.Height()] {
      // Pictures it could not make (no memory) the captures make as they
      // need them, or go without, handing on their number alone.
      frames->Prepare(width, height);
    });
  } catch (...) {
    // No thread for it: the captures make the pictures, as above.
  }
}

std::unique_ptr<LiveMovie> liveMovie;  // UI thread only

}  // namespace

std::unique_ptr<MovieOutput> OpenMovieOutput(const std::string& fileName, bool compress,
                                             const std::string& movieId) {
  return std::make_unique<WriterOutput>(fileName, compress, movieId);
}

uint32_t MovieCodec(bool compress) {
  return compress ? vfw::MKFOURCC('x', 'v', 'i', 'd') : vfw::MKFOURCC('D', 'I', 'B', ' ');
}

bool StartMovieRecording(const WindowGeometry& window, const std::string& fileName, bool compress,
                         std::string* error, StartMark mark) {
  liveMovie.reset();
  if (!TAviFromBitmaps::CanRewriteRate)
    return StartRecording(window, error, nullptr, std::move(mark));
  const TRect area = CaptureArea(window);
  std::vector<std::unique_ptr<FrameEncoder>> encoders = MakeFrameEncoders(
      MovieCodec(compress), area.Width(), area.Height(), EncodersFor(area.Width(), area.Height()));
  const auto workers = static_cast<int32_t>(std::max<size_t>(encoders.size(), 1));
  auto frames = std::make_shared<FrameQueue>(PicturesShared(workers));
  PrepareBeside(frames, area);
  const std::string folder = GetPath();
  // The note goes first: a recording killed at any moment after this
  // leaves frames that name their movie.
  auto note = std::make_shared<MovieNoteWriter>();
  std::error_code ignored;
  const std::filesystem::path moviePath = std::filesystem::absolute(PathOf(fileName), ignored);
  const std::string movieId = NewMovieId();
  if (!note->Create(folder, moviePath.empty() ? fileName : Utf8Of(moviePath), movieId, error)) {
    return false;
  }
  auto session = std::make_shared<RecordingSession>(frames);
  LiveMovieSetup setup;
  setup.frames = frames;
  setup.output = OpenMovieOutput(fileName, compress, movieId);
  setup.files = std::make_unique<FolderFiles>(folder);
  setup.encoders = std::move(encoders);
  setup.onFlushed = FlushNotes(note, folder);
  // Into this recording's problems, the next recording's being its own.
  setup.onFailure = [session](const std::string& reason) {
    session->Problems().RequestStop(reason);
  };
  std::unique_ptr<LiveMovie> movie;
  try {
    movie = std::make_unique<LiveMovie>(std::move(setup));
  } catch (...) {
    // No thread for the movie or its workers (the system has no more): the
    // recording does not start, and the user reads why. Recording without
    // the movie would not help: its captures need threads as much, and the
    // movie would wait until the stop.
    RemoveMovieNote(folder);
    if (error != nullptr)
      *error = "the movie could not be started: " + FailureReason(std::current_exception());
    return false;
  }
  if (!StartRecording(window, error, session, std::move(mark))) {
    movie.reset();  // the movie ends empty: no file
    RemoveMovieNote(folder);
    return false;
  }
  liveMovie = std::move(movie);
  return true;
}

void MovieCompleted() {
  RemoveMovieNote(GetPath());
}

std::unique_ptr<LiveMovie> TakeLiveMovie() {
  return std::move(liveMovie);
}

}  // namespace tlvr
