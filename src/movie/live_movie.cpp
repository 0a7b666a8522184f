#include "movie/live_movie.h"

#include <utility>

namespace tlvr {

namespace {

using namespace std::chrono_literals;

// How long the thread waits for a frame before it looks whether a flush is
// due: a recording that saves nothing for a while still gets its earlier
// frames flushed.
constexpr auto kTakeWait = 100ms;
// How often Finish calls back while it waits.
constexpr auto kFinishPoll = 40ms;

}  // namespace

LiveMovie::LiveMovie(LiveMovieSetup setup) : setup_(std::move(setup)) {
  if (!setup_.now) setup_.now = [] { return MonotonicClock::now(); };
  lastFlush_ = setup_.now();
  thread_ = std::thread([this] { Run(); });
}

LiveMovie::~LiveMovie() {
  if (thread_.joinable()) {
    setup_.frames->End(next_.load() - 1, true);
    thread_.join();
  }
}

void LiveMovie::Run() {
  try {
    TakeUntilEnd();
    Complete();
  } catch (...) {
    StopOnError(std::current_exception());
    // Completed around what it holds, at the rate when Finish gave it
    // already; the files of frames not made durable by a flush stay.
    try {
      Complete();
    } catch (...) {
      // Left to the writer's destructor, which completes it all the same.
    }
  }
  // The note of its flushes is closed with the movie: Windows removes no
  // file that is still open.
  setup_.onFlushed = nullptr;
  // The movie takes no more frames: the queue's pictures need not wait for
  // the next recording to be freed.
  setup_.frames->Release();
  done_.store(true);
}

void LiveMovie::StopOnError(const std::exception_ptr& error) {
  // Thrown on this thread, it would end the program: the movie takes no
  // more instead, as for a frame it refused, and says why. Frames not yet
  // durable keep their files for a later movie.
  try {
    const std::string reason = "the movie could not go on: " + FailureReason(error);
    if (outcome_.writerError.empty()) outcome_.writerError = reason;
    // After an error of unknown kind only what a flush made durable counts:
    // the files of frames appended since stay too.
    notFlushed_.clear();
    Failed(reason);
  } catch (...) {
    // Not even that could be done (no memory for the reason): the movie
    // still takes no more, and every file stays where it is.
    failed_ = true;
  }
}

void LiveMovie::TakeUntilEnd() {
  for (;;) {
    FrameQueue::Frame frame = setup_.frames->Take(next_.load(), kTakeWait);
    if (frame.kind == FrameQueue::Frame::Kind::End) break;
    if (frame.kind != FrameQueue::Frame::Kind::Waiting) {
      Take(std::move(frame));
      next_.fetch_add(1);
    }
    if (!notFlushed_.empty() && setup_.now() - lastFlush_ >= setup_.flushEvery) FlushAndDelete();
  }
}

void LiveMovie::Take(FrameQueue::Frame frame) {
  if (frame.kind != FrameQueue::Frame::Kind::Saved) return;
  ++outcome_.filesFound;
  if (failed_) {
    // The movie takes no more; the file stays for a later movie.
    setup_.frames->GiveBack(std::move(frame.picture));
    return;
  }
  if (frame.picture) {
    Append(*frame.picture, frame.number);
    setup_.frames->GiveBack(std::move(frame.picture));
    return;
  }
  // The capture had no picture to hand on: the movie was behind, and the
  // frame waits in its file.
  if (std::string error; !setup_.files->Load(frame.number, readBack_, &error)) {
    ++outcome_.unreadable;  // kept in the folder
    return;
  }
  Append(readBack_, frame.number);
}

void LiveMovie::Append(const Bitmap& picture, int32_t number) {
  if (!setup_.output->Append(picture)) {
    outcome_.writerError = setup_.output->Failure();
    Failed(outcome_.writerError);
    return;
  }
  notFlushed_.push_back(number);
  ++outcome_.framesTaken;
}

void LiveMovie::FlushAndDelete() {
  lastFlush_ = setup_.now();
  if (failed_) return;
  if (!setup_.output->Flush()) {
    outcome_.writerError = setup_.output->Failure();
    Failed(outcome_.writerError);
    return;
  }
  DeleteFlushed();
}

void LiveMovie::DeleteFlushed() {
  if (!notFlushed_.empty() &&
      (!setup_.onFlushed || setup_.onFlushed(notFlushed_, outcome_.framesTaken))) {
    for (const int32_t number : notFlushed_) setup_.files->Delete(number);
  }
  notFlushed_.clear();
}

void LiveMovie::Failed(const std::string& reason) {
  if (failed_) return;
  failed_ = true;
  // The movie takes no more frames, and is completed when the recording
  // ends, at its rate (Complete); the files of the frames since the last
  // flush wait for that.
  if (setup_.onFailure) setup_.onFailure(reason);
}

void LiveMovie::Complete() {
  // The rate goes in also after a failure: the frames the movie keeps play
  // as long as they took to record.
  if (rate_ != 0 && !setup_.output->SetRate(rate_, scale_)) AddCloseError();
  if (!failed_ && !notFlushed_.empty()) FlushAndDelete();
  // Completing adds the indexes to frames that are durable already, or
  // after a failure, makes those since the last flush durable (a frame that
  // did not fit is cut away) or says that they may not be: only then do
  // their files go.
  if (setup_.output->Close()) {
    DeleteFlushed();  // noted first, as after a flush
  } else if (failed_ || outcome_.framesTaken > 0) {
    AddCloseError();
  }
  notFlushed_.clear();
}

void LiveMovie::AddCloseError() {
  // A writer that failed may fail its rate and its completion for the same
  // reason, told once.
  const std::string failure = setup_.output->Failure();
  if (failure == outcome_.writerError || outcome_.closeError.ends_with(failure)) return;
  if (!outcome_.closeError.empty()) outcome_.closeError += "\n";
  outcome_.closeError += failure;
}

LiveMovieOutcome LiveMovie::Finish(int32_t last, uint32_t rate, uint32_t scale,
                                   const std::function<void()>& whileWaiting) {
  rate_ = rate;
  scale_ = scale;
  setup_.frames->End(last, true);
  while (!done_.load()) {
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(kFinishPoll);
  }
  thread_.join();
  return outcome_;
}

}  // namespace tlvr
