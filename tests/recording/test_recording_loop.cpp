#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "recording/frame_queue.h"
#include "recording/recording_loop.h"
#include "recording/recording_session.h"
#include "recording/recording_state.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;
using TimePoint = MonotonicClock::time_point;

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
  ScreenSource* screen = nullptr;
  StartMark startMark;
  CaptureProblems problems;
  std::shared_ptr<RecordingSession> session;  // nullptr: the loop's own
  // Called at each launch with the launches so far, this one included; it
  // may throw, as a launch does that finds no thread or no memory.
  std::function<void(size_t)> launching;

  void Run() {
    LoopSetup setup;
    setup.window = {0, 0, 646, 382, 86, 0, 0, 0};
    setup.folder = "/nonexistent";
    setup.launch = [this](std::function<void()>) {
      launches.push_back(now);
      if (launching) launching(launches.size());
    };
    setup.session = session;
    setup.now = [this] {
      Advance(now + costOfReading);
      if (onTurn) onTurn(*this);
      return now;
    };
    setup.sleepUntil = [this](TimePoint at) { Advance(at); };
    setup.problems = &problems;
    setup.screen = screen;
    setup.startMark = startMark;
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

    // Reset at start, then one number taken per launch.
    EXPECT_EQ(TotalFrames.load(), static_cast<int32_t>(run.launches.size()));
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

// A screen that shows the screen of a moment ago: catching up takes
// `wait` on the run's clock.
class LaggingScreen : public ScreenSource {
 public:
  LaggingScreen(FakeClockRun& run, std::chrono::milliseconds wait) : run_(run), wait_(wait) {}
  CopyResult Copy(const TRect&, Bitmap&) override { return CopyResult::Ok(); }
  void CatchUp(std::chrono::milliseconds) override { run_.Advance(run_.now + wait_); }

 private:
  FakeClockRun& run_;
  std::chrono::milliseconds wait_;
};

// The wait for a lagging screen holds no frames, so it is not recorded
// time: the movie, timed by it, keeps the screen's pace. A stop during the
// wait leaves nothing recorded.
TEST(RecordingLoop, TheRecordingStartsOnceTheScreenCaughtUp) {
  struct Case {
    std::chrono::milliseconds stopAt;
    size_t launches;
    std::chrono::milliseconds recorded;
  } const cases[] = {{2400ms, 60, 2000ms}, {300ms, 0, 0ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt.count());
    FakeClockRun run;
    LaggingScreen screen(run, 400ms);
    run.stopAt = c.stopAt;
    run.screen = &screen;
    run.Run();
    EXPECT_EQ(run.launches.size(), c.launches);
    if (!run.launches.empty()) {
      EXPECT_GE(run.launches.front() - run.start, 400ms + kFramePeriod);
    }
    EXPECT_EQ(RecordedTime(), c.recorded);
  }
}

// A screen of two monitors side by side, streamed with a lag: the start
// mark shows on the first (x < 1000) from `firstShows` on the run's clock,
// on the second from `secondShows`; before that both show black, as the
// frame was. The mouse pointer rests on the frame line; it is drawn into
// the copies that do not ask it left out.
class MarkedLater : public ScreenSource {
 public:
  static constexpr uint32_t kMark = 0x010101;
  static constexpr TRect kPointer{980, 0, 1012, 32};
  MarkedLater(FakeClockRun& run, std::chrono::milliseconds firstShows,
              std::chrono::milliseconds secondShows)
      : run_(run), firstShows_(firstShows), secondShows_(secondShows) {}
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    CopyWithoutPointer(area, out);
    for (int32_t y = 0; y < area.Height(); ++y) {
      for (int32_t x = 0; x < area.Width(); ++x) {
        const int32_t sx = area.Left + x, sy = area.Top + y;
        if (sx >= kPointer.Left && sx < kPointer.Right && sy >= kPointer.Top &&
            sy < kPointer.Bottom) {
          out.SetPixel(x, y, 0xFFFFFF);
        }
      }
    }
    return CopyResult::Ok();
  }
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height());
    const auto since = run_.now - run_.start;
    for (int32_t x = 0; x < area.Width(); ++x) {
      const bool shown = since >= (area.Left + x < 1000 ? firstShows_ : secondShows_);
      for (int32_t y = 0; y < area.Height(); ++y) out.SetPixel(x, y, shown ? kMark : 0);
    }
    return CopyResult::Ok();
  }
  void CatchUp(std::chrono::milliseconds) override { ADD_FAILURE() << "the mark is the judge"; }

 private:
  FakeClockRun& run_;
  std::chrono::milliseconds firstShows_, secondShows_;
};

