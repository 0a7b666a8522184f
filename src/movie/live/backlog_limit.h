#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "recording/recording_loop.h"

namespace tlvr {

// How far the captures may run ahead of the movie written while recording:
// about a second of the movie's own work (kBacklogWork), so that "Parar"
// finds no more than its 2-second wait can finish, however slow the movie
// is (a detailed picture, a large screen, a slow disk); at most a second
// of frames at the capture's pace (kMostBacklog), so that the frame folder
// holds at most that plus the frames written since the last flush, about
// 2 seconds of frames; and at least one frame for each worker and one
// more, so that every worker has one to prepare. Until the first frame is
// measured, a second of frames.
//
// The movie's work per frame is measured as it goes: each worker's time to
// prepare a frame (encode it, read it back), and the movie's time to write
// one with its share of the flushes. Each is followed as a moving average,
// so that a picture that gets harder to encode (a video started in the
// area) shortens the backlog within a few frames.
//
// Thread safety: every member may be called from any thread.
class BacklogLimit {
 public:
  explicit BacklogLimit(int32_t workers);

  // A worker prepared a frame in `work`.
  void NotePrepared(std::chrono::nanoseconds work);
  // The movie wrote a frame in `work`.
  void NoteWritten(std::chrono::nanoseconds work);
  // A flush of `frames` frames took `work`: shared among the frames written
  // after it, as the next flush will cost about as much.
  void NoteFlushed(std::chrono::nanoseconds work, int32_t frames);

  // How many frames may wait for the movie now, captures in flight included.
  int32_t Frames() const;

 private:
  const int32_t workers_;
  mutable std::mutex mutex_;
  double prepareSeconds_ = 0;  // per frame and worker; 0 until measured
  double writeSeconds_ = 0;    // per frame, with its share of a flush; 0 until measured
  double flushShareSeconds_ = 0;
};

// The most frames waiting for the movie: a second at the capture's pace.
inline constexpr int32_t kMostBacklog =
    static_cast<int32_t>(std::chrono::milliseconds(1000) / kFramePeriod);
// The movie's work the backlog may hold.
inline constexpr std::chrono::milliseconds kBacklogWork{1000};

}  // namespace tlvr
