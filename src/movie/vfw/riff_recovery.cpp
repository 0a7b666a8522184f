// RiffMuxer after a failed write (riff_muxer.h): the point a good sync
// leaves, and, before the trailer, the file cut back to whole chunks or to
// what the last good sync left, without an AVIX that holds no frame, so
// that the trailer completes it around the frames it keeps.

#include "movie/vfw/riff_muxer.h"

#include <algorithm>
#include <string>

#include "movie/vfw/riff_detail.h"

namespace tlvr::vfw {

using riff_detail::SystemFailure;

HRESULT RiffMuxer::RecoverFromFailure() {
  if (!failed_) return S_OK;
  // A failed sync: nothing written since the last good one counts as on the
  // disk, whatever a later sync says, so the file goes back to what that
  // one left. A frame that did not fit (its writer was told then): only
  // what part of it reached the file goes. The file is then completed
  // around the whole frames before.
  const bool cut = syncLost_ ? BackToLastGoodSync() : CutBackToWholeChunks();
  if (!cut || !DropEmptyRiff()) {
    Fail(SystemFailure("truncate", path_));
    return AVIERR_FILEWRITE;
  }
  failed_ = false;
  return S_OK;
}

bool RiffMuxer::DropEmptyRiff() {
  if (!riffOpen_ || firstRiff_ || !riffEntries_.empty()) return true;
  riffOpen_ = false;
  end_ = riffAt_;
  return file_->Truncate(end_);
}

RiffMuxer::DurablePoint RiffMuxer::Point() const {
  return {.end = end_,
          .riffAt = riffAt_,
          .moviAt = moviAt_,
          .firstRiff = firstRiff_,
          .riffOpen = riffOpen_,
          .riffFrames = riffEntries_.size(),
          .riffIndexed = riffIndexed_,
          .riffParts = riffParts_.size(),
          .parts = superIndex_.size(),
          .totalFrames = totalFrames_,
          .framesInFirstRiff = framesInFirstRiff_};
}

bool RiffMuxer::BackToLastGoodSync() {
  const DurablePoint& point = durable_;
  end_ = point.end;
  riffAt_ = point.riffAt;
  moviAt_ = point.moviAt;
  firstRiff_ = point.firstRiff;
  riffOpen_ = point.riffOpen;
  // A RIFF still open then is the one being written now, whose entries
  // start with those it had (a RIFF starts only after a good sync).
  riffEntries_.resize(point.riffOpen ? std::min(point.riffFrames, riffEntries_.size()) : 0);
  riffParts_.resize(point.riffOpen ? std::min(point.riffParts, riffParts_.size()) : 0);
  riffIndexed_ = point.riffOpen ? std::min(point.riffIndexed, riffEntries_.size()) : 0;
  superIndex_.resize(point.parts);
  totalFrames_ = point.totalFrames;
  framesInFirstRiff_ = point.framesInFirstRiff;
  return file_->Truncate(end_);
}

std::string RiffMuxer::LostSyncFailure() const {
  const std::string kept = totalFrames_ == 0 ? "no frame"
                           : totalFrames_ == 1
                               ? "only the frame"
                               : "only the " + std::to_string(totalFrames_) + " frames";
  return syncFailure_ + "; the movie keeps " + kept + " on the disk before that";
}

bool RiffMuxer::CutBackToWholeChunks() {
  return file_->Truncate(end_);
}

}  // namespace tlvr::vfw
