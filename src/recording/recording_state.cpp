#include "recording/recording_state.h"

#include <new>

namespace tlvr {

std::atomic<bool> Recording{false};
std::atomic<int32_t> TotalFrames{0};
std::atomic<TDateTime> StartTime{0.0};

namespace {

using Ticks = MonotonicClock::duration;

// Monotonic ticks since the clock's epoch; 0 means "not stamped".
std::atomic<Ticks::rep> startTicks{0};
std::atomic<Ticks::rep> stopTicks{0};

Ticks::rep TicksOf(MonotonicClock::time_point at) {
  return at.time_since_epoch().count();
}

}  // namespace

void NoteRecordingStarted(MonotonicClock::time_point at) {
  stopTicks.store(0);
  startTicks.store(TicksOf(at));
}

void MoveRecordingStart(MonotonicClock::time_point at) {
  startTicks.store(TicksOf(at));
}

bool StopRecording(MonotonicClock::time_point at) {
  if (!Recording.exchange(false)) return false;
  stopTicks.store(TicksOf(at));
  return true;
}

std::chrono::milliseconds RecordedTime() {
  const Ticks::rep start = startTicks.load();
  const Ticks::rep stop = stopTicks.load();
  if (start == 0 || stop <= start) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Ticks(stop - start));
}

MonotonicClock::time_point RecordingStartedAt() {
  return MonotonicClock::time_point(Ticks(startTicks.load()));
}

void CaptureProblems::Reset() {
  std::lock_guard lock(mutex_);
  report_ = Report{};
  stopRequested_.store(false);
}

void CaptureProblems::NoteUncopied(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (report_.uncopied++ == 0) report_.uncopiedReason = reason;
}

void CaptureProblems::NoteUnsaved(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (report_.unsaved++ == 0) report_.unsavedReason = reason;
}

void CaptureProblems::NoteSkipped(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (report_.skipped++ == 0) report_.skippedReason = reason;
  for (Report::Skips& skips : report_.skippedFor) {
    if (skips.reason != reason) continue;
    ++skips.count;
    return;
  }
  report_.skippedFor.push_back({reason, 1});
}

void CaptureProblems::NoteCalledOff() {
  std::lock_guard lock(mutex_);
  ++report_.calledOff;
}

void CaptureProblems::NoteFailed(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (report_.failed++ == 0) report_.failedReason = reason;
}

void CaptureProblems::NoteLateStart(const std::string& reason) {
  std::lock_guard lock(mutex_);
  report_.lateStart = reason;
}

void CaptureProblems::RequestStop(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (report_.stopReason.empty()) report_.stopReason = reason;
  stopRequested_.store(true);
}

CaptureProblems::Report CaptureProblems::Read() const {
  std::lock_guard lock(mutex_);
  return report_;
}

std::string FailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace tlvr
