#pragma once

namespace tlvr::testing {

// Thread starts that fail as on a system out of threads (pthread_create
// returns EAGAIN, std::thread throws std::system_error). Of the threads
// started from the thread that made this object, from now on, the first
// `pass` start and the next `fail` do not; every thread started elsewhere
// starts. Starts go through again once it is destroyed. One at a time.
//
// Linux only: the test program's own pthread_create stands in for the C
// library's, handing every start it lets through to the real one (the
// sanitizer's, in a sanitizer build, which hands it on to the C library).
class FailingThreadStarts {
 public:
  explicit FailingThreadStarts(int pass, int fail = 1);
  ~FailingThreadStarts();
  FailingThreadStarts(const FailingThreadStarts&) = delete;
  FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

  // How many starts it failed so far.
  int Failed() const;
};

}  // namespace tlvr::testing
