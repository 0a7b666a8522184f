#include "platform/os/thread_pool.h"

#include <algorithm>
#include <utility>

namespace tlvr {

ThreadPool::ThreadPool(size_t maxThreads, std::chrono::milliseconds idleTimeout)
    : maxThreads_(std::max<size_t>(1, maxThreads)), idleTimeout_(idleTimeout) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  workAvailable_.notify_all();
  // Workers run what is still queued before they leave.
  threadExited_.wait(lock, [this] { return threads_ == 0; });
  JoinExitedLocked(lock);
}

void ThreadPool::Run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  JoinExitedLocked(lock);
  // Counted once queued: a task that could not be queued (no memory) is
  // the caller's failure, and must not keep the pool from ever being idle.
  queue_.push_back(std::move(task));
  ++inFlight_;
  if (queue_.size() <= idleThreads_) {
    workAvailable_.notify_one();
  } else if (threads_ < maxThreads_) {
    StartWorkerLocked();
  }
  // Otherwise every thread is busy and the pool is at its bound: the task
  // waits in the queue for the first thread that frees up.
}

void ThreadPool::StartWorkerLocked() {
  ++threads_;
  try {
    workers_.emplace_back([this] { WorkerMain(); });
  } catch (...) {
    --threads_;
    // No thread for the task (the system has no more): it is given back to
    // the caller as a failure. Queued, it would wait for a busy thread for
    // as long as that one runs, a whole recording for the recording loop's,
    // while the caller believed it launched.
    queue_.pop_back();
    --inFlight_;
    throw;
  }
}

void ThreadPool::JoinExitedLocked(std::unique_lock<std::mutex>& lock) {
  if (exited_.empty()) return;
  std::vector<std::thread> finished = std::move(exited_);
  exited_.clear();
  lock.unlock();
  for (std::thread& thread : finished) thread.join();
  lock.lock();
}

void ThreadPool::WorkerMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idleThreads_;
      const bool woken = workAvailable_.wait_for(lock, idleTimeout_,
                                                 [this] { return !queue_.empty() || stopping_; });
      --idleThreads_;
      if (!woken) break;  // idled too long: let the thread go
    }
    if (queue_.empty()) break;  // stopping and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks end with a result of their own: they catch at their edge and
      // report where their callers look (a capture ends its frame number as
      // failed, with the reason). What still gets here (a report that ran
      // out of memory itself) ends the task and nothing else: a pool thread
      // must not take the program down, and whoever waits for such a task
      // bounds the wait.
    }
    task = nullptr;  // destroy what the task captured before counting it done
    lock.lock();
    if (--inFlight_ == 0) idle_.notify_all();
  }
  // Hand this thread's own handle over to be joined by someone else.
  const auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  exited_.push_back(std::move(*self));
  workers_.erase(self);
  --threads_;
  threadExited_.notify_all();
}

size_t ThreadPool::InFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

bool ThreadPool::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return inFlight_ == 0; });
}

void ThreadPool::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return inFlight_ == 0; });
}

size_t ThreadPool::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

ThreadPool& DefaultThreadPool() {
  static ThreadPool pool;
  return pool;
}

}  // namespace tlvr
