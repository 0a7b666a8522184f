#include "recording/recording_loop.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/os/precise_sleep.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_frame.h"

namespace tlvr {

namespace {

LoopSetup WithDefaults(LoopSetup setup) {
  if (!setup.launch) {
    setup.launch = [](std::function<void()> task) { DefaultThreadPool().Run(std::move(task)); };
  }
  if (!setup.now) setup.now = [] { return MonotonicClock::now(); };
  if (!setup.sleepUntil) {
    setup.sleepUntil = [](MonotonicClock::time_point at) { SleepUntil(at); };
  }
  if (!setup.session) setup.session = std::make_shared<RecordingSession>();
  if (setup.problems == nullptr) setup.problems = &setup.session->Problems();
  return setup;
}

// The step that holds the captures back when too many are in flight.
const char* StepBehind(const RecordingSession& session) {
  return session.saving.load() >= session.copying.load() ? kSavingBehind : kCopyingBehind;
}

// True when the movie the frames go to would not take the next number yet:
// it is as far behind the captures as it may fall.
bool MovieBehind(const RecordingSession& session) {
  const FrameQueue* frames = session.Frames();
  return frames != nullptr && TotalFrames.load() + 1 > frames->AllowedUpTo();
}

// Launches the capture of the next number, counted in flight until the
// task is done with (run or dropped). A launch that fails (no thread for
// it, no memory) ends the number it took as failed, with the reason, and
// asks the recording to stop: later launches would fail the same way.
void LaunchCapture(const LoopSetup& setup, const std::shared_ptr<const CaptureSetup>& capture) {
  const int32_t number = TotalFrames.fetch_add(1) + 1;
  try {
    auto inFlight = std::make_shared<RecordingSession::InFlight>(setup.session);
    setup.launch([capture, number, inFlight] { CaptureFrame(*capture, number); });
  } catch (...) {
    const std::string reason =
        "a capture could not be started: " + FailureReason(std::current_exception());
    if (FrameQueue* frames = setup.session->Frames()) frames->Missing(number);
    setup.problems->NoteFailed(reason);
    setup.problems->RequestStop(reason);
  }
}

// How long a recording waits at most for its screen to catch up, without
// a start mark.
constexpr std::chrono::milliseconds kCatchUpLimit{500};

// How often the screen is looked at while the loop waits for the mark.
constexpr std::chrono::milliseconds kMarkPoll{10};

// Waits until copies of the screen show it as it is now: until they show
// the start mark, or kMarkWait passed, or the recording was stopped
// meanwhile. Past kMarkWait the recording starts anyway, and its problems
// say why it started late: a frame line hidden under another window must
// not keep it from starting.
void WaitForCurrentScreen(const LoopSetup& setup) {
  if (setup.screen == nullptr) return;
  if (setup.startMark.Empty()) {
    setup.screen->CatchUp(kCatchUpLimit);
    return;
  }
  Bitmap scratch;
  const auto end = setup.now() + kMarkWait;
  while (Recording.load()) {
    const MarkSeen seen = ShowsMark(*setup.screen, setup.startMark, scratch);
    if (seen) return;
    const auto now = setup.now();
    if (now >= end) {
      setup.problems->NoteLateStart(seen.why);
      return;
    }
    setup.sleepUntil(std::min(end, now + kMarkPoll));
  }
}

// Launches a capture every period while Recording stays up and the
// session is not ended, from `lastLaunch` on. A loop that outlived the
// stop's wait has its session ended: Recording up again is the next
// recording's.
void LaunchWhileRecording(const LoopSetup& setup, MonotonicClock::time_point lastLaunch) {
  CaptureProblems& problems = *setup.problems;
  RecordingSession& session = *setup.session;
  auto capture = std::make_shared<const CaptureSetup>(CaptureSetup{
      CaptureArea(setup.window), setup.folder, setup.screen, &problems, setup.session});

  while (Recording.load() && !session.Ended()) {
    if (problems.StopRequested()) {
      StopRecording(setup.now());
      break;
    }
    const auto due = lastLaunch + kFramePeriod;
    if (setup.now() < due) {
      setup.sleepUntil(due);
      continue;  // look at the flag again before launching
    }
    if (session.CapturesInFlight() >= kMaxCapturesInFlight) {
      problems.NoteSkipped(StepBehind(session));
    } else if (MovieBehind(session)) {
      problems.NoteSkipped(kMovieBehind);
    } else {
      LaunchCapture(setup, capture);
    }
    lastLaunch = setup.now();
  }
}

void Record(const LoopSetup& setup) {
  // Ended before the loop ran (it waited for a thread past the stop): the
  // shared values are the next recording's.
  if (setup.session->Ended()) return;
  NoteRecordingStarted(setup.now());
  StartTime.store(Now());
  TotalFrames.store(0);
  setup.problems->Reset();
  // The first frame shows the screen as it is when the recording starts,
  // not the dialog that was closed a moment before. The recorded time
  // starts once the screen has caught up: counting the wait, which has no
  // frames, would slow the whole movie down to fit it.
  WaitForCurrentScreen(setup);
  if (setup.session->Ended()) return;  // a screen that held it past the stop's wait: as above
  auto lastLaunch = setup.now();
  MoveRecordingStart(lastLaunch);
  StartTime.store(Now());
  LaunchWhileRecording(setup, lastLaunch);
}

}  // namespace

void RecordingLoop(const LoopSetup& givenSetup) {
  const LoopSetup setup = WithDefaults(givenSetup);
  try {
    Record(setup);
  } catch (...) {
    // The loop runs on the pool, where nobody would hear of this: the
    // recording stops as if it had stopped itself, and says why. Every
    // number taken was ended by its launch or its capture. The flag goes
    // down first, as that needs no memory; the real clock stamps the stop,
    // since the one handed in may be what failed.
    StopRecording(MonotonicClock::now());
    setup.problems->RequestStop("the recording failed: " + FailureReason(std::current_exception()));
  }
  setup.session->StopRecording();
}

}  // namespace tlvr