// With a start mark the first capture waits until every place of it shows
// on the screen, the monitor that lags most included, whatever the pointer
// resting on it; a mark that never shows holds the start back kMarkWait at
// most, and the recording's problems say so; a stop meanwhile ends it with
// nothing recorded, and is no problem. The wait is not recorded time.
TEST(RecordingLoop, TheFirstCaptureWaitsForTheStartMark) {
  struct Case {
    const char* what;
    std::chrono::milliseconds firstShows, secondShows, stopAt;
    std::chrono::milliseconds started;  // when the recorded time began
    size_t launches;
    const char* lateStart;  // "": none
  } const cases[] = {
      {"shown at once", 0ms, 0ms, 1000ms, 0ms, 30, ""},
      {"the second monitor lags", 100ms, 1300ms, 2300ms, 1300ms, 30, ""},
      {"never shown", 1h, 1h, kMarkWait + 1000ms, kMarkWait, 30,
       "it showed other colours from (0, 10) to (1599, 10), as when a window lies over it"},
      {"stopped while waiting", 1h, 1h, 700ms, 700ms, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClockRun run;
    MarkedLater screen(run, c.firstShows, c.secondShows);
    run.screen = &screen;
    run.stopAt = c.stopAt;
    StartMark mark;
    mark.rgb = MarkedLater::kMark;
    mark.places = {{0, 10, 1600, 11}, {990, 10, 991, 300}, {1400, 10, 1401, 300}};
    run.startMark = mark;
    run.Run();
    EXPECT_EQ(run.launches.size(), c.launches);
    if (!run.launches.empty()) {
      EXPECT_GE(run.launches.front() - run.start, c.started + kFramePeriod);
      EXPECT_LT(run.launches.front() - run.start, c.started + kFramePeriod + 20ms);
    }
    EXPECT_NEAR(static_cast<double>(RecordedTime().count()),
                static_cast<double>((c.stopAt - c.started).count()), 10.0);
    EXPECT_EQ(run.problems.Read().lateStart, c.lateStart);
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

// A tick whose number the movie does not take yet (it is as far behind as
// it may fall) launches nothing and takes no number: it is counted as
// skipped, with its own cause, and the captures go on as soon as the movie
// lets them.
TEST(RecordingLoop, TicksTheMovieCannotTakeYetAreSkippedWithoutANumber) {
  FakeClockRun run;
  auto frames = std::make_shared<FrameQueue>(4);
  run.session = std::make_shared<RecordingSession>(frames);
  frames->AllowUpTo(3);
  run.stopAt = 1000ms;  // 30 ticks
  run.onTurn = [&frames](FakeClockRun& r) {
    if (r.Elapsed() >= 500ms) frames->AllowUpTo(5);  // the movie caught up two frames
  };
  run.Run();

  EXPECT_EQ(run.launches.size(), 5u);
  EXPECT_EQ(TotalFrames.load(), 5);
  const CaptureProblems::Report report = run.problems.Read();
  EXPECT_EQ(report.skipped, 25);
  ASSERT_EQ(report.skippedFor.size(), 1u);
  EXPECT_EQ(report.skippedFor[0].reason, kMovieBehind);
  EXPECT_EQ(report.skippedFor[0].count, 25);
  EXPECT_GE(run.launches[3] - run.start, 500ms);
}

// A launch that throws leaves no number without an end and no recording
// without its loop: the number it took ends as failed, with the reason, and
// the recording stops by itself, as for a full disk. A throw anywhere else
// in the loop (here the clock's) stops the recording too, with its reason.
TEST(RecordingLoop, AThrowEndsTheRecordingAndEveryNumberTaken) {
  struct Case {
    const char* what;
    bool atLaunch;  // else at the clock reading after the third launch
    std::function<void()> fail;
    int32_t failed;
    std::string reason;
  };
  const std::error_code noThread = std::make_error_code(std::errc::resource_unavailable_try_again);
  const std::string noThreadText = std::system_error(noThread, "thread").what();
  const auto throwNoThread = [noThread] { throw std::system_error(noThread, "thread"); };
  const Case cases[] = {
      {"no thread to launch on", true, throwNoThread, 1,
       "a capture could not be started: " + noThreadText},
      {"no memory to launch with", true, [] { throw std::bad_alloc(); }, 1,
       "a capture could not be started: not enough memory"},
      {"a clock that fails", false, throwNoThread, 0, "the recording failed: " + noThreadText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClockRun run;
    auto frames = std::make_shared<FrameQueue>(4);
    run.session = std::make_shared<RecordingSession>(frames);
    run.launching = [&c](size_t launch) {
      if (c.atLaunch && launch == 3) c.fail();
    };
    run.onTurn = [&c](FakeClockRun& r) {
      if (!c.atLaunch && r.launches.size() == 3) c.fail();
    };
    run.Run();

    EXPECT_FALSE(Recording.load());
    EXPECT_EQ(run.launches.size(), 3u);
    EXPECT_EQ(TotalFrames.load(), 3);
    frames->End(TotalFrames.load());
    if (c.failed > 0) {
      EXPECT_EQ(frames->Take(3, 0ms).kind, FrameQueue::Frame::Kind::Missing);
    }
    const CaptureProblems::Report report = run.problems.Read();
    EXPECT_EQ(report.failed, c.failed);
    if (c.failed > 0) {
      EXPECT_EQ(report.failedReason, c.reason);
    }
    EXPECT_EQ(report.stopReason, c.reason);
  }
}

// A screen whose catching up outlasts the stop's wait: meanwhile the stop
// ends the session and the next recording starts, with a start time of its
// own.
class ScreenHeldPastTheStop : public ScreenSource {
 public:
  explicit ScreenHeldPastTheStop(RecordingSession& session) : session_(session) {}
  CopyResult Copy(const TRect&, Bitmap&) override { return CopyResult::Ok(); }
  void CatchUp(std::chrono::milliseconds) override {
    session_.StopRecording();
    StartTime = kNextStart;
  }
  static constexpr TDateTime kNextStart = 47000.25;

 private:
  RecordingSession& session_;
};

// A loop whose session was ended ("Parar" gave up waiting for it, a minute
// on) while Recording is up again for the next recording ends there: it
// launches no capture under the next recording, and touches none of its
// shared values.
TEST(RecordingLoop, ALoopEndsWithItsOwnSession) {
  enum class Ended { BeforeItRan, WhileTheScreenCatchesUp, AfterFiveLaunches };
  struct Case {
    const char* what;
    Ended ended;
    size_t launches;
    int32_t totalFrames;  // 77: the next recording's, untouched
  };
  const Case cases[] = {
      {"before it ran", Ended::BeforeItRan, 0, 77},
      {"while the screen catches up", Ended::WhileTheScreenCatchesUp, 0, 0},
      {"while it launches", Ended::AfterFiveLaunches, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClockRun run;
    run.stopAt = 10s;
    run.session = std::make_shared<RecordingSession>();
    ScreenHeldPastTheStop screen(*run.session);
    if (c.ended == Ended::BeforeItRan) run.session->StopRecording();
    if (c.ended == Ended::WhileTheScreenCatchesUp) run.screen = &screen;
    run.onTurn = [&c](FakeClockRun& r) {
      if (c.ended == Ended::AfterFiveLaunches && r.launches.size() == 5) r.session->StopRecording();
    };
    StartTime = ScreenHeldPastTheStop::kNextStart;
    run.Run();

    EXPECT_EQ(run.launches.size(), c.launches);
    EXPECT_EQ(TotalFrames.load(), c.totalFrames);
    if (c.ended != Ended::AfterFiveLaunches) {
      EXPECT_EQ(StartTime.load(), ScreenHeldPastTheStop::kNextStart);
    }
    EXPECT_TRUE(Recording.load());  // the next recording's
    EXPECT_FALSE(run.problems.StopRequested());
    Recording = false;
  }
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
// The default sleep is a real one, and the loop sleeps between launches
// rather than spinning: in a second it reads the clock about twice a frame,
// not thousands of times. Once the flag is lowered it reads the clock at
// most twice more (the check it was making, and a launch's stamp) and
// launches at most once. Counted, not timed, so a loaded machine cannot
// fail it.
TEST(RecordingLoop, SleepsOnTheRealClockAndStopsPromptly) {
  LoopSetup setup;
  setup.folder = "/nonexistent";
  std::atomic<bool> lowered{false};
  std::atomic<int> launchesAfterStop{0}, readingsAfterStop{0}, readings{0};
  setup.launch = [&](std::function<void()>) {
    if (lowered) ++launchesAfterStop;
  };
  // The real clock, counted; its first reading, the loop's start, lets the
  // second below begin, however long the thread took to start.
  std::promise<void> started;
  std::future<void> loopStarted = started.get_future();
  setup.now = [&] {
    const MonotonicClock::time_point now = MonotonicClock::now();
    if (lowered) ++readingsAfterStop;
    if (readings++ == 0) started.set_value();
    return now;
  };
  Recording = true;
  std::thread loop([&] { RecordingLoop(setup); });
  loopStarted.wait();
  std::this_thread::sleep_for(1s);
  StopRecording(MonotonicClock::now());
  lowered = true;
  loop.join();
  EXPECT_LE(launchesAfterStop, 1);
  EXPECT_LE(readingsAfterStop, 2);
  EXPECT_LT(readings, 1000) << "the loop read the clock " << readings << " times in 1 s";
  EXPECT_GE(RecordedTime(), 1s);
}

}  // namespace
}  // namespace tlvr
