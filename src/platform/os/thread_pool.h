#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tlvr {

// A pool of worker threads that grows when every thread is busy, up to
// `maxThreads`, and lets a thread go after it has idled for `idleTimeout`.
// A task is never queued behind a busy thread while the pool may still grow,
// so a slow task does not delay a later one.
//
// Run(), InFlight() and WaitIdle() are safe from any thread, including from
// tasks. An exception thrown by a task ends that task and nothing else, and
// nobody hears of it: a task reports its own failures, catching at its edge.
// The destructor waits for every launched task to finish.
class ThreadPool {
 public:
  explicit ThreadPool(size_t maxThreads = 64,
                      std::chrono::milliseconds idleTimeout = std::chrono::seconds(5));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Launches `task` and returns at once. Throws only when the task will not
  // run: std::system_error when it needs a new thread (none is free, and
  // the pool is below its bound) and none can be started, rather than wait
  // for a busy one; std::bad_alloc when there is no memory to queue it.
  void Run(std::function<void()> task);

  // Tasks launched and not yet finished (queued or running).
  size_t InFlight() const;

  // Waits until no task is in flight, or `timeout` passed. True when idle.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Waits until no task is in flight.
  void Drain();

  // Worker threads alive now.
  size_t ThreadCount() const;

 private:
  void WorkerMain();
  void StartWorkerLocked();
  void JoinExitedLocked(std::unique_lock<std::mutex>& lock);

  const size_t maxThreads_;
  const std::chrono::milliseconds idleTimeout_;
  // mutex_ guards every field below.
  mutable std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable idle_;
  std::condition_variable threadExited_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;  // running workers
  std::vector<std::thread> exited_;   // workers that ended and wait to be joined
  size_t threads_ = 0;
  size_t idleThreads_ = 0;
  size_t inFlight_ = 0;
  bool stopping_ = false;
};

// The process-wide pool that recording tasks run on. It is destroyed at
// process exit and then waits for every task: stop recording before that.
ThreadPool& DefaultThreadPool();

}  // namespace tlvr
