#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/date_time.h"
#include "platform/screen/source/screen_source.h"
#include "recording/capture_area.h"
#include "recording/frame_queue.h"
#include "recording/recording_session.h"
#include "recording/recording_state.h"
#include "recording/start_mark.h"

namespace tlvr {

// What the start of a recording found before anything was recorded.
struct StartCheck {
  std::string problem;     // why no recording can start; "" when one can
  std::string keptFrames;  // where frames of an earlier recording were moved, if any
  // The problem lies in what the user chose to share (a monitor left out):
  // choosing again (ChooseScreenAgain) may mend it.
  bool canChooseAgain = false;
  // Why the recording's frames will not show the mouse pointer although
  // it was asked for; "" when they will, or when it was not asked for.
  std::string pointerProblem;
  explicit operator bool() const { return problem.empty(); }
};

// Makes sure a recording of `area` can start, before the user is asked for
// a name: the frame folder can be written, the screen can be opened and the
// whole area copied from it (every part of it shared, where the desktop
// asks the user what to share), and frames that an earlier recording left
// in the folder (a crash, a build that failed) are moved aside into a dated
// folder, so that they are neither lost nor mixed into the new movie (`now`
// stamps that folder's name). The screen's copies are set to show the
// mouse pointer when `pointer` is true, and to leave it out when false.
// Opening the screen the first time may wait for the user to answer the
// desktop's dialog, so call this off the window's thread; raising
// `cancelled` (when given) gives up that wait, and once raised no frames
// are moved aside. One call at a time.
StartCheck PrepareRecording(const TRect& area, bool pointer,
                            const std::atomic<bool>* cancelled = nullptr, TDateTime now = Now());

// Drops the screen and forgets what the user chose to share, so that the
// next PrepareRecording asks again. Not while a recording runs.
void ChooseScreenAgain();

// What opens the screen; tests hand in their own. The default is
// OpenScreen, whose arguments it takes.
using ScreenOpener = std::function<std::unique_ptr<ScreenSource>(
    std::string* error, const std::atomic<bool>* cancelled, bool pointer)>;
// Installs `opener` (the default when empty) and drops the screen opened
// so far. Not while a recording runs.
void SetScreenOpener(ScreenOpener opener);

// Starts a recording of the area under the window described by `window`:
// raises Recording and launches the recording loop on the default thread
// pool, capturing from the default screen into GetPath(). The recording is
// `session` when it is given (saved frames then go on to its frame queue, if
// it has one), else a new one saving files only. The first capture waits
// until the screen shows `mark` (see RecordingLoop). Returns at once. False,
// starting nothing, when there is no screen to copy from or no thread for
// the loop (`error` says why).
// Call from the UI thread.
bool StartRecording(const WindowGeometry& window, std::string* error = nullptr,
                    std::shared_ptr<RecordingSession> session = nullptr, StartMark mark = {});

// The problems of the current (or last) recording; with none yet, an empty
// set. UI thread: the reference holds until the next recording starts.
CaptureProblems& RecordingProblems();

// Captures of the current (or last) recording not yet done. Safe from any
// thread.
size_t CapturesInFlight();

// Waits until the last recording's loop has ended and none of its captures
// is in flight, or `timeout` passed; then closes its folder gate, so that
// none of its captures writes into the frame folder any more (a save under
// way gets a moment to end). Returns how many captures were still in
// flight: 0 when every one ended. Calls `whileWaiting` (when given) every
// few tens of milliseconds of the wait, so that the window that waits can
// handle its events. UI thread.
size_t EndCaptures(std::chrono::milliseconds timeout,
                   const std::function<void()>& whileWaiting = {});

// True when a recording loop runs. Safe from any thread.
bool RecordingLoopRunning();

}  // namespace tlvr
