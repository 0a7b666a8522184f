#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/bitmap.h"
#include "recording/frame_queue.h"
#include "recording/recording_state.h"

namespace tlvr {

// The movie as the live movie writes it: the movie writer, seen through the
// few operations needed. Used from the live movie's thread only.
class MovieOutput {
 public:
  virtual ~MovieOutput() = default;
  // Each false leaves the reason in Failure().
  virtual bool Append(const Bitmap& picture) = 0;
  // Every frame appended so far is on the disk, and the headers count it.
  virtual bool Flush() = 0;
  virtual bool SetRate(uint32_t rate, uint32_t scale) = 0;
  // Completes the movie.
  virtual bool Close() = 0;
  virtual std::string Failure() const = 0;
};

// The frame files of the recording, as the live movie reads and deletes
// them. Used from the live movie's thread only.
class FrameFiles {
 public:
  virtual ~FrameFiles() = default;
  virtual bool Load(int32_t number, Bitmap& picture, std::string* error) = 0;
  virtual void Delete(int32_t number) = 0;
};

struct LiveMovieSetup {
  std::shared_ptr<FrameQueue> frames;
  std::unique_ptr<MovieOutput> output;
  std::unique_ptr<FrameFiles> files;
  // How often what was written is made durable, and its files deleted.
  std::chrono::milliseconds flushEvery{1000};
  std::function<MonotonicClock::time_point()> now;  // default: the monotonic clock
  // Called on the live movie's thread once a flush (or the completion after
  // a refused frame) made frames `flushed` durable in the movie, which then
  // holds `framesInMovie` frames, before their files are deleted; false keeps
  // those files. Optional.
  std::function<bool(const std::vector<int32_t>& flushed, int32_t framesInMovie)> onFlushed;
  // Called on the live movie's thread when the movie cannot take frames any
  // more (a full disk, a codec that cannot be used), with the reason; the
  // recording should stop.
  std::function<void(const std::string& reason)> onFailure;
};

// What became of the frames.
struct LiveMovieOutcome {
  int32_t filesFound = 0;   // frames saved, whether or not the movie took them
  int32_t unreadable = 0;   // saved frames whose file could not be read back
  int32_t framesTaken = 0;  // frames the movie took
  std::string writerError;  // the first frame the movie refused, and why
  // Set when the movie could not be completed or given its rate: a line
  // for each reason.
  std::string closeError;
};

// Writes the movie while the recording runs: on a thread of its own it
// takes the frames from the queue in number order, appends each (from the
// picture the capture handed on, or read back from its file when the
// capture had none to hand on), moves past numbers that have no file, and
// about every `flushEvery` flushes the movie and then deletes the files of
// the frames that flush made durable. A frame file is never deleted before
// the movie holding its frame is on the disk.
//
// When the movie refuses a frame or a flush, it takes no more: onFailure is
// told once, and from then on every frame's file is left where it is. So it
// is when anything throws on the movie's thread (no memory to read a frame
// back, say), with the reason. The movie is still completed at Finish, at
// the rate given there, around the frames it keeps; the files of those
// since the last flush go only when that worked.
//
// Once the movie is completed (Finish, or the destructor), the queue's
// pictures are freed (FrameQueue::Release).
class LiveMovie {
 public:
  explicit LiveMovie(LiveMovieSetup setup);
  // Ends the queue where it stands, if Finish did not run, and waits for
  // the thread: a movie dropped this way is flushed and completed too.
  ~LiveMovie();
  LiveMovie(const LiveMovie&) = delete;
  LiveMovie& operator=(const LiveMovie&) = delete;

  // The number the movie waits for next: frames below it are done with.
  int32_t NextNumber() const { return next_.load(); }

  // Completes the movie: ends the queue at `last`, takes every frame up to
  // it that was reported, calling `whileWaiting` on this thread every few
  // dozen milliseconds meanwhile, sets the rate, flushes, deletes the last
  // files and completes the movie. Once only.
  //
  // Call it once the captures have ended or been given up (EndCaptures): a
  // number not reported by then never will be (its task was dropped unrun,
  // or failed even to say so), and the movie moves past it rather than wait
  // for it. A capture that reports later leaves its file in the folder.
  LiveMovieOutcome Finish(int32_t last, uint32_t rate, uint32_t scale,
                          const std::function<void()>& whileWaiting);

 private:
  void Run();
  void TakeUntilEnd();
  void StopOnError(const std::exception_ptr& error);
  void Take(FrameQueue::Frame frame);
  void Append(const Bitmap& picture, int32_t number);
  void FlushAndDelete();
  // Deletes the files of the frames appended since the last flush, now
  // durable, once onFlushed agrees.
  void DeleteFlushed();
  void Complete();
  void Failed(const std::string& reason);
  // Adds the output's failure to the outcome's completion error, unless it
  // is told there or as the writer's error already.
  void AddCloseError();

  LiveMovieSetup setup_;
  std::atomic<int32_t> next_{1};
  std::atomic<bool> done_{false};
  // Set by Finish before the queue is ended; read by the thread after.
  uint32_t rate_ = 0;
  uint32_t scale_ = 0;
  // The thread's own.
  bool failed_ = false;
  std::vector<int32_t> notFlushed_;  // frames appended since the last flush
  MonotonicClock::time_point lastFlush_{};
  Bitmap readBack_;
  LiveMovieOutcome outcome_;
  std::thread thread_;
};

}  // namespace tlvr
