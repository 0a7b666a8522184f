#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/frame_queue.h"
#include "recording/recording_loop.h"
#include "recording/recording_session.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TimePoint = MonotonicClock::time_point;

// Paints every copy in one colour and counts the copies; with `hold` set,
// each copy waits until the test lets it go, as a slow compositor would.
class CountingScreen : public ScreenSource {
 public:
  explicit CountingScreen(uint32_t colour, bool hold = false) : colour_(colour), hold_(hold) {}

  CopyResult Copy(const TRect& area, Bitmap& out) override {
    std::unique_lock lock(mutex_);
    ++copies_;
    ++copying_;
    mostAtOnce_ = std::max(mostAtOnce_, copying_);
    released_.wait(lock, [this] { return !hold_; });
    --copying_;
    lock.unlock();
    out.Resize(area.Width(), area.Height(), 32);
    for (int32_t y = 0; y < out.Height(); ++y)
      for (int32_t x = 0; x < out.Width(); ++x) out.SetPixel(x, y, colour_);
    return CopyResult::Ok();
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  int Copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
  }
  int MostAtOnce() const {
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
  }

 private:
  const uint32_t colour_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_;
  int copies_ = 0;
  int copying_ = 0;
  int mostAtOnce_ = 0;
};

// Waits for `done`, failing the test rather than hanging when it never
// comes.
void WaitFor(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "gave up waiting";
    std::this_thread::sleep_for(2ms);
  }
}

// A screen that cannot keep up, on the real clock and the real pool: the
// loop never has more than the bound in flight, and every tick past it is
// counted as skipped with the step that is behind.
TEST(CapturePipeline, ASlowScreenHoldsNoMoreThanTheBoundAndSkipsAreCounted) {
  testing::TempDir dir;
  CountingScreen screen(0x123456, true);
  CaptureProblems problems;
  auto frames = std::make_shared<FrameQueue>(kMaxCapturesInFlight + 2);
  auto session = std::make_shared<RecordingSession>(frames);
  LoopSetup setup;
  setup.window = {0, 0, 40 + 86 + 6, 30 + 6, 86, 0, 0, 0};
  setup.folder = dir.File("temp");
  setup.screen = &screen;
  setup.problems = &problems;
  setup.session = session;
  Recording = true;
  std::thread loop([&] { RecordingLoop(setup); });
  WaitFor([&] { return problems.Read().skipped >= 10; });
  StopRecording();
  loop.join();
  screen.Release();
  WaitFor([&] { return session->CapturesInFlight() == 0; });

  EXPECT_EQ(screen.MostAtOnce(), kMaxCapturesInFlight);
  EXPECT_EQ(TotalFrames.load(), kMaxCapturesInFlight);  // skipped ticks take no number
  const CaptureProblems::Report report = problems.Read();
  EXPECT_EQ(report.skippedReason, kCopyingBehind);
  // The copies under way when the stop came finish their frames.
  frames->End(TotalFrames.load());
  for (int32_t n = 1; n <= kMaxCapturesInFlight; ++n) {
    EXPECT_EQ(frames->Take(n, 0ms).kind, FrameQueue::Frame::Kind::Saved) << n;
    EXPECT_TRUE(FileExists(FrameFileName(setup.folder, n))) << n;
  }
}

// Runs a recording loop on a fake clock: it stops at `stopAt`; each launch
// goes to `launch`, and `onLaunch` runs after the n-th launch.
struct FakeClockRecording {
  FakeClockRecording(const WindowGeometry& window, const std::string& folder, ScreenSource& screen,
                     CaptureProblems& problems, std::shared_ptr<FrameQueue> frames) {
    setup.window = window;
    setup.folder = folder;
    setup.screen = &screen;
    setup.problems = &problems;
    setup.session = std::make_shared<RecordingSession>(std::move(frames));
  }

  TimePoint now = TimePoint(2000h);
  TimePoint stopAt = now + 1h;
  LoopSetup setup;
  std::function<void(std::function<void()>)> launch;
  std::function<void(int)> onLaunch;
  int launches = 0;

  void Run() {
    setup.launch = [this](std::function<void()> task) {
      launch(std::move(task));
      if (onLaunch) onLaunch(++launches);
    };
    setup.now = [this] { return now; };
    setup.sleepUntil = [this](TimePoint at) {
      now = at;
      if (now >= stopAt) StopRecording(now);
    };
    Recording = true;
    RecordingLoop(setup);
  }
};

