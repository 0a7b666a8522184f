#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/image/bitmap.h"

namespace tlvr {

// The frames of one recording on their way from the captures to the movie.
// Captures end in any order; the movie takes their frames in number order.
//
// A capture borrows a picture to copy the screen into (LendPicture) and,
// once the frame's file is saved, hands the picture on with its number
// (Saved), so that the movie encodes it without reading the file back. The
// pictures are few and reused: when every one is out (the movie fell behind),
// a capture copies into a picture of its own and hands on only the number;
// the movie then reads the frame from its file. Memory stays bounded however
// far the movie falls behind, and the files take up the slack.
//
// Thread safety: every member may be called from any thread.
class FrameQueue {
 public:
  // What became of one frame number.
  struct Frame {
    enum class Kind {
      Saved,    // its file is in the frame folder; `picture` may hold it
      Missing,  // its capture ended without a file
      End,      // the recording ended before this number
      Waiting,  // not known yet (Take timed out)
    };
    Kind kind = Kind::Waiting;
    int32_t number = 0;
    std::unique_ptr<Bitmap> picture;  // Saved only; nullptr: read the file
  };

  // `pictures`: how many pictures may be out at once, lent or queued.
  explicit FrameQueue(size_t pictures);
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Makes the pictures not yet made ready for frames of this size, so that
  // the first captures do not each fault in a fresh frame-sized buffer
  // while the recording starts. Takes a while for large frames (a third of
  // a gigabyte at 3840 x 2160): run it beside the start, not before it. A
  // capture that comes first makes its own picture.
  void Prepare(int32_t width, int32_t height);

  // A picture to copy a frame into, or nullptr when every one is out.
  std::unique_ptr<Bitmap> LendPicture();
  // A picture that was lent and is not handed on.
  void GiveBack(std::unique_ptr<Bitmap> picture);

  // Frame `number` is saved as a file; `picture`, when not null, holds it.
  void Saved(int32_t number, std::unique_ptr<Bitmap> picture);
  // Frame `number` has no file: its capture failed or was called off.
  void Missing(int32_t number);
  // No number above `last` will come. Numbers up to `last` still come as
  // their captures end, unless `abandon` is set: then those not reported
  // yet count as missing (their captures did not end in time).
  void End(int32_t last, bool abandon = false);

  // Frame `number`'s fate, waiting up to `timeout` for it. Frames are taken
  // once, in increasing number order.
  Frame Take(int32_t number, std::chrono::milliseconds timeout);

  // Pictures currently out (lent, or queued with their frame).
  size_t PicturesOut() const;

  // How far the captures may run ahead of the movie: numbers up to `last`
  // may be launched now. Set by the movie as it goes; with none set, any
  // number may be launched. The recording loop skips a tick whose number
  // is above it.
  void AllowUpTo(int32_t last) { allowedUpTo_.store(last); }
  int32_t AllowedUpTo() const { return allowedUpTo_.load(); }

  // The movie is done with the queue: the pictures kept for reuse are freed
  // (several frame-sized buffers, some 66 MB at 1920x1080), and from now on
  // none is lent or kept; a late capture copies into its own and hands on
  // its number alone.
  void Release();

 private:
  bool Known(int32_t number) const;  // with mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  const size_t pictures_;
  size_t picturesOut_ = 0;
  std::vector<std::unique_ptr<Bitmap>> free_;
  std::map<int32_t, Frame> ended_;
  int32_t last_ = -1;  // -1: no end yet
  bool abandon_ = false;
  bool released_ = false;
  std::atomic<int32_t> allowedUpTo_{std::numeric_limits<int32_t>::max()};
};

}  // namespace tlvr
