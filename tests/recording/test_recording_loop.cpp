#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the loop on a thread of its own for `length`, recording when each
// launch happened; the launched captures themselves are not run.
struct LoopRun {
  std::vector<Clock::time_point> launches;
  Clock::time_point started, lowered, ended;
  double loopCpuSeconds = 0;
  TDateTime startTimeSeen = 0;

  explicit LoopRun(std::chrono::milliseconds length) {
    std::mutex mutex;
    LoopSetup setup{
        {0, 0, 646, 382, 86, 0, 0, 0}, "/nonexistent", nullptr, [&](std::function<void()>) {
          std::lock_guard lock(mutex);
          launches.push_back(Clock::now());
        }};
    TotalFrames = 77;
    Recording = true;
    started = Clock::now();
    std::thread loop([&] {
      const double cpu = ThreadCpuSeconds();
      RecordingLoop(setup);
      loopCpuSeconds = ThreadCpuSeconds() - cpu;
      ended = Clock::now();
    });
    std::this_thread::sleep_for(length);
    lowered = Clock::now();
    Recording = false;
    loop.join();
    startTimeSeen = StartTime.load();
  }
};

TEST(RecordingLoop, PacesLaunchesSleepsAndStopsPromptly) {
  const TDateTime before = Now();
  LoopRun run(3s);

  EXPECT_EQ(TotalFrames.load(), 0);  // reset at start; no capture ran
  EXPECT_GE(run.startTimeSeen, before);
  EXPECT_LE(run.startTimeSeen, Now());

  ASSERT_FALSE(run.launches.empty());
  EXPECT_GE(run.launches.front() - run.started, kFramePeriod);
  for (size_t i = 1; i < run.launches.size(); ++i) {
    EXPECT_GE(run.launches[i] - run.launches[i - 1], kFramePeriod) << "launch " << i;
  }
  const double wall = std::chrono::duration<double>(run.lowered - run.started).count();
  const auto allowed = static_cast<size_t>(wall / 0.033);
  EXPECT_GE(run.launches.size() * 10, allowed * 9) << run.launches.size() << " of " << allowed;
  EXPECT_LE(run.launches.size(), allowed);

  // Within one period of the flag going down (plus a little scheduling slack).
  EXPECT_LT(run.ended - run.lowered, kFramePeriod + 20ms);
  // Sleeping between launches: a small fraction of one core.
  EXPECT_LT(run.loopCpuSeconds, 0.05 * wall) << run.loopCpuSeconds << " s of CPU";
}

TEST(RecordingLoop, EndsAtOnceWhenNotRecording) {
  Recording = false;
  int launches = 0;
  RecordingLoop(LoopSetup{{}, "/nonexistent", nullptr, [&](std::function<void()>) { ++launches; }});
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(TotalFrames.load(), 0);
}

}  // namespace
}  // namespace tlvr
