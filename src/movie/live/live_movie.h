#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "movie/live/backlog_limit.h"
#include "movie/live/frame_encoder.h"
#include "movie/live/frame_files.h"
#include "movie/live/ordered_frames.h"
#include "platform/image/bitmap.h"
#include "recording/frame_queue.h"
#include "recording/recording_state.h"

namespace tlvr {

class FrameWorkers;

// The movie as the live movie writes it: the movie writer, seen through the
// few operations needed. Used from the live movie's thread only.
class MovieOutput {
 public:
  virtual ~MovieOutput() = default;
  // Each false leaves the reason in Failure().
  virtual bool Append(const Bitmap& picture) = 0;
  // Appends a frame one of the live movie's encoders made (only given
  // those); `frame` may be changed to fit its place in the movie.
  virtual bool AppendEncoded(EncodedFrame& frame) {
    (void)frame;
    return false;
  }
  // Every frame appended so far is on the disk, and the headers count it.
  virtual bool Flush() = 0;
  virtual bool SetRate(uint32_t rate, uint32_t scale) = 0;
  // Completes the movie.
  virtual bool Close() = 0;
  virtual std::string Failure() const = 0;
};

struct LiveMovieSetup {
  std::shared_ptr<FrameQueue> frames;
  std::unique_ptr<MovieOutput> output;
  std::unique_ptr<FrameFiles> files;
  // The encoders of the movie's frames, each run by a worker of its own
  // (MakeFrameEncoders); none: one worker hands the pictures on to Append.
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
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

// Writes the movie while the recording runs. Workers (FrameWorkers) take
// the frames from the queue, each the next number, and encode them side by
// side, one encoder each (a picture the capture handed on, or one read
// back from its file); without encoders one worker hands the pictures on.
// On a thread of its own the live movie takes what they made in number
// order, appends each, moves past numbers that have no file, and about
// every `flushEvery` flushes the movie and then deletes the files of the
// frames that flush made durable. A frame file is never deleted before the
// movie holding its frame is on the disk.
//
// The captures may not run further ahead of the movie than BacklogLimit
// allows, about a second of the movie's work: the live movie tells the
// queue (FrameQueue::AllowUpTo) as it goes, and the recording loop skips
// the ticks beyond it. So the frames waiting, in memory and in the folder,
// stay bounded however slow the movie is, and so does the wait at "Parar".
//
// When the movie refuses a frame or a flush, or an encoder a frame, it
// takes no more: onFailure is told once, and from then on every frame's
// file is left where it is. So it is when anything throws on the movie's
// thread or a worker's (no memory to read a frame back, say), with the
// reason. The movie is still completed at Finish, at the rate given there,
// around the frames it keeps (its thread waits for that rate, a throw
// notwithstanding); the files of those since the last flush go only when
// that worked.
//
// Once the movie is completed (Finish, or the destructor), the queue's
// pictures are freed (FrameQueue::Release).
class LiveMovie {
 public:
  // Starts the workers and the movie's thread. Throws std::system_error
  // when one of them cannot be started (the system has no more threads),
  // having ended those it started: no movie is made, and every frame stays
  // in the queue or in its file.
  explicit LiveMovie(LiveMovieSetup setup);
  // Ends the queue where it stands, if Finish did not run, and waits for
  // the thread: a movie dropped this way is flushed and completed too, at
  // the captures' pace.
  ~LiveMovie();
  LiveMovie(const LiveMovie&) = delete;
  LiveMovie& operator=(const LiveMovie&) = delete;

  // The number the movie waits for next: frames below it are done with.
  int32_t NextNumber() const { return next_.load(); }
  // How many workers prepare its frames.
  int32_t Workers() const { return workers_; }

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
  // The movie's rate and scale; 0: the movie keeps the rate it has.
  struct Rate {
    uint32_t rate = 0;
    uint32_t scale = 0;
  };

  void Run();
  // Gives the thread the rate to complete the movie at; once only, on the
  // thread that owns the movie (Finish, or the destructor).
  void HandOverRate(Rate rate);
  void TakeUntilEnd();
  void StopOnError(const std::exception_ptr& error);
  void StopOnError(const std::string& what);
  void Take(PreparedFrame frame);
  void Append(PreparedFrame& frame);
  void Appended(int32_t number, bool appended, MonotonicClock::time_point since);
  void Refused(const std::string& reason);
  void FlushAndDelete();
  // Deletes the files of the frames appended since the last flush, now
  // durable, once onFlushed agrees.
  void DeleteFlushed();
  void Complete(Rate rate);
  void Failed(const std::string& reason);
  // Adds the output's failure to the outcome's completion error, unless it
  // is told there or as the writer's error already.
  void AddCloseError();
  // Lets the captures run as far ahead as the backlog limit allows now.
  void AllowCaptures();
  // Ends the workers, and gives the queue back the pictures they held.
  void EndWorkers();

  LiveMovieSetup setup_;
  const int32_t workers_;
  std::atomic<int32_t> next_{1};
  std::atomic<bool> done_{false};
  std::atomic<bool> takesNoMore_{false};  // set by the movie's thread, read by the workers
  // The rate, handed over by Finish or the destructor to the thread, which
  // waits for it before it completes the movie.
  std::promise<Rate> ratePromise_;
  std::future<Rate> rateGiven_ = ratePromise_.get_future();
  bool rateHandedOver_ = false;  // the owner's thread only
  BacklogLimit limit_;
  OrderedFrames ordered_;
  std::unique_ptr<FrameWorkers> frameWorkers_;
  // The thread's own.
  bool failed_ = false;
  std::vector<int32_t> notFlushed_;  // frames appended since the last flush
  MonotonicClock::time_point lastFlush_{};
  LiveMovieOutcome outcome_;
  std::thread thread_;
};

}  // namespace tlvr
