#include "movie/live/live_movie.h"

#include <algorithm>
#include <utility>

#include "movie/live/frame_workers.h"

namespace tlvr {

namespace {

using namespace std::chrono_literals;

// How long the thread waits for a frame before it looks whether a flush is
// due: a recording that saves nothing for a while still gets its earlier
// frames flushed.
constexpr auto kTakeWait = 100ms;
// How often Finish calls back while it waits.
constexpr auto kFinishPoll = 40ms;

int32_t WorkersFor(const LiveMovieSetup& setup) {
  return std::max<int32_t>(static_cast<int32_t>(setup.encoders.size()), 1);
}

}  // namespace

LiveMovie::LiveMovie(LiveMovieSetup setup)
    : setup_(std::move(setup)),
      workers_(WorkersFor(setup_)),
      limit_(workers_),
      // Two frames for each worker: one it prepares, one that waits for
      // the movie.
      ordered_(2 * workers_) {
  if (!setup_.now) setup_.now = [] { return MonotonicClock::now(); };
  lastFlush_ = setup_.now();
  AllowCaptures();
  FrameWorkers::Setup workers;
  workers.frames = setup_.frames.get();
  workers.files = setup_.files.get();
  workers.ordered = &ordered_;
  workers.limit = &limit_;
  workers.movieTakesNoMore = &takesNoMore_;
  workers.encoders = std::move(setup_.encoders);
  // Throws when a worker cannot be started, having ended those it started.
  frameWorkers_ = std::make_unique<FrameWorkers>(std::move(workers));
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // No thread for the movie (the system has no more): there is no movie,
    // and the workers, waiting for frames it would take, end first. Every
    // frame they took goes back; its file stays.
    EndWorkers();
    throw;
  }
}

LiveMovie::~LiveMovie() {
  if (thread_.joinable()) {
    HandOverRate({});  // none: the movie keeps the captures' pace
    setup_.frames->End(next_.load() - 1, true);
    thread_.join();
  }
}

void LiveMovie::HandOverRate(Rate rate) {
  if (rateHandedOver_) return;
  rateHandedOver_ = true;
  ratePromise_.set_value(rate);
}

void LiveMovie::Run() {
  try {
    TakeUntilEnd();
  } catch (...) {
    StopOnError(std::current_exception());
  }
  // Even a movie stopped by a throw is completed only once the recording
  // has stopped, at its rate: the movie plays as long as it ran. Meanwhile
  // the workers keep every frame in its file, and the recording, told of
  // the failure, stops.
  const Rate rate = rateGiven_.get();
  try {
    Complete(rate);
  } catch (...) {
    StopOnError(std::current_exception());
    // Completed around what it holds; the files of frames not made durable
    // by a flush stay.
    try {
      Complete(rate);
    } catch (...) {
      // Left to the writer's destructor, which completes it all the same.
    }
  }
  EndWorkers();
  // The note of its flushes is closed with the movie: Windows removes no
  // file that is still open.
  setup_.onFlushed = nullptr;
  // The movie takes no more frames: the queue's pictures need not wait for
  // the next recording to be freed.
  setup_.frames->Release();
  done_.store(true);
}

void LiveMovie::EndWorkers() {
  takesNoMore_.store(true);
  for (PreparedFrame& left : ordered_.Close()) {
    if (left.lent) setup_.frames->GiveBack(std::move(left.picture));
  }
  // A worker still waiting for its frame gives up within its wait; one
  // still encoding finishes that frame first.
  frameWorkers_->Join();
}

void LiveMovie::StopOnError(const std::exception_ptr& error) {
  try {
    StopOnError(FailureReason(error));
  } catch (...) {
    // Not even that could be done (no memory for the reason): the movie
    // still takes no more, and every file stays where it is.
    failed_ = true;
    takesNoMore_.store(true);
  }
}

