#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/os/date_time.h"
#include "recording/capture_area.h"
#include "recording/frame_queue.h"

namespace tlvr {

// What the start of a recording found before anything was recorded.
struct StartCheck {
  std::string problem;     // why no recording can start; "" when one can
  std::string keptFrames;  // where frames of an earlier recording were moved, if any
  explicit operator bool() const { return problem.empty(); }
};

// Makes sure a recording can start, before the user is asked for a name:
// the frame folder can be written, the screen can be opened and copied from,
// and frames that an earlier recording left in the folder (a crash, a build
// that failed) are moved aside into a dated folder, so that they are neither
// lost nor mixed into the new movie (`now` stamps that folder's name).
// UI thread; it may take a moment the first time (it connects to the screen).
StartCheck PrepareRecording(TDateTime now = Now());

// Starts a recording of the area under the window described by `window`:
// raises Recording and launches the recording loop on the default thread
// pool, capturing from the default screen into GetPath(). Saved frames go
// on to `frames` when it is given. Returns at once. False, starting
// nothing, when there is no screen to copy from (`error` says why). Call
// from the UI thread.
bool StartRecording(const WindowGeometry& window, std::string* error = nullptr,
                    std::shared_ptr<FrameQueue> frames = nullptr);

// Captures of the current (or last) recording not yet done. Safe from any
// thread.
size_t CapturesInFlight();

// Waits until the last recording's loop has ended and none of its captures
// is in flight, or `timeout` passed; then closes its folder gate, so that
// none of its captures writes into the frame folder any more (a save under
// way gets a moment to end). Returns how many captures were still in
// flight: 0 when every one ended. UI thread.
size_t EndCaptures(std::chrono::milliseconds timeout);

// True when a recording loop runs. Safe from any thread.
bool RecordingLoopRunning();

}  // namespace tlvr
