#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>

#include "platform/os/thread_pool.h"
#include "support/failing_thread_start.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;

// A task that needs a thread of its own when none can be started is given
// back to the caller, busy threads or not: queued behind a busy one it would
// wait for as long as that runs (the recording loop's runs a whole
// recording), while its caller believed it launched. Once threads start
// again, the pool grows as before.
TEST(ThreadPool, ATaskThatFindsNoThreadIsGivenBack) {
  struct Case {
    const char* what;
    int busy;  // threads running a task that waits
  };
  const Case cases[] = {{"no thread yet", 0}, {"every thread busy", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadPool pool(8);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < c.busy; ++i) pool.Run([released] { released.wait(); });
    {
      testing::FailingThreadStarts failing(0);
      EXPECT_THROW(pool.Run([] {}), std::system_error);
      EXPECT_EQ(failing.Failed(), 1);
    }
    EXPECT_EQ(pool.InFlight(), static_cast<size_t>(c.busy));
    std::promise<void> laterRan;
    pool.Run([&laterRan] { laterRan.set_value(); });
    // A watchdog, not a measure: it runs while the others still wait.
    EXPECT_EQ(laterRan.get_future().wait_for(10s), std::future_status::ready);
    release.set_value();
    pool.Drain();
  }
}

}  // namespace
}  // namespace tlvr
