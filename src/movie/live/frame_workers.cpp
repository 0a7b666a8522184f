#include "movie/live/frame_workers.h"

#include "movie/live/frame_files.h"
#include "platform/os/thread_priority.h"

namespace tlvr {

namespace {

using namespace std::chrono_literals;

// How long a worker waits for its frame before it looks whether the movie
// still wants it.
constexpr auto kFrameWait = 100ms;

// A picture lent by the frame queue, given back when this ends.
struct LentPicture {
  FrameQueue* frames;
  std::unique_ptr<Bitmap> picture;
  ~LentPicture() {
    if (picture) frames->GiveBack(std::move(picture));
  }
};

}  // namespace

FrameWorkers::FrameWorkers(Setup setup) : setup_(std::move(setup)) {
  try {
    if (setup_.encoders.empty()) {
      threads_.emplace_back([this] { Work(nullptr); });
      return;
    }
    for (const std::unique_ptr<FrameEncoder>& encoder : setup_.encoders)
      threads_.emplace_back([this, e = encoder.get()] { Work(e); });
  } catch (...) {
    // A worker that cannot be started (no thread left, no memory): the
    // movie cannot have its workers, so those started end before this
    // throws, giving back what they took.
    EndStarted();
    throw;
  }
}

void FrameWorkers::EndStarted() {
  for (PreparedFrame& left : setup_.ordered->Close()) {
    if (left.lent) setup_.frames->GiveBack(std::move(left.picture));
  }
  Join();
}

FrameWorkers::~FrameWorkers() {
  Join();
}

void FrameWorkers::Join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void FrameWorkers::Work(FrameEncoder* encoder) {
  if (encoder != nullptr) LowerThisThreadsPriority();
  for (;;) {
    const int32_t number = setup_.ordered->Claim();
    if (number == 0) return;  // the movie takes no more
    PreparedFrame prepared;
    bool saved = false;
    try {
      FrameQueue::Frame frame = TakeFromQueue(number);
      saved = frame.kind == FrameQueue::Frame::Kind::Saved;
      prepared = Prepare(std::move(frame), encoder);
    } catch (...) {
      // On this thread it would end the program: the movie hears of it on
      // this number instead, and stops there, with the reason.
      prepared = PreparedFrame{};
      prepared.kind = PreparedFrame::Kind::Threw;
      prepared.number = number;
      prepared.saved = saved;
      try {
        prepared.reason = FailureReason(std::current_exception());
      } catch (...) {
        // No memory even for the reason: the movie says it could not go on.
      }
    }
    const bool end = prepared.kind == PreparedFrame::Kind::End;
    if (!setup_.ordered->Put(prepared)) {
      if (prepared.lent) setup_.frames->GiveBack(std::move(prepared.picture));
      return;
    }
    if (end) return;  // every later number ends there too
  }
}

FrameQueue::Frame FrameWorkers::TakeFromQueue(int32_t number) {
  for (;;) {
    FrameQueue::Frame frame = setup_.frames->Take(number, kFrameWait);
    if (frame.kind != FrameQueue::Frame::Kind::Waiting) return frame;
    if (setup_.ordered->Closed())
      return FrameQueue::Frame{FrameQueue::Frame::Kind::End, number, nullptr};
  }
}

PreparedFrame FrameWorkers::Prepare(FrameQueue::Frame frame, FrameEncoder* encoder) {
  PreparedFrame prepared;
  prepared.number = frame.number;
  if (frame.kind == FrameQueue::Frame::Kind::End) {
    prepared.kind = PreparedFrame::Kind::End;
    return prepared;
  }
  if (frame.kind != FrameQueue::Frame::Kind::Saved) {
    prepared.kind = PreparedFrame::Kind::Missing;
    return prepared;
  }
  prepared.saved = true;
  // The queue's picture goes back to it however this ends, a throw too,
  // unless it is handed on.
  LentPicture lent{setup_.frames, std::move(frame.picture)};
  if (setup_.movieTakesNoMore->load()) {
    prepared.kind = PreparedFrame::Kind::Kept;  // the file stays for a later movie
    return prepared;
  }
  const auto start = MonotonicClock::now();
  std::unique_ptr<Bitmap> readBack;
  if (!lent.picture) ReadBack(prepared, readBack);
  const Bitmap* picture = lent.picture ? lent.picture.get() : readBack.get();
  if (picture != nullptr && encoder != nullptr) {
    Encode(prepared, *picture, *encoder);
  } else if (picture != nullptr) {
    prepared.kind = PreparedFrame::Kind::Picture;
    prepared.lent = lent.picture != nullptr;
    prepared.picture = prepared.lent ? std::move(lent.picture) : std::move(readBack);
  }
  setup_.limit->NotePrepared(MonotonicClock::now() - start);
  return prepared;
}

// The capture had no picture to hand on: the movie was behind, and the
// frame waits in its file.
void FrameWorkers::ReadBack(PreparedFrame& prepared, std::unique_ptr<Bitmap>& picture) const {
  picture = std::make_unique<Bitmap>();
  if (std::string error; !setup_.files->Load(prepared.number, *picture, &error)) {
    prepared.kind = PreparedFrame::Kind::Unreadable;  // kept in the folder
    picture.reset();
  }
}

void FrameWorkers::Encode(PreparedFrame& prepared, const Bitmap& picture,
                          FrameEncoder& encoder) const {
  if (encoder.Encode(picture, prepared.encoded)) {
    prepared.kind = PreparedFrame::Kind::Encoded;
  } else {
    prepared.kind = PreparedFrame::Kind::Refused;
    prepared.reason = encoder.Failure();
  }
}

}  // namespace tlvr
