#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/date_time.h"

namespace tlvr {

// The state of the one recording a process can have. Zero at start-up.
//
// Recording:   raised by the start operation, lowered by the stop (UI thread)
//              through StopRecording, or by the loop when it stops itself;
//              read by the recording loop on every turn.
// TotalFrames: frame numbers handed out so far, which is also the highest
//              number; reset by the loop when it starts, advanced by one
//              atomic increment per capture, read by the build at stop.
// StartTime:   stamped once by the loop when it starts; read by the build.
extern std::atomic<bool> Recording;
extern std::atomic<int32_t> TotalFrames;
extern std::atomic<TDateTime> StartTime;

// The monotonic clock the recording is timed with. A wall-clock change (set
// by hand, by NTP or at a daylight-saving switch) does not move it.
using MonotonicClock = std::chrono::steady_clock;

// How long the recording itself ran: from the loop's start to the moment
// Recording was lowered, on the monotonic clock. This, not the wall-clock
// seconds counted at the end, times the movie.
//
// Stamped by the loop when it starts (NoteRecordingStarted) and by whoever
// lowers Recording first (StopRecording); atomics, safe from any thread.
void NoteRecordingStarted(MonotonicClock::time_point at);
// Moves the start of the recording in progress to `at`, when its frames
// begin later than it did; a stop noted before then leaves no recorded time.
void MoveRecordingStart(MonotonicClock::time_point at);
// Lowers Recording and notes the moment, unless it was already down.
// True when this call lowered it.
bool StopRecording(MonotonicClock::time_point at = MonotonicClock::now());
// The recorded time, or zero when no recording has both started and stopped.
std::chrono::milliseconds RecordedTime();
// When the current (or last) recording started; the clock's epoch before the
// first. Tells one recording from the next.
MonotonicClock::time_point RecordingStartedAt();

// What went wrong with the frames of one recording: captures whose
// picture could not be copied from the screen or could not be saved, and
// frames skipped because the captures could not keep up, each counted, with
// the first reason of each kind kept, and a start that waited in vain for
// its start mark. Each recording has its own
// (RecordingSession::Problems). Reset by the loop when it starts; noted by
// capture tasks on any thread; read by the build.
class CaptureProblems {
 public:
  struct Report {
    int32_t uncopied = 0;
    std::string uncopiedReason;
    int32_t unsaved = 0;
    std::string unsavedReason;
    // Ticks that launched no capture: too many were in flight, or the
    // movie was as far behind as it may fall. In all, the first reason,
    // and each reason with its count, in the order they first came.
    int32_t skipped = 0;
    std::string skippedReason;
    struct Skips {
      std::string reason;
      int32_t count = 0;
    };
    std::vector<Skips> skippedFor;
    // Captures that found their recording stopped (or its folder closed)
    // and copied or saved nothing: no frame was lost, the recording had
    // ended.
    int32_t calledOff = 0;
    // Captures that ended on an error of their own (no memory for a
    // picture, a lock the system refused) or could not be launched.
    int32_t failed = 0;
    std::string failedReason;
    std::string stopReason;  // set when the recording stopped itself
    // Set when the first frame was taken without the start mark seen on
    // the screen, after the whole wait for it: what the copies showed.
    std::string lateStart;
  };

  void Reset();
  void NoteUncopied(const std::string& reason);
  void NoteUnsaved(const std::string& reason);
  void NoteSkipped(const std::string& reason);
  void NoteCalledOff();
  void NoteFailed(const std::string& reason);
  void NoteLateStart(const std::string& reason);
  // Frames cannot be kept any more (a save failed, the screen is gone): the
  // recording should stop by itself. `reason` says why.
  void RequestStop(const std::string& reason);
  bool StopRequested() const { return stopRequested_.load(); }
  Report Read() const;

 private:
  mutable std::mutex mutex_;
  Report report_;  // guarded by mutex_
  std::atomic<bool> stopRequested_{false};
};

// What the exception `error` says, for the summary: its what(), or words for
// one that carries none the user could read.
std::string FailureReason(const std::exception_ptr& error);

}  // namespace tlvr
