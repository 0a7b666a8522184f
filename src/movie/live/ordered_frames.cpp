/*
 * One mutex and one condition variable guard a map of frames keyed by number: Put fills it, Take
 * empties it and thereby lets a blocked Claim go on, and Close ends both claiming and putting.
 */
#include "movie/live/ordered_frames.h"

#include <algorithm>

namespace tlvr {

// With room 0, Claim would block until Close, since 1 - 1 < 0 is false.
OrderedFrames::OrderedFrames(int32_t room) : room_(std::max(room, 1)) {}

int32_t OrderedFrames::Claim() {
  std::unique_lock lock(mutex_);
  // With room 2, numbers 1 and 2 pass at once; 3 waits (3 - 1 = 2) until Take(1) moves nextTake_
  // to 2.
  changed_.wait(lock, [&] { return closed_ || nextClaim_ - nextTake_ < room_; });
  if (closed_) return 0;
  return nextClaim_++;
}

bool OrderedFrames::Put(PreparedFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const int32_t number = frame.number;
    ready_.insert_or_assign(number, std::move(frame));
  }
  // Claimers and the taker share changed_, so waking just one could pick a thread whose condition
  // still fails.
  changed_.notify_all();
  return true;
}

std::optional<PreparedFrame> OrderedFrames::Take(int32_t number,
                                                 std::chrono::milliseconds timeout) {
  std::optional<PreparedFrame> taken;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return ready_.contains(number); })) return taken;
    auto found = ready_.find(number);
    taken = std::move(found->second);
    ready_.erase(found);
    nextTake_ = std::max(nextTake_, number + 1);
  }
  changed_.notify_all();  // room for another claim
  return taken;
}

std::vector<PreparedFrame> OrderedFrames::Close() {
  std::vector<PreparedFrame> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The map's order returns them by ascending number.
    for (auto& [number, frame] : ready_) left.push_back(std::move(frame));
    ready_.clear();
  }
  changed_.notify_all();
  return left;
}

bool OrderedFrames::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tlvr
