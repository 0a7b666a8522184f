#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/os/thread_pool.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"
#include "support/failing_thread_start.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;

class PlainScreen : public ScreenSource {
 public:
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    return CopyResult::Ok();
  }
};

// Holds every thread of `pool` with a task that waits until this ends, so
// that the next task needs a new thread.
class EveryThreadBusy {
 public:
  explicit EveryThreadBusy(ThreadPool& pool) : pool_(pool) {
    std::shared_future<void> released = release_.get_future().share();
    for (int held = 0; held == 0 || pool.ThreadCount() > static_cast<size_t>(held); ++held) {
      pool.Run([this, released] {
        ++started_;
        released.wait();
      });
      while (started_.load() <= held) std::this_thread::sleep_for(1ms);
    }
  }
  ~EveryThreadBusy() {
    release_.set_value();
    pool_.Drain();
  }

 private:
  ThreadPool& pool_;
  std::promise<void> release_;
  std::atomic<int> started_{0};
};

// No thread for the recording loop: the recording does not start, says why,
// and leaves nothing for "Parar" to wait for.
TEST(Recorder, ARecordingWhoseLoopCannotStartDoesNotStart) {
  SetScreenOpener(
      [](std::string*, const std::atomic<bool>*, bool) { return std::make_unique<PlainScreen>(); });
  const WindowGeometry window{0, 0, 16 + 86 + 6, 12 + 6, 86, 0, 0, 0};
  Recording = false;
  std::string error;
  bool started = false;
  {
    EveryThreadBusy busy(DefaultThreadPool());
    testing::FailingThreadStarts failing(0);
    started = StartRecording(window, &error);
    EXPECT_EQ(failing.Failed(), 1);
  }
  SetScreenOpener({});
  EXPECT_FALSE(started);
  EXPECT_EQ(error, "the recording could not be started: " +
                       std::make_error_code(std::errc::resource_unavailable_try_again).message());
  EXPECT_FALSE(Recording.load());
  EXPECT_FALSE(RecordingLoopRunning());
  EXPECT_EQ(EndCaptures(0ms), 0u);
}

}  // namespace
}  // namespace tlvr
