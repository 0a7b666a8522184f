#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "movie/live/frame_encoder.h"
#include "platform/image/bitmap.h"

namespace tlvr {

// What a worker made of one frame number, for the movie.
struct PreparedFrame {
  enum class Kind {
    Encoded,     // `encoded` holds it
    Picture,     // `picture` holds it, for the movie to take as it is
    Kept,        // left in its file: the movie takes no more frames
    Missing,     // its capture ended without a file
    Unreadable,  // its file could not be read back
    Refused,     // its encoder could not encode it; `reason` says why
    Threw,       // preparing it threw; `reason` says what
    End,         // the recording ended before this number
  };
  Kind kind = Kind::Missing;
  int32_t number = 0;
  bool saved = false;  // its capture saved a file
  EncodedFrame encoded;
  std::unique_ptr<Bitmap> picture;
  bool lent = false;  // `picture` is the frame queue's, and goes back there
  std::string reason;
};

// The frames between the workers, who prepare them side by side and finish
// in any order, and the movie, which takes them in number order. Workers
// claim numbers in order, at most `room` ahead of the movie, so that what
// waits here stays bounded however far one worker falls behind another.
//
// Thread safety: every member may be called from any thread.
class OrderedFrames {
 public:
  explicit OrderedFrames(int32_t room);
  OrderedFrames(const OrderedFrames&) = delete;
  OrderedFrames& operator=(const OrderedFrames&) = delete;

  // The next number to prepare, from 1, once fewer than `room` numbers are
  // claimed and not yet taken by the movie; 0 once closed.
  int32_t Claim();
  // Hands the frame on; false, leaving it with the caller, once closed.
  bool Put(PreparedFrame& frame);
  // Frame `number`, the next one the movie wants, waiting up to `timeout`;
  // nullopt when it is not there yet.
  std::optional<PreparedFrame> Take(int32_t number, std::chrono::milliseconds timeout);
  // The movie takes no more: claims end, and a worker waiting for room or
  // for its frame gives up. Returns the frames left here.
  std::vector<PreparedFrame> Close();
  bool Closed() const;

 private:
  const int32_t room_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, PreparedFrame> ready_;
  int32_t nextClaim_ = 1;
  int32_t nextTake_ = 1;
  bool closed_ = false;
};

}  // namespace tlvr
