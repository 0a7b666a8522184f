#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/date_time.h"

namespace tlvr {

// What the build at stop needs from the window. Every callback is called on
// the thread that runs the build (the UI thread in the program).
struct BuildWindow {
  std::function<void(int32_t maximum)> showProgress;  // show the bar, set its maximum
  std::function<void(int32_t position)> setProgress;
  std::function<void()> hideProgress;
  std::function<void()> processMessages;                     // let the window handle pending events
  std::function<void(const std::string& text)> showMessage;  // modal summary
  bool compress = true;                                      // "Compactado"
  std::string fileName;                                      // the movie's path
};

// What the build waits with and reads the time from; defaults are the real
// ones. Tests hand in their own so that they need not sleep.
struct BuildServices {
  std::function<void(std::chrono::milliseconds)> wait;  // default: sleep
  std::function<TDateTime()> now;                       // default: Now
  // Waits until no capture is in flight; default: the recorder's.
  std::function<void()> waitForCaptures;
  std::string folder;  // frame folder; default: GetPath()
};

// Ends the recording and turns its frames into the movie: lowers Recording,
// waits 2000 ms and for the captures in flight, writes frames 1..TotalFrames
// that exist into a new movie, deleting each once the writer took it, and
// shows the summary. Returns false, doing nothing, when a build is already
// running. Not thread-safe: call from one thread (the UI thread).
bool BuildMovie(const BuildWindow& window, const BuildServices& services = {});

// True while BuildMovie runs.
bool BuildRunning();

}  // namespace tlvr
