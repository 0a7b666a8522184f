#include "recording/recorder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread_pool.h"
#include "platform/x11_screen.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {

namespace {

std::atomic<size_t> capturesInFlight{0};
std::atomic<size_t> loopsRunning{0};

// The X screen every recording copies from, connected on first use. A failed
// connection is tried again at the next recording.
ScreenSource* DefaultScreen() {
  static std::mutex mutex;
  static std::unique_ptr<X11Screen> screen;
  std::lock_guard lock(mutex);
  if (!screen) screen = X11Screen::Open();
  return screen.get();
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

void StartRecording(const WindowGeometry& window) {
  ScreenSource* screen = DefaultScreen();
  Recording.store(true);
  loopsRunning.fetch_add(1);
  DefaultThreadPool().Run([window, screen] {
    struct Done {
      ~Done() { loopsRunning.fetch_sub(1); }
    } done;
    RecordingLoop(LoopSetup{window, GetPath(), screen, LaunchCountedCapture});
  });
}

size_t CapturesInFlight() {
  return capturesInFlight.load();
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
