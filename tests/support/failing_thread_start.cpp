#include "support/failing_thread_start.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

using StartRoutine = void* (*)(void*);
using Create = int (*)(pthread_t*, const pthread_attr_t*, StartRoutine, void*);

// Set while a FailingThreadStarts lives; `owner` is the thread that made it,
// the only one whose starts it counts.
std::atomic<bool> armed{false};
std::atomic<pthread_t> owner{};
std::atomic<int> passLeft{0};
std::atomic<int> failLeft{0};
std::atomic<int> failed{0};

}  // namespace

// A sanitizer's runtime puts its own pthread_create in front of the C
// library's, which it needs to see every thread start; ours replaces it, so
// it hands on to it when it is there.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, StartRoutine, void*)
    __attribute__((weak));

namespace {

Create RealCreate() {
  if (__interceptor_pthread_create != nullptr) return __interceptor_pthread_create;
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

// True when this start is to fail.
bool FailsNow() {
  if (!armed.load() || !pthread_equal(owner.load(), pthread_self())) return false;
  if (passLeft.load() > 0) {
    passLeft.fetch_sub(1);
    return false;
  }
  if (failLeft.load() <= 0) return false;
  failLeft.fetch_sub(1);
  failed.fetch_add(1);
  return true;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              StartRoutine routine, void* argument) {
  if (FailsNow()) return EAGAIN;
  const Create real = RealCreate();
  return real != nullptr ? real(thread, attributes, routine, argument) : ENOSYS;
}

namespace tlvr::testing {

FailingThreadStarts::FailingThreadStarts(int pass, int fail) {
  passLeft.store(pass);
  failLeft.store(fail);
  failed.store(0);
  owner.store(pthread_self());
  armed.store(true);
}

FailingThreadStarts::~FailingThreadStarts() {
  armed.store(false);
}

int FailingThreadStarts::Failed() const {
  return failed.load();
}

}  // namespace tlvr::testing
