#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "recording/recording_loop.h"
#include "recording/recording_state.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;
using TimePoint = MonotonicClock::time_point;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The loop on a clock of the test's own: sleeping moves the clock, and each
// reading of it may cost a little time, as a launch does. The stop button is
// pressed at `stopAt`, also in the middle of a sleep; `onTurn` runs at every
// reading.
struct FakeClockRun {
  TimePoint start = TimePoint(1000h);
  TimePoint now = start;
  std::chrono::microseconds costOfReading{0};
  std::chrono::milliseconds stopAt = 1h;
  std::vector<TimePoint> launches;
  std::function<void(FakeClockRun&)> onTurn;
  CaptureProblems problems;

  void Run() {
    LoopSetup setup;
    setup.window = {0, 0, 646, 382, 86, 0, 0, 0};
    setup.folder = "/nonexistent";
    setup.launch = [this](std::function<void()>) { launches.push_back(now); };
    setup.now = [this] {
      Advance(now + costOfReading);
      if (onTurn) onTurn(*this);
      return now;
    };
    setup.sleepUntil = [this](TimePoint at) { Advance(at); };
    setup.problems = &problems;
    TotalFrames = 77;
    Recording = true;
    RecordingLoop(setup);
  }
  void Advance(TimePoint to) {
    if (to <= now) return;
    if (now < start + stopAt && to >= start + stopAt) {
      now = start + stopAt;
      StopRecording(now);
      return;
    }
    now = to;
  }
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
  }
};

TEST(RecordingLoop, PacesLaunchesAndTimesTheRecordingOnItsClock) {
  struct Case {
    std::chrono::milliseconds stopAt;
    std::chrono::microseconds costOfReading;
    size_t launches;  // one per 33 ms, each counted from the previous launch
  };
  const Case cases[] = {
      {10s, 0us, 303},    // never more than one launch per 33 ms
      {3100ms, 0us, 93},  //
      {1s, 500us, 29},    // slow launches are not caught up
      {20ms, 0us, 0},     // stopped before the first period ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt.count());
    FakeClockRun run;
    run.costOfReading = c.costOfReading;
    run.stopAt = c.stopAt;
    run.Run();

    EXPECT_EQ(TotalFrames.load(), 0);  // reset at start; no capture ran
    EXPECT_EQ(run.launches.size(), c.launches);
    TimePoint previous = run.start;
    for (const TimePoint& launch : run.launches) {
      EXPECT_GE(launch - previous, kFramePeriod);
      previous = launch;
    }
    EXPECT_FALSE(Recording.load());
    // From the loop's start to the moment the flag went down.
    EXPECT_NEAR(static_cast<double>(RecordedTime().count()), static_cast<double>(c.stopAt.count()),
                1.0);
  }
}

TEST(RecordingLoop, StopsItselfWhenACaptureAsksAndKeepsTheReason) {
  FakeClockRun run;
  run.onTurn = [](FakeClockRun& r) {
    if (r.launches.size() == 5 && !r.problems.StopRequested()) {
      r.problems.NoteUnsaved("cannot write 5.bmp: No space left on device");
      r.problems.RequestStop("cannot write 5.bmp: No space left on device");
    }
  };
  run.Run();

  EXPECT_EQ(run.launches.size(), 5u);  // no launch after the request
  EXPECT_FALSE(Recording.load());
  EXPECT_EQ(RecordedTime(), run.Elapsed());
  const CaptureProblems::Report report = run.problems.Read();
  EXPECT_EQ(report.unsaved, 1);
  EXPECT_EQ(report.stopReason, "cannot write 5.bmp: No space left on device");
  // A stop pressed afterwards changes neither the flag's owner nor the time.
  EXPECT_FALSE(StopRecording(run.now + 5s));
  EXPECT_EQ(RecordedTime(), run.Elapsed());
}

TEST(RecordingLoop, EndsAtOnceWhenNotRecording) {
  Recording = false;
  int launches = 0;
  LoopSetup setup;
  setup.folder = "/nonexistent";
  setup.launch = [&](std::function<void()>) { ++launches; };
  RecordingLoop(setup);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(TotalFrames.load(), 0);
}

// On the real clock: the loop sleeps between launches rather than spinning,
// and ends within one period of the flag going down.
TEST(RecordingLoop, SleepsOnTheRealClockAndStopsPromptly) {
  LoopSetup setup;
  setup.folder = "/nonexistent";
  setup.launch = [](std::function<void()>) {};
  // The real clock; its first reading, the loop's start, lets the second
  // below begin, however long the thread took to start.
  std::promise<void> started;
  std::future<void> loopStarted = started.get_future();
  bool first = true;
  setup.now = [&] {
    const MonotonicClock::time_point now = MonotonicClock::now();
    if (std::exchange(first, false)) started.set_value();
    return now;
  };
  Recording = true;
  double loopCpuSeconds = 0;
  MonotonicClock::time_point ended;
  std::thread loop([&] {
    const double cpu = ThreadCpuSeconds();
    RecordingLoop(setup);
    loopCpuSeconds = ThreadCpuSeconds() - cpu;
    ended = MonotonicClock::now();
  });
  loopStarted.wait();
  std::this_thread::sleep_for(1s);
  const auto lowered = MonotonicClock::now();
  StopRecording(lowered);
  loop.join();
  EXPECT_LT(ended - lowered, kFramePeriod + 20ms);
  EXPECT_LT(loopCpuSeconds, 0.05) << loopCpuSeconds << " s of CPU in 1 s";
  EXPECT_GE(RecordedTime(), 990ms);
}

}  // namespace
}  // namespace tlvr
