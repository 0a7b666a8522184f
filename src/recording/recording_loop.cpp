#include "recording/recording_loop.h"

#include <memory>
#include <thread>

#include "platform/thread_pool.h"
#include "recording/capture_frame.h"
#include "recording/recording_state.h"

namespace tlvr {

void RecordingLoop(const LoopSetup& setup) {
  using Clock = std::chrono::steady_clock;
  auto lastLaunch = Clock::now();
  StartTime.store(Now());
  TotalFrames.store(0);

  auto capture = std::make_shared<const CaptureSetup>(
      CaptureSetup{CaptureArea(setup.window), setup.folder, setup.screen});
  const TaskLauncher launch = setup.launch ? setup.launch : [](std::function<void()> task) {
    DefaultThreadPool().Run(std::move(task));
  };

  while (Recording.load()) {
    const auto due = lastLaunch + kFramePeriod;
    if (Clock::now() < due) {
      std::this_thread::sleep_until(due);
      continue;  // look at the flag again before launching
    }
    launch([capture] { CaptureFrame(*capture); });
    lastLaunch = Clock::now();
  }
}

}  // namespace tlvr
