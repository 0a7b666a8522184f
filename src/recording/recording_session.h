#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "recording/frame_queue.h"
#include "recording/recording_state.h"

namespace tlvr {

// The captures of one recording, and what keeps them to it.
//
// - In flight: a capture counts from its launch until its frame is saved or
//   given up; the loop launches no more than kMaxCapturesInFlight at once.
// - Superseded: a capture launched before "Parar" and run after it still
//   takes its frame, whose number the recording has counted; but once the
//   next recording runs, a capture of this one copies nothing.
// - The folder gate: a capture saves its file only while the gate is open.
//   Closing it waits for the saves under way; after that no capture of this
//   recording writes into the frame folder, which the next recording may
//   use.
// - Its own problems: a capture notes what went wrong (or asks for a stop)
//   in the problems of the recording it belongs to, however late it runs,
//   never in those of the recording after it.
//
// Thread safety: every member may be called from any thread.
class RecordingSession {
 public:
  // `frames`: where saved frames go on to the movie; nullptr: files only.
  explicit RecordingSession(std::shared_ptr<FrameQueue> frames = nullptr);

  FrameQueue* Frames() const { return frames_.get(); }
  CaptureProblems& Problems() { return problems_; }

  // True once this session was ended and Recording is up again: another
  // recording runs. The loop ends its session when it ends, for good.
  bool Superseded() const { return !recording_.load() && Recording.load(); }
  void StopRecording() { recording_.store(false); }
  // True once this session was ended (StopRecording): its loop launches no
  // more, whatever Recording says.
  bool Ended() const { return !recording_.load(); }

  // A capture in flight: counted while an object of this type lives. Held
  // by the launched task itself, so a task that is dropped unrun (a pool
  // that shuts down) does not stay counted.
  class InFlight {
   public:
    explicit InFlight(std::shared_ptr<RecordingSession> session);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    std::shared_ptr<RecordingSession> session_;
  };
  int32_t CapturesInFlight() const { return inFlight_.load(); }

  // Captures between the start of their copy and its end, and between the
  // start of their save and its end: which step is behind when the bound
  // is reached.
  std::atomic<int32_t> copying{0};
  std::atomic<int32_t> saving{0};

  // A save's pass through the folder gate: `open` tells whether the save may
  // go on; the gate stays open while the pass lives.
  struct SavePass {
    std::shared_lock<std::shared_timed_mutex> lock;
    bool open = false;
  };
  SavePass EnterFolder();
  // Closes the gate, waiting up to `timeout` for the saves under way. True
  // when none was left writing; false when one still writes (it ends its
  // own file, and no later save of this recording starts).
  bool CloseFolder(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<FrameQueue> frames_;
  CaptureProblems problems_;
  std::atomic<bool> recording_{true};
  std::atomic<int32_t> inFlight_{0};
  std::shared_timed_mutex gate_;
  std::atomic<bool> folderOpen_{true};
};

}  // namespace tlvr