// A capture launched before the stop and run after it still takes its
// frame, which the recording counted. Those that run only during the next
// recording copy nothing: they take none of its numbers, write none of its
// files and reach none of its frames.
TEST(CapturePipeline, CapturesThatRunAfterTheirRecordingTakeTheirFrameButStayOutOfTheNext) {
  testing::TempDir dir;
  const std::string folder = dir.File("temp");
  const WindowGeometry window{0, 0, 20 + 86 + 6, 10 + 6, 86, 0, 0, 0};
  CountingScreen firstScreen(0xff0000), secondScreen(0x0000ff);
  CaptureProblems firstProblems, secondProblems;

  auto firstFrames = std::make_shared<FrameQueue>(6);
  FakeClockRecording first(window, folder, firstScreen, firstProblems, firstFrames);
  first.stopAt = first.now + 100ms;
  std::vector<std::function<void()>> draining;  // held: a pool that is behind
  first.launch = [&](std::function<void()> task) { draining.push_back(std::move(task)); };
  first.Run();
  ASSERT_EQ(draining.size(), 3u);
  EXPECT_EQ(first.setup.session->CapturesInFlight(), 3);
  draining.front()();  // after "Parar", before the next recording
  draining.erase(draining.begin());
  EXPECT_EQ(firstScreen.Copies(), 1);
  Bitmap last;
  ASSERT_TRUE(LoadBmp(FrameFileName(folder, 1), last));
  EXPECT_EQ(last.Pixel(0, 0), 0xff0000u);
  ASSERT_TRUE(DeleteFile(FrameFileName(folder, 1)));  // the build took it

  auto secondFrames = std::make_shared<FrameQueue>(6);
  FakeClockRecording second(window, folder, secondScreen, secondProblems, secondFrames);
  second.stopAt = second.now + 100ms;
  second.launch = [](std::function<void()> task) { task(); };
  second.onLaunch = [&](int n) {
    if (n != 2) return;
    for (auto& task : draining) task();  // the first recording's captures drain now
    draining.clear();
  };
  second.Run();

  EXPECT_EQ(firstScreen.Copies(), 1);
  EXPECT_EQ(firstProblems.Read().calledOff, 2);
  EXPECT_EQ(secondScreen.Copies(), 3);
  EXPECT_EQ(TotalFrames.load(), 3);
  firstFrames->End(3);
  secondFrames->End(3);
  EXPECT_EQ(firstFrames->Take(1, 0ms).kind, FrameQueue::Frame::Kind::Saved);
  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    if (n > 1) {
      EXPECT_EQ(firstFrames->Take(n, 0ms).kind, FrameQueue::Frame::Kind::Missing);
    }
    FrameQueue::Frame frame = secondFrames->Take(n, 0ms);
    ASSERT_EQ(frame.kind, FrameQueue::Frame::Kind::Saved);
    Bitmap saved;
    ASSERT_TRUE(LoadBmp(FrameFileName(folder, n), saved));
    EXPECT_EQ(saved.Pixel(0, 0), 0x0000ffu);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(PathOf(folder)), fs::directory_iterator()), 3);
}

// Throws what it is given from every copy, as a copy does that finds no
// memory for a frame-sized picture or a lock the system refuses.
class ThrowingScreen : public ScreenSource {
 public:
  explicit ThrowingScreen(std::function<void()> fail) : fail_(std::move(fail)) {}
  CopyResult Copy(const TRect&, Bitmap&) override {
    fail_();
    return CopyResult::Ok();
  }

 private:
  std::function<void()> fail_;
};

// A capture that throws on the pool still ends its number, without a file,
// gives its picture back, and leaves the reason for the summary: the movie
// waits for every number, and the pool tells nobody.
TEST(CapturePipeline, ACaptureThatThrowsEndsItsNumberWithTheReason) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string reason;
  };
  const std::error_code deadlock = std::make_error_code(std::errc::resource_deadlock_would_occur);
  const Case cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "not enough memory"},
      {"a lock refused", [deadlock] { throw std::system_error(deadlock, "lock"); },
       std::system_error(deadlock, "lock").what()},
      {"anything else", [] { throw 42; }, "an unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    ThrowingScreen screen(c.fail);
    CaptureProblems problems;
    auto frames = std::make_shared<FrameQueue>(2);
    auto session = std::make_shared<RecordingSession>(frames);
    const CaptureSetup setup{{0, 0, 8, 8}, dir.File("temp"), &screen, &problems, session};
    Recording = true;
    ThreadPool pool(2);
    pool.Run([&setup] { CaptureFrame(setup, 1); });
    pool.Drain();
    Recording = false;

    EXPECT_EQ(frames->Take(1, 0ms).kind, FrameQueue::Frame::Kind::Missing);
    EXPECT_EQ(frames->PicturesOut(), 0u);
    EXPECT_FALSE(FileExists(FrameFileName(setup.folder, 1)));
    const CaptureProblems::Report report = problems.Read();
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.failedReason, c.reason);
  }
}

