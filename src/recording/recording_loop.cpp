#include "recording/recording_loop.h"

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
  if (setup.problems == nullptr) setup.problems = &RecordingProblems();
  return setup;
}

}  // namespace

void RecordingLoop(const LoopSetup& givenSetup) {
  const LoopSetup setup = WithDefaults(givenSetup);
  CaptureProblems& problems = *setup.problems;
  auto lastLaunch = setup.now();
  NoteRecordingStarted(lastLaunch);
  StartTime.store(Now());
  TotalFrames.store(0);
  problems.Reset();

  auto capture = std::make_shared<const CaptureSetup>(
      CaptureSetup{CaptureArea(setup.window), setup.folder, setup.screen, &problems});

  while (Recording.load()) {
    if (problems.StopRequested()) {
      StopRecording(setup.now());
      return;
    }
    const auto due = lastLaunch + kFramePeriod;
    if (setup.now() < due) {
      setup.sleepUntil(due);
      continue;  // look at the flag again before launching
    }
    setup.launch([capture] { CaptureFrame(*capture); });
    lastLaunch = setup.now();
  }
}

}  // namespace tlvr
