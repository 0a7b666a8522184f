#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/screen/source/screen_source.h"
#include "recording/capture_area.h"
#include "recording/recording_session.h"
#include "recording/recording_state.h"
#include "recording/start_mark.h"

namespace tlvr {

// Runs one task somewhere else and returns at once. Throws only when the
// task will not run (then it was not kept either).
using TaskLauncher = std::function<void(std::function<void()> task)>;

struct LoopSetup {
  WindowGeometry window;  // snapshot taken when the recording started
  std::string folder;     // the frame folder
  ScreenSource* screen = nullptr;
  TaskLauncher launch;  // where captures run; empty: the default thread pool
  // The clock the loop paces and times the recording with, and how it
  // waits; empty: the monotonic clock and a real sleep. Tests hand in their
  // own so that they need not sleep.
  std::function<MonotonicClock::time_point()> now;
  std::function<void(MonotonicClock::time_point)> sleepUntil;
  CaptureProblems* problems = nullptr;  // nullptr: the session's
  // The recording the captures belong to; nullptr: a new one, saving files
  // only. The loop lowers its flag when it ends.
  std::shared_ptr<RecordingSession> session;
  // What the screen shows once it shows the moment the recording began;
  // empty: the screen source's own CatchUp judges that.
  StartMark startMark;
};

// How long the loop waits at most for the screen to show the start mark.
// A compositor that draws in software on a busy machine was seen streaming
// the screen of more than a second before; a mark that never shows (the
// frame line covered by another window) costs this much delay, no more,
// and the recording's problems say so (CaptureProblems::NoteLateStart).
constexpr std::chrono::milliseconds kMarkWait{3000};

// Never two capture launches closer than this.
constexpr std::chrono::milliseconds kFramePeriod{33};

// Never more captures in flight than this. A capture normally ends well
// within one period (a few milliseconds to copy, a few to save), so one or
// two are in flight; six ride out a copy or a save that stalls for about
// 150 ms (the X server busy, the file system committing the movie's
// flush) without losing a frame, measured at 1822 x 1040 on two cores,
// where four lost about one frame a minute. A screen or disk that stays
// slow holds no more than six frame-sized pictures and six pool threads,
// however long it lasts.
constexpr int32_t kMaxCapturesInFlight = 6;

// Why frames were skipped, as the summary says it.
inline constexpr const char* kSavingBehind = "saving frames could not keep up";
inline constexpr const char* kCopyingBehind = "copying the screen could not keep up";
inline constexpr const char* kMovieBehind = "writing the movie could not keep up";

// The recording loop: resets TotalFrames and the problems, lets the screen
// catch up (until copies show the start mark, at most kMarkWait; without a
// mark, ScreenSource::CatchUp), stamps StartTime and the recording's
// start on the monotonic clock, computes the capture area once and then, while Recording stays up,
// launches one CaptureFrame every kFramePeriod, counted from the moment the previous launch
// returned. Each launch takes the frame's number (one increment of TotalFrames), so numbers follow
// the order of launches. A tick that finds kMaxCapturesInFlight captures in flight launches nothing
// and counts one skipped frame, with the step that is behind as its reason; so does a tick whose
// number the session's movie does not take yet (FrameQueue::AllowedUpTo), with kMovieBehind. A
// skipped tick takes no number. Between launches it
// sleeps until the next one is due, so it costs no CPU, and it ends within one period of Recording
// being lowered.
//
// When a capture asks for the recording to stop (frames can no longer be
// saved, the screen is gone), the loop lowers Recording itself, as the stop
// button would, and ends; the reason stays in the problems for the build.
// It does not wait for the captures it launched.
//
// It also ends within one period of its session being ended (the stop gave
// up waiting for it, RecordingSession::StopRecording), and does nothing when
// that came before it ran: Recording up again, and the shared values, are
// the next recording's then.
//
// A launch that throws ends the number it took as failed (noted, with the
// reason) and stops the recording the same way; so does anything else that
// throws in the loop. Recording is never left up by a loop that ended.
void RecordingLoop(const LoopSetup& setup);

}  // namespace tlvr
