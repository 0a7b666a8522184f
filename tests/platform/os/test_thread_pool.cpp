#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

#include "platform/os/thread_pool.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPool, ASlowTaskDoesNotDelayALaterOne) {
  ThreadPool pool(8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> laterRan;
  pool.Run([released] { released.wait(); });
  pool.Run([&laterRan] { laterRan.set_value(); });
  // Generous: the later task must run while the first is still blocked.
  EXPECT_EQ(laterRan.get_future().wait_for(10s), std::future_status::ready);
  // The later task is counted done a moment after it ran.
  for (int i = 0; i < 1000 && pool.InFlight() != 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.InFlight(), 1u);
  release.set_value();
  pool.Drain();
  EXPECT_EQ(pool.InFlight(), 0u);
}

TEST(ThreadPool, GrowsUpToItsBoundAndQueuesBeyond) {
  ThreadPool pool(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i)
    pool.Run([released, &done] {
      released.wait();
      ++done;
    });
  EXPECT_EQ(pool.ThreadCount(), 3u);
  EXPECT_EQ(pool.InFlight(), 6u);
  release.set_value();
  EXPECT_TRUE(pool.WaitIdle(10s));
  EXPECT_EQ(done.load(), 6);
}

TEST(ThreadPool, AThrowingTaskEndsQuietly) {
  ThreadPool pool(2);
  pool.Run([] { throw std::runtime_error("task failed"); });
  std::atomic<bool> ran{false};
  pool.Run([&ran] { ran = true; });
  pool.Drain();
  EXPECT_TRUE(ran);
  EXPECT_EQ(pool.InFlight(), 0u);
}

TEST(ThreadPool, IdleThreadsGoAndNewOnesComeBack) {
  ThreadPool pool(4, 20ms);
  pool.Run([] {});
  pool.Drain();
  for (int i = 0; i < 500 && pool.ThreadCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  std::promise<void> ran;
  pool.Run([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ThreadPool, DestructionWaitsForEveryLaunchedTask) {
  std::atomic<int> done{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 20; ++i)
      pool.Run([&done] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
  }
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace tlvr
