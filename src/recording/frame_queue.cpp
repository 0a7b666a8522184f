#include "recording/frame_queue.h"

#include <algorithm>

namespace tlvr {

FrameQueue::FrameQueue(size_t pictures) : pictures_(pictures) {
  // Room for every picture up front, so that giving one back never needs
  // memory: a capture that failed for want of it still gives its picture
  // back.
  free_.reserve(pictures_);
}

void FrameQueue::Prepare(int32_t width, int32_t height) {
  // One picture at a time, each made outside the lock: a capture that
  // starts meanwhile takes a picture without waiting for the others (one
  // not made yet, it makes itself).
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (released_ || free_.size() + picturesOut_ >= pictures_) return;
    }
    auto picture = std::make_unique<Bitmap>();
    picture->Resize(width, height, 32);
    std::fill_n(picture->Bits(), picture->ImageBytes(), uint8_t{0});
    std::lock_guard lock(mutex_);
    if (released_ || free_.size() + picturesOut_ >= pictures_) return;
    free_.push_back(std::move(picture));
  }
}

std::unique_ptr<Bitmap> FrameQueue::LendPicture() {
  std::lock_guard lock(mutex_);
  if (released_ || picturesOut_ >= pictures_) return nullptr;
  ++picturesOut_;
  if (free_.empty()) return std::make_unique<Bitmap>();
  std::unique_ptr<Bitmap> picture = std::move(free_.back());
  free_.pop_back();
  return picture;
}

void FrameQueue::GiveBack(std::unique_ptr<Bitmap> picture) {
  if (!picture) return;
  std::lock_guard lock(mutex_);
  --picturesOut_;
  if (!released_) free_.push_back(std::move(picture));
}

void FrameQueue::Saved(int32_t number, std::unique_ptr<Bitmap> picture) {
  {
    std::lock_guard lock(mutex_);
    Frame& frame = ended_[number];
    frame.kind = Frame::Kind::Saved;
    frame.number = number;
    if (released_ && picture) {
      --picturesOut_;  // nobody takes it any more
    } else {
      frame.picture = std::move(picture);
    }
  }
  changed_.notify_all();
}

void FrameQueue::Missing(int32_t number) {
  {
    std::lock_guard lock(mutex_);
    Frame& frame = ended_[number];
    frame.kind = Frame::Kind::Missing;
    frame.number = number;
  }
  changed_.notify_all();
}

void FrameQueue::End(int32_t last, bool abandon) {
  {
    std::lock_guard lock(mutex_);
    last_ = last;
    abandon_ = abandon;
  }
  changed_.notify_all();
}

bool FrameQueue::Known(int32_t number) const {
  return ended_.contains(number) || (last_ >= 0 && (number > last_ || abandon_));
}

FrameQueue::Frame FrameQueue::Take(int32_t number, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return Known(number); })) {
    return Frame{Frame::Kind::Waiting, number, nullptr};
  }
  auto found = ended_.find(number);
  if (found == ended_.end()) {
    const Frame::Kind kind = number > last_ ? Frame::Kind::End : Frame::Kind::Missing;
    return Frame{kind, number, nullptr};
  }
  Frame frame = std::move(found->second);
  ended_.erase(found);
  return frame;
}

void FrameQueue::Release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  allowedUpTo_.store(std::numeric_limits<int32_t>::max());  // no movie holds captures back
  free_.clear();
  for (auto& [number, frame] : ended_) {
    if (!frame.picture) continue;
    frame.picture.reset();
    --picturesOut_;
  }
}

size_t FrameQueue::PicturesOut() const {
  std::lock_guard lock(mutex_);
  return picturesOut_;
}

}  // namespace tlvr