// Thrown on the movie's thread or a worker's, it would end the program:
// the movie takes no more instead, as for a frame it refused, and says why.
// Frames not yet durable keep their files for a later movie.
void LiveMovie::StopOnError(const std::string& what) {
  const std::string reason =
      "the movie could not go on: " + (what.empty() ? std::string("not enough memory") : what);
  if (outcome_.writerError.empty()) outcome_.writerError = reason;
  // After an error of unknown kind only what a flush made durable counts:
  // the files of frames appended since stay too.
  notFlushed_.clear();
  Failed(reason);
}

void LiveMovie::AllowCaptures() {
  setup_.frames->AllowUpTo(next_.load() - 1 + limit_.Frames());
}

void LiveMovie::TakeUntilEnd() {
  for (;;) {
    std::optional<PreparedFrame> frame = ordered_.Take(next_.load(), kTakeWait);
    if (frame) {
      if (frame->kind == PreparedFrame::Kind::End) break;
      Take(std::move(*frame));
      next_.fetch_add(1);
    }
    AllowCaptures();
    if (!notFlushed_.empty() && setup_.now() - lastFlush_ >= setup_.flushEvery) FlushAndDelete();
  }
}

void LiveMovie::Take(PreparedFrame frame) {
  if (frame.saved) ++outcome_.filesFound;
  switch (frame.kind) {
    case PreparedFrame::Kind::Unreadable:
      ++outcome_.unreadable;  // kept in the folder
      break;
    case PreparedFrame::Kind::Threw:
      if (!failed_) StopOnError(frame.reason);
      break;
    case PreparedFrame::Kind::Refused:
      Refused(frame.reason);
      break;
    case PreparedFrame::Kind::Encoded:
    case PreparedFrame::Kind::Picture:
      // After a failure the movie takes no more; the file stays for a
      // later movie.
      if (!failed_) Append(frame);
      break;
    default:
      break;
  }
  if (frame.lent) setup_.frames->GiveBack(std::move(frame.picture));
}

void LiveMovie::Append(PreparedFrame& frame) {
  const auto start = MonotonicClock::now();
  const bool appended = frame.kind == PreparedFrame::Kind::Encoded
                            ? setup_.output->AppendEncoded(frame.encoded)
                            : setup_.output->Append(*frame.picture);
  Appended(frame.number, appended, start);
}

void LiveMovie::Appended(int32_t number, bool appended, MonotonicClock::time_point since) {
  if (!appended) {
    outcome_.writerError = setup_.output->Failure();
    Failed(outcome_.writerError);
    return;
  }
  limit_.NoteWritten(MonotonicClock::now() - since);
  notFlushed_.push_back(number);
  ++outcome_.framesTaken;
}

// An encoder could not encode the frame: as if the movie had refused it.
void LiveMovie::Refused(const std::string& reason) {
  if (failed_) return;
  outcome_.writerError = reason;
  Failed(reason);
}

void LiveMovie::FlushAndDelete() {
  lastFlush_ = setup_.now();
  if (failed_) return;
  const auto start = MonotonicClock::now();
  if (!setup_.output->Flush()) {
    outcome_.writerError = setup_.output->Failure();
    Failed(outcome_.writerError);
    return;
  }
  const auto flushed = static_cast<int32_t>(notFlushed_.size());
  DeleteFlushed();
  limit_.NoteFlushed(MonotonicClock::now() - start, flushed);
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
  takesNoMore_.store(true);
  // The movie takes no more frames, and is completed when the recording
  // ends, at its rate (Complete); the files of the frames since the last
  // flush wait for that.
  if (setup_.onFailure) setup_.onFailure(reason);
}

void LiveMovie::Complete(Rate rate) {
  // The rate goes in also after a failure: the frames the movie keeps play
  // as long as they took to record.
  if (rate.rate != 0 && !setup_.output->SetRate(rate.rate, rate.scale)) AddCloseError();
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
  HandOverRate({rate, scale});
  setup_.frames->End(last, true);
  while (!done_.load()) {
    if (whileWaiting) whileWaiting();
    std::this_thread::sleep_for(kFinishPoll);
  }
  thread_.join();
  return outcome_;
}

}  // namespace tlvr
