#include "movie/live/backlog_limit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tlvr {

namespace {

// The weight of a new measure in the moving averages: the last ten frames
// or so count.
constexpr double kWeight = 0.2;

void Follow(double& average, double measure) {
  average = average == 0 ? measure : average + kWeight * (measure - average);
}

double Seconds(std::chrono::nanoseconds work) {
  return std::max(std::chrono::duration<double>(work).count(), 1e-6);
}

}  // namespace

BacklogLimit::BacklogLimit(int32_t workers) : workers_(std::max(workers, 1)) {}

void BacklogLimit::NotePrepared(std::chrono::nanoseconds work) {
  std::lock_guard lock(mutex_);
  Follow(prepareSeconds_, Seconds(work));
}

void BacklogLimit::NoteWritten(std::chrono::nanoseconds work) {
  std::lock_guard lock(mutex_);
  Follow(writeSeconds_, Seconds(work) + flushShareSeconds_);
}

void BacklogLimit::NoteFlushed(std::chrono::nanoseconds work, int32_t frames) {
  std::lock_guard lock(mutex_);
  flushShareSeconds_ = Seconds(work) / std::max(frames, 1);
}

int32_t BacklogLimit::Frames() const {
  const int32_t fewest = std::min(workers_ + 1, kMostBacklog);
  std::lock_guard lock(mutex_);
  // Nothing measured yet: the first frames wait for no measure. They are
  // few before the first one is done (a quarter of a second on a 3840 x
  // 2160 picture), and the measures take over from there.
  if (prepareSeconds_ == 0 && writeSeconds_ == 0) return kMostBacklog;
  // Frames a second the movie gets through: the slower of its two steps.
  double perSecond = std::numeric_limits<double>::infinity();
  if (prepareSeconds_ > 0) perSecond = std::min(perSecond, workers_ / prepareSeconds_);
  if (writeSeconds_ > 0) perSecond = std::min(perSecond, 1 / writeSeconds_);
  const double frames = std::floor(perSecond * std::chrono::duration<double>(kBacklogWork).count());
  return static_cast<int32_t>(std::clamp<double>(frames, fewest, kMostBacklog));
}

}  // namespace tlvr
