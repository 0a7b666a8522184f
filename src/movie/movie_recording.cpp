#include "movie/movie_recording.h"

#include "movie/avi_from_bitmaps.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/capture_area.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_loop.h"

namespace tlvr {

namespace {

// Pictures a recording's captures and its movie share: one for each capture
// that may be in flight, one the movie encodes and one waiting for it.
constexpr size_t kPicturesShared = kMaxCapturesInFlight + 2;

// The rate a movie has until the recording stops and its own is known: the
// pace of the captures. A movie cut short by a crash plays at it.
constexpr uint32_t kPaceRate = 1000;
constexpr uint32_t kPaceScale = static_cast<uint32_t>(kFramePeriod.count());

class WriterOutput final : public MovieOutput {
 public:
  WriterOutput(const std::string& fileName, bool compress)
      : avi_(TAviFromBitmaps::CreateAviFile(fileName, MovieCodec(compress), kPaceRate,
                                            kPaceScale)) {}

  bool Append(const Bitmap& picture) override {
    return avi_->AppendNewFrame(&picture) == vfw::S_OK;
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

std::unique_ptr<LiveMovie> liveMovie;  // UI thread only

}  // namespace

uint32_t MovieCodec(bool compress) {
  return compress ? vfw::MKFOURCC('x', 'v', 'i', 'd') : vfw::MKFOURCC('D', 'I', 'B', ' ');
}

bool StartMovieRecording(const WindowGeometry& window, const std::string& fileName, bool compress,
                         std::string* error, StartMark mark) {
  liveMovie.reset();
  if (!TAviFromBitmaps::CanRewriteRate)
    return StartRecording(window, error, nullptr, std::move(mark));
  auto frames = std::make_shared<FrameQueue>(kPicturesShared);
  const TRect area = CaptureArea(window);
  frames->Prepare(area.Width(), area.Height());
  auto session = std::make_shared<RecordingSession>(frames);
  LiveMovieSetup setup;
  setup.frames = frames;
  setup.output = std::make_unique<WriterOutput>(fileName, compress);
  setup.files = std::make_unique<FolderFiles>(GetPath());
  // Into this recording's problems, the next recording's being its own.
  setup.onFailure = [session](const std::string& reason) {
    session->Problems().RequestStop(reason);
  };
  auto movie = std::make_unique<LiveMovie>(std::move(setup));
  if (!StartRecording(window, error, session, std::move(mark)))
    return false;  // the movie ends empty: no file
  liveMovie = std::move(movie);
  return true;
}

std::unique_ptr<LiveMovie> TakeLiveMovie() {
  return std::move(liveMovie);
}

}  // namespace tlvr
