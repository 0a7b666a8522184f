#include "movie/movie_build.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "movie/avi_from_bitmaps.h"
#include "movie/frame_prefetcher.h"
#include "movie/vfw/vfw.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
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
  bool writerRefused = false;  // at least one frame the writer did not take
  std::string writerError;
  int32_t filesFound = 0;
  int32_t unreadable = 0;
  std::string stoppedBy;  // set when the build itself failed part way
};

std::string Summary(int32_t frames, int64_t seconds, const Outcome& outcome) {
  std::string text =
      "Frames: " + std::to_string(frames) + " Tempo gasto:" + std::to_string(seconds);
  if (!outcome.stoppedBy.empty()) text += "\nThe movie was not finished: " + outcome.stoppedBy;
  if (outcome.writerRefused) text += "\n" + outcome.writerError;
  if (outcome.unreadable > 0)
    text += "\n" + std::to_string(outcome.unreadable) +
            " frame file(s) could not be read and were kept in the frame folder.";
  if (frames > 0 && outcome.filesFound == 0 && outcome.stoppedBy.empty())
    text += "\nNo frame was recorded.";
  return text;
}

// Hands every frame file 1..frames to the writer in order. A file is deleted
// only once the writer has taken its frame; anything else stays on disk.
void WriteFrames(const BuildWindow& window, const std::string& folder, int32_t frames,
                 TAviFromBitmaps& avi, Outcome& outcome) {
  FramePrefetcher files(folder, frames);
  int32_t Step = 0;
  for (int32_t I = 1; I <= frames; ++I) {
    const FrameFile file = files.Next();
    if (file.state != FrameFile::State::Missing) ++outcome.filesFound;
    if (file.state == FrameFile::State::Unreadable) ++outcome.unreadable;
    if (file.state == FrameFile::State::Loaded) {
      if (avi.AppendNewFrame(file.picture) == vfw::S_OK) {
        files.Delete(I);
      } else {
        outcome.writerRefused = true;
        outcome.writerError = avi.GetLastErrorMessage();
      }
    }
    if (++Step == 10) {
      window.setProgress(I);
      Step = 0;
      window.processMessages();
    }
  }
}

void Build(const BuildWindow& window, const BuildServices& services, Outcome& outcome) {
  const std::string folder = services.folder.empty() ? GetPath() : services.folder;
  services.wait(2000ms);
  services.waitForCaptures();
  const int32_t frames = TotalFrames.load();
  const int32_t Ratio = FrameRate(frames, SecondsBetween(services.now(), StartTime.load()));
  const vfw::DWORD Compress =
      window.compress ? vfw::MKFOURCC('x', 'v', 'i', 'd') : vfw::MKFOURCC('D', 'I', 'B', ' ');
  std::unique_ptr<TAviFromBitmaps> Avi =
      TAviFromBitmaps::CreateAviFile(window.fileName, Compress, static_cast<vfw::DWORD>(Ratio), 1);
  WriteFrames(window, folder, frames, *Avi, outcome);
  // Avi goes out of scope here, also when something above threw: destroying
  // the writer completes the movie with every frame it took.
}

BuildServices WithDefaults(BuildServices services) {
  if (!services.wait)
    services.wait = [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); };
  if (!services.now) services.now = Now;
  if (!services.waitForCaptures)
    services.waitForCaptures = [] { WaitForCaptures(kCaptureWaitLimit); };
  return services;
}

}  // namespace

bool BuildMovie(const BuildWindow& window, const BuildServices& givenServices) {
  if (building.exchange(true)) return false;
  struct Done {
    ~Done() { building.store(false); }
  } done;
  const BuildServices services = WithDefaults(givenServices);

  Recording.store(false);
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

bool BuildRunning() {
  return building.load();
}

}  // namespace tlvr
