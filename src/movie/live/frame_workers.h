#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "movie/live/backlog_limit.h"
#include "movie/live/frame_encoder.h"
#include "movie/live/ordered_frames.h"
#include "recording/frame_queue.h"

namespace tlvr {

class FrameFiles;

// The threads that make a live movie's frames ready for it, one frame
// each at a time: each claims the next number (OrderedFrames::Claim),
// waits for the capture to report it, and encodes its picture with an
// encoder of its own, at a lower priority than the captures
// (LowerThisThreadsPriority), reading the picture back from its file when
// the capture handed on none. Without encoders one worker hands each
// picture on for the movie to take as it is (uncompressed frames).
//
// A worker that fails, or throws, reports it on the number it holds, and
// goes on: the movie stops at that number, in order, as for a frame it
// refused. Once the movie takes no more (`movieTakesNoMore`), workers
// encode nothing and leave every frame in its file.
class FrameWorkers {
 public:
  struct Setup {
    FrameQueue* frames = nullptr;
    FrameFiles* files = nullptr;  // Load may be called from several workers at once
    OrderedFrames* ordered = nullptr;
    BacklogLimit* limit = nullptr;
    const std::atomic<bool>* movieTakesNoMore = nullptr;
    std::vector<std::unique_ptr<FrameEncoder>> encoders;
  };

  // Starts the workers: one for each encoder, or one without. Throws
  // std::system_error when one cannot be started, having closed `ordered`
  // and ended those it started.
  explicit FrameWorkers(Setup setup);
  // Waits for them: close `ordered` first.
  ~FrameWorkers();
  FrameWorkers(const FrameWorkers&) = delete;
  FrameWorkers& operator=(const FrameWorkers&) = delete;

  void Join();

 private:
  // Closes `ordered`, gives the frames left there back to the queue and
  // waits for the workers started.
  void EndStarted();
  void Work(FrameEncoder* encoder);
  FrameQueue::Frame TakeFromQueue(int32_t number);
  PreparedFrame Prepare(FrameQueue::Frame frame, FrameEncoder* encoder);
  void ReadBack(PreparedFrame& prepared, std::unique_ptr<Bitmap>& picture) const;
  void Encode(PreparedFrame& prepared, const Bitmap& picture, FrameEncoder& encoder) const;

  Setup setup_;
  std::vector<std::thread> threads_;
};

}  // namespace tlvr