// Once let go, its copies find the screen gone; until then each waits,
// saying that it has begun.
class LostWhileCopying : public ScreenSource {
 public:
  static constexpr const char* kGone = "the compositor closed the connection";
  CopyResult Copy(const TRect&, Bitmap&) override {
    std::unique_lock lock(mutex_);
    ++copying_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return CopyResult::Lost(kGone);
  }
  void WaitUntilCopying() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return copying_ > 0; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int copying_ = 0;
  bool released_ = false;
};

// Captures that outlive their recording (the stop gave up waiting for
// them) note what became of them in their own recording's problems, never
// in the next one's: one called off because the next recording runs, or
// one that finds its screen gone half way through its copy, whose request
// to stop would otherwise stop the next recording.
TEST(CapturePipeline, ALateCaptureOfARecordingLeavesTheNextOneAlone) {
  struct Case {
    const char* what;
    bool copyingWhenTheNextStarts;
    int32_t calledOff;
    std::string stopReason;
  };
  const Case cases[] = {
      {"runs during the next", false, 1, ""},
      {"copies across the start of the next", true, 0, LostWhileCopying::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string folder = dir.File("temp");
    const WindowGeometry window{0, 0, 20 + 86 + 6, 10 + 6, 86, 0, 0, 0};
    LostWhileCopying firstScreen;
    CountingScreen secondScreen(0x0000ff);
    CaptureProblems unused;

    FakeClockRecording first(window, folder, firstScreen, unused, nullptr);
    first.setup.problems = nullptr;  // the recording's own, as the program records
    first.stopAt = first.now + 50ms;
    std::function<void()> late;  // the one capture, held: a pool that is behind
    first.launch = [&](std::function<void()> task) { late = std::move(task); };
    first.Run();
    ASSERT_EQ(TotalFrames.load(), 1);
    std::thread copying;
    if (c.copyingWhenTheNextStarts) {
      copying = std::thread(late);
      firstScreen.WaitUntilCopying();
    }

    FakeClockRecording second(window, folder, secondScreen, unused, nullptr);
    second.setup.problems = nullptr;
    second.stopAt = second.now + 100ms;
    second.launch = [](std::function<void()> task) { task(); };
    second.onLaunch = [&](int n) {
      if (n != 1) return;
      firstScreen.Release();
      if (copying.joinable()) {
        copying.join();
      } else {
        late();
      }
    };
    second.Run();

    EXPECT_EQ(second.launches, 3);  // not stopped by the first recording's capture
    const CaptureProblems::Report secondReport = second.setup.session->Problems().Read();
    EXPECT_EQ(secondReport.calledOff, 0);
    EXPECT_EQ(secondReport.uncopied, 0);
    EXPECT_EQ(secondReport.stopReason, "");
    const CaptureProblems::Report firstReport = first.setup.session->Problems().Read();
    EXPECT_EQ(firstReport.calledOff, c.calledOff);
    EXPECT_EQ(firstReport.stopReason, c.stopReason);
    EXPECT_EQ(unused.Read().calledOff + unused.Read().uncopied, 0);
  }
}

// Once the folder gate is closed, a capture that copied before the stop
// saves nothing: the folder may belong to the next recording by then.
TEST(CapturePipeline, AClosedFolderTakesNoMoreFiles) {
  testing::TempDir dir;
  CountingScreen screen(0x00ff00);
  CaptureProblems problems;
  auto frames = std::make_shared<FrameQueue>(2);
  auto session = std::make_shared<RecordingSession>(frames);
  const CaptureSetup setup{{0, 0, 8, 8}, dir.File("temp"), &screen, &problems, session};
  Recording = true;
  CaptureFrame(setup, 1);
  EXPECT_TRUE(session->CloseFolder(1s));
  CaptureFrame(setup, 2);
  Recording = false;

  EXPECT_TRUE(FileExists(FrameFileName(setup.folder, 1)));
  EXPECT_FALSE(FileExists(FrameFileName(setup.folder, 2)));
  EXPECT_EQ(problems.Read().calledOff, 1);
  frames->End(2);
  EXPECT_EQ(frames->Take(1, 0ms).kind, FrameQueue::Frame::Kind::Saved);
  EXPECT_EQ(frames->Take(2, 0ms).kind, FrameQueue::Frame::Kind::Missing);
}

}  // namespace
}  // namespace tlvr
