#include "recording/recorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/thread_pool.h"
#include "platform/screen/open_screen.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

std::atomic<size_t> capturesInFlight{0};
std::atomic<size_t> loopsRunning{0};

// The screen every recording copies from (OpenScreen picks it for the
// session), opened on first use. A failed opening is tried again at the
// next recording; `error` says why it failed. `reopen` drops a source that
// is gone (a compositor or PipeWire that restarted) and opens a new one;
// only when nothing may be copying from the old one any more.
ScreenSource* DefaultScreen(std::string* error, bool reopen = false) {
  static std::mutex mutex;
  static std::unique_ptr<ScreenSource> screen;
  std::lock_guard lock(mutex);
  if (reopen) screen.reset();
  if (!screen) screen = OpenScreen(error);
  return screen.get();
}

// Copies one pixel, so that a screen that can be opened but not read (an
// X server that refuses to give images) is found before recording.
CopyResult TryCopy(ScreenSource& screen) {
  Bitmap pixel;
  return screen.Copy(TRect{0, 0, 1, 1}, pixel);
}

void LaunchCountedCapture(std::function<void()> capture) {
  capturesInFlight.fetch_add(1);
  DefaultThreadPool().Run([capture = std::move(capture)] {
    struct Done {
      ~Done() { capturesInFlight.fetch_sub(1); }
    } done;
    capture();
  });
}

}  // namespace

StartCheck PrepareRecording(TDateTime now) {
  StartCheck check;
  if (std::string problem = FrameFolderProblem(); !problem.empty()) {
    check.problem = problem;
    return check;
  }
  std::string error;
  ScreenSource* screen = DefaultScreen(&error);
  if (screen == nullptr) {
    check.problem = "the screen cannot be copied: " + error;
    return check;
  }
  CopyResult tried = TryCopy(*screen);
  // A source lost during an earlier recording is opened anew: the screen
  // may well be back. Nothing copies from it between recordings.
  if (tried.status == CopyResult::Status::SourceLost && CapturesInFlight() == 0 &&
      !RecordingLoopRunning()) {
    screen = DefaultScreen(&error, true);
    if (screen == nullptr) {
      check.problem = "the screen cannot be copied: " + error;
      return check;
    }
    tried = TryCopy(*screen);
  }
  if (!tried) {
    check.problem = "the screen cannot be copied: " + tried.reason;
    return check;
  }
  std::string moveError;
  check.keptFrames = MoveAsideEarlierFrames(GetPath(), now, &moveError);
  if (!moveError.empty()) {
    check.problem = "frames of an earlier recording are in the way: " + moveError;
  }
  return check;
}

bool StartRecording(const WindowGeometry& window, std::string* error) {
  ScreenSource* screen = DefaultScreen(error);
  if (screen == nullptr) return false;
  Recording.store(true);
  loopsRunning.fetch_add(1);
  DefaultThreadPool().Run([window, screen] {
    struct Done {
      ~Done() { loopsRunning.fetch_sub(1); }
    } done;
    LoopSetup setup;
    setup.window = window;
    setup.folder = GetPath();
    setup.screen = screen;
    setup.launch = LaunchCountedCapture;
    RecordingLoop(setup);
  });
  return true;
}

size_t CapturesInFlight() {
  return capturesInFlight.load();
}

bool RecordingLoopRunning() {
  return loopsRunning.load() != 0;
}

bool WaitForCaptures(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polled rather than signalled: this runs once per stop, and a few
  // milliseconds of delay there cost nothing.
  while (capturesInFlight.load() != 0 || loopsRunning.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tlvr
