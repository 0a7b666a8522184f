#include "recording/recording_session.h"

#include <mutex>

namespace tlvr {

RecordingSession::RecordingSession(std::shared_ptr<FrameQueue> frames)
    : frames_(std::move(frames)) {}

RecordingSession::InFlight::InFlight(std::shared_ptr<RecordingSession> session)
    : session_(std::move(session)) {
  session_->inFlight_.fetch_add(1);
}

RecordingSession::InFlight::~InFlight() {
  session_->inFlight_.fetch_sub(1);
}

RecordingSession::SavePass RecordingSession::EnterFolder() {
  SavePass pass{std::shared_lock(gate_), false};
  pass.open = folderOpen_.load();
  return pass;
}

bool RecordingSession::CloseFolder(std::chrono::milliseconds timeout) {
  // Lowered first, so that no save starts while the close waits.
  folderOpen_.store(false);
  std::unique_lock lock(gate_, std::defer_lock);
  return lock.try_lock_for(timeout);
}

}  // namespace tlvr
