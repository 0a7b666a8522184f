#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "movie/live/live_movie.h"
#include "movie/live/movie_recording.h"
#include "movie/note/movie_note.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <system_error>

#include "support/failing_thread_start.h"
#endif

namespace tlvr {
namespace {

using namespace std::chrono_literals;

// What the movie and the files were asked to do, in order, as
// "append 3", "flush", "delete 3", "rate 4000/133", "close".
struct Log {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> Read() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class FakeOutput : public MovieOutput {
 public:
  FakeOutput(Log& log, int refuseAppend, bool refuseFlush)
      : log_(log), refuseAppend_(refuseAppend), refuseFlush_(refuseFlush) {}
  // A movie that cannot be flushed cannot be completed either; one that
  // refused a frame that did not fit can.
  bool Append(const Bitmap& picture) override {
    if (++appends_ == refuseAppend_) return false;
    if (appends_ == throwOnAppend) {
      log_.Add("append threw");
      throw std::bad_alloc();
    }
    std::this_thread::sleep_for(appendTakes);
    log_.Add("append " + std::to_string(picture.Width()));  // the width carries the number
    return true;
  }
  // A frame a FakeEncoder made: its bytes are the number.
  bool AppendEncoded(EncodedFrame& frame) override {
    if (++appends_ == refuseAppend_) return false;
    std::this_thread::sleep_for(appendTakes);
    log_.Add("append " + std::string(frame.bytes.begin(), frame.bytes.end()));
    return true;
  }
  std::chrono::milliseconds appendTakes{0};  // a slow disk
  int throwOnAppend = 0;                     // the append that throws, as out of memory
  bool Flush() override {
    log_.Add(refuseFlush_ ? "flush refused" : "flush");
    return !refuseFlush_;
  }
  bool SetRate(uint32_t rate, uint32_t scale) override {
    log_.Add("rate " + std::to_string(rate) + "/" + std::to_string(scale));
    return true;
  }
  bool Close() override {
    log_.Add("close");
    return !refuseFlush_;
  }
  std::string Failure() const override { return "cannot write m.avi: No space left on device"; }

 private:
  Log& log_;
  int appends_ = 0;
  const int refuseAppend_;
  const bool refuseFlush_;
};

class FakeFiles : public FrameFiles {
 public:
  // `loading`, when set, runs before each load, and may throw.
  FakeFiles(Log& log, std::function<void(int32_t)> loading)
      : log_(log), loading_(std::move(loading)) {}
  bool Load(int32_t number, Bitmap& picture, std::string*) override {
    if (loading_) loading_(number);
    log_.Add("load " + std::to_string(number));
    picture.Resize(number, 1, 32);
    return true;
  }
  void Delete(int32_t number) override { log_.Add("delete " + std::to_string(number)); }

 private:
  Log& log_;
  std::function<void(int32_t)> loading_;
};

// Encodes a picture into its number (its width), in `takes(number)`; the
// frame numbered `fails` it refuses, or throws on when `throws` is set.
class FakeEncoder : public FrameEncoder {
 public:
  FakeEncoder(std::function<std::chrono::milliseconds(int32_t)> takes, int32_t fails, bool throws)
      : takes_(std::move(takes)), fails_(fails), throws_(throws) {}
  bool Encode(const Bitmap& picture, EncodedFrame& frame) override {
    const int32_t number = picture.Width();
    std::this_thread::sleep_for(takes_(number));
    if (number == fails_ && throws_) throw std::runtime_error("the encoder broke");
    if (number == fails_) return false;
    const std::string text = std::to_string(number);
    frame.bytes.assign(text.begin(), text.end());
    return true;
  }
  std::string Failure() const override { return "cannot encode a frame: out of memory"; }

 private:
  std::function<std::chrono::milliseconds(int32_t)> takes_;
  const int32_t fails_;
  const bool throws_;
};

struct LiveRun {
  Log log;
  std::shared_ptr<FrameQueue> frames = std::make_shared<FrameQueue>(64);
  std::atomic<int64_t> clockMs{0};
  std::vector<std::string> failures;  // the live movie's thread only, read after Finish
  std::unique_ptr<LiveMovie> movie;

  // `noteAccepts`: each flush is noted in the log ("noted 1 2 3 of 3"), and
  // the note takes it or not.
  explicit LiveRun(int refuseAppend = 0, bool refuseFlush = false,
                   std::optional<bool> noteAccepts = std::nullopt,
                   std::function<void(int32_t)> loading = nullptr,
                   std::vector<std::unique_ptr<FrameEncoder>> encoders = {},
                   std::chrono::milliseconds appendTakes = 0ms, int throwOnAppend = 0) {
    LiveMovieSetup setup;
    setup.encoders = std::move(encoders);
    if (noteAccepts) {
      setup.onFlushed = [this, accepts = *noteAccepts](const std::vector<int32_t>& flushed,
                                                       int32_t framesInMovie) {
        std::string event = "noted";
        for (const int32_t n : flushed) {
          event += ' ';
          event += std::to_string(n);
        }
        log.Add(event + " of " + std::to_string(framesInMovie));
        return accepts;
      };
    }
    setup.frames = frames;
    auto output = std::make_unique<FakeOutput>(log, refuseAppend, refuseFlush);
    output->appendTakes = appendTakes;
    output->throwOnAppend = throwOnAppend;
    setup.output = std::move(output);
    setup.files = std::make_unique<FakeFiles>(log, std::move(loading));
    setup.now = [this] { return MonotonicClock::time_point(std::chrono::milliseconds(clockMs)); };
    setup.onFailure = [this](const std::string& reason) { failures.push_back(reason); };
    movie = std::make_unique<LiveMovie>(std::move(setup));
  }
  // Frame `n` saved; its picture is n pixels wide, so the log tells frames
  // apart. Without a picture the movie reads the file.
  void Save(int32_t n, bool withPicture = true) {
    std::unique_ptr<Bitmap> picture;
    if (withPicture) picture = std::make_unique<Bitmap>(n, 1, 32);
    frames->Saved(n, std::move(picture));
  }
  void WaitUntilTaken(int32_t n) {
    while (movie->NextNumber() <= n) std::this_thread::sleep_for(1ms);
  }
  void WaitForEventStarting(const std::string& start) {
    for (;;) {
      for (const std::string& e : log.Read())
        if (e.starts_with(start)) return;
      std::this_thread::sleep_for(1ms);
    }
  }
  size_t Find(const std::string& event) {
    const std::vector<std::string> events = log.Read();
    return std::find(events.begin(), events.end(), event) - events.begin();
  }
};

// Frames come in any order, some without a picture, one without a file;
// the movie gets them in number order, and no file goes before a flush
// that follows its frame. The rate goes in before the last flush.
TEST(LiveMovie, DeletesAFileOnlyAfterTheFlushThatCoversItsFrame) {
  LiveRun run;
  for (int32_t n : {2, 1, 4, 3}) run.Save(n);
  run.WaitUntilTaken(4);
  run.clockMs = 1000;  // a second on: the next frame brings a flush
  run.Save(5, false);
  run.WaitUntilTaken(5);
  run.frames->Missing(6);
  run.Save(7);
  const LiveMovieOutcome outcome = run.movie->Finish(7, 4000, 133, [] {});

  const std::vector<std::string> events = run.log.Read();
  std::vector<std::string> appends;
  for (const std::string& e : events)
    if (e.starts_with("append")) appends.push_back(e);
  EXPECT_EQ(appends, (std::vector<std::string>{"append 1", "append 2", "append 3", "append 4",
                                               "append 5", "append 7"}));
  EXPECT_LT(run.Find("load 5"), run.Find("append 5"));
  for (int32_t n : {1, 2, 3, 4, 5, 7}) {
    SCOPED_TRACE(n);
    const size_t append = run.Find("append " + std::to_string(n));
    const size_t deleted = run.Find("delete " + std::to_string(n));
    ASSERT_LT(deleted, events.size());
    const auto flush = std::find(events.begin() + append, events.end(), "flush");
    EXPECT_LT(flush - events.begin(), static_cast<ptrdiff_t>(deleted));
  }
  EXPECT_EQ(run.Find("delete 6"), events.size());  // never had a file
  EXPECT_LT(run.Find("rate 4000/133"), run.Find("append 7") + 2);
  EXPECT_EQ(events.back(), "close");
  EXPECT_EQ(outcome.framesTaken, 6);
  EXPECT_EQ(outcome.filesFound, 6);
  EXPECT_TRUE(run.failures.empty());
}

// A movie that refuses a frame, or cannot be flushed, takes no more and
// deletes nothing it had not made durable; the recording is told once. It
// is still given the recording's rate, then completed.
TEST(LiveMovie, AFailingMovieKeepsEveryFileItDidNotMakeDurable) {
  struct Case {
    const char* what;
    int refuseAppend;
    bool refuseFlush;
    std::vector<int32_t> deleted;
  };
  const Case cases[] = {
      // 1..3 flushed before the failure, 4 in the movie completed at it
      {"append refused", 5, false, {1, 2, 3, 4}},
      {"flush refused", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRun run(c.refuseAppend, c.refuseFlush);
    for (int32_t n = 1; n <= 3; ++n) run.Save(n);
    run.WaitUntilTaken(3);
    run.clockMs = 1000;
    run.WaitForEventStarting("flush");  // due while it waits for frame 4
    for (int32_t n = 4; n <= 8; ++n) run.Save(n);
    const LiveMovieOutcome outcome = run.movie->Finish(8, 30, 1, [] {});

    std::vector<int32_t> deleted;
    for (const std::string& e : run.log.Read())
      if (e.starts_with("delete ")) deleted.push_back(std::stoi(e.substr(7)));
    EXPECT_EQ(deleted, c.deleted);
    ASSERT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(run.failures[0], "cannot write m.avi: No space left on device");
    EXPECT_EQ(outcome.writerError, run.failures[0]);
    EXPECT_EQ(outcome.filesFound, 8);
    const std::vector<std::string> events = run.log.Read();
    EXPECT_EQ(std::count(events.begin(), events.end(), "close"), 1);
    EXPECT_LT(run.Find("rate 30/1"), run.Find("close"));
  }
}

// Each flush is noted, with the frames it made durable and the movie's
// count, after the flush and before their files go; a note that cannot take
// it keeps the files.
TEST(LiveMovie, NotesEachFlushBeforeItsFilesGo) {
  struct Case {
    const char* what;
    bool noteAccepts;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"noted",
       true,
       {"append 1", "append 2", "flush", "noted 1 2 of 2", "delete 1", "delete 2", "append 3",
        "rate 30/1", "flush", "noted 3 of 3", "delete 3", "close"}},
      {"the note refuses",
       false,
       {"append 1", "append 2", "flush", "noted 1 2 of 2", "append 3", "rate 30/1", "flush",
        "noted 3 of 3", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRun run(0, false, c.noteAccepts);
    run.Save(1);
    run.Save(2);
    run.WaitUntilTaken(2);
    run.clockMs = 1000;
    run.WaitForEventStarting("noted");  // due while it waits for frame 3
    run.Save(3);
    run.movie->Finish(3, 30, 1, [] {});
    EXPECT_EQ(run.log.Read(), c.events);
  }
}

// At the stop every capture has ended or was given up: a number none of
// them reported (a task dropped unrun, a capture that failed even to say
// so) never comes, and the movie completes without it rather than hold
// "Parar" for ever.
TEST(LiveMovie, ANumberThatNeverComesDoesNotHoldTheStop) {
  struct Case {
    const char* what;
    std::vector<int32_t> reported;
    int32_t taken;
  };
  const Case cases[] = {
      {"one in the middle", {1, 3}, 2},
      {"the last ones", {1, 2}, 2},
      {"none at all", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRun run;
    for (const int32_t n : c.reported) run.Save(n);
    std::future<LiveMovieOutcome> finished =
        std::async(std::launch::async, [&run] { return run.movie->Finish(4, 30, 1, [] {}); });
    // A watchdog, not a measure: a movie that waits for ever fails here
    // rather than hang the tests, and is then let go.
    if (finished.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the movie still waits for a number that will never come";
      run.frames->End(4, true);
    }
    const LiveMovieOutcome outcome = finished.get();
    EXPECT_EQ(outcome.framesTaken, c.taken);
    EXPECT_EQ(outcome.closeError, "");
    EXPECT_EQ(run.log.Read().back(), "close");
  }
}

// Once the movie is done, the queue keeps no picture for the next
// recording to find (several frame-sized ones, some 66 MB at 1920x1080):
// none is left to lend, and a capture that ends late hands its picture
// back to nobody.
TEST(LiveMovie, TheQueueKeepsNoPictureOnceTheMovieIsDone) {
  LiveRun run;
  run.frames->Prepare(8, 8);
  std::unique_ptr<Bitmap> first = run.frames->LendPicture();
  std::unique_ptr<Bitmap> late = run.frames->LendPicture();  // still copying at the stop
  run.frames->Saved(1, std::move(first));
  run.movie->Finish(2, 30, 1, [] {});
  EXPECT_EQ(run.frames->LendPicture(), nullptr);
  run.frames->Saved(2, std::move(late));
  EXPECT_EQ(run.frames->PicturesOut(), 0u);
}

// Anything thrown on the movie's thread (no memory to read a frame back)
// stops the movie as a refused frame does, with the reason, rather than end
// the program: the recording is told, and no file goes that a flush had
// not made durable.
TEST(LiveMovie, AThrowOnTheMoviesThreadStopsTheMovieWithTheReason) {
  LiveRun run(0, false, std::nullopt, [](int32_t number) {
    if (number == 3) throw std::bad_alloc();
  });
  run.Save(1);
  run.Save(2);
  run.Save(3, false);  // read back from its file
  run.Save(4);
  const LiveMovieOutcome outcome = run.movie->Finish(4, 30, 1, [] {});

  const std::string reason = "the movie could not go on: not enough memory";
  EXPECT_EQ(outcome.writerError, reason);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0], reason);
  EXPECT_EQ(outcome.framesTaken, 2);
  for (const std::string& e : run.log.Read()) EXPECT_FALSE(e.starts_with("delete")) << e;
  EXPECT_EQ(run.log.Read().back(), "close");
}

// A throw on the movie's own thread (the writer out of memory as it
// appends) stops the movie there, but the movie is completed only at the
// stop, at the rate Finish hands over: it plays as long as the recording
// ran, not at the pace of the captures.
TEST(LiveMovie, AMovieStoppedByAThrowIsCompletedAtTheRecordingsRate) {
  LiveRun run(0, false, std::nullopt, nullptr, {}, 0ms, 3);
  for (int32_t n = 1; n <= 4; ++n) run.Save(n);
  run.WaitForEventStarting("append threw");
  // Time for a movie that would complete at once to do so: what is checked
  // below holds however long this takes.
  for (int i = 0; i < 100 && run.Find("close") == run.log.Read().size(); ++i)
    std::this_thread::sleep_for(5ms);
  run.log.Add("finish");
  const LiveMovieOutcome outcome = run.movie->Finish(4, 4000, 133, [] {});

  EXPECT_EQ(outcome.writerError, "the movie could not go on: not enough memory");
  EXPECT_EQ(outcome.framesTaken, 2);
  EXPECT_LT(run.Find("finish"), run.Find("rate 4000/133"));
  EXPECT_LT(run.Find("rate 4000/133"), run.Find("close"));
  // Nothing was flushed: every file stays.
  for (const std::string& e : run.log.Read()) EXPECT_FALSE(e.starts_with("delete")) << e;
}

std::vector<std::unique_ptr<FrameEncoder>> FakeEncoders(
    int count, std::function<std::chrono::milliseconds(int32_t)> takes, int32_t fails = 0,
    bool throws = false) {
  std::vector<std::unique_ptr<FrameEncoder>> encoders;
  for (int i = 0; i < count; ++i)
    encoders.push_back(std::make_unique<FakeEncoder>(takes, fails, throws));
  return encoders;
}

std::vector<std::string> Appends(Log& log) {
  std::vector<std::string> appends;
  for (const std::string& e : log.Read())
    if (e.starts_with("append")) appends.push_back(e);
  return appends;
}

// Several encoders, each taking its own time, finish frames out of order;
// the movie still gets them in number order, every one once. When one of
// them cannot encode a frame, or throws on it, the movie stops there, in
// order: the frames before it are in the movie, and every file from it on
// stays, as for a frame the movie refused.
TEST(LiveMovie, FramesEncodedSideBySideReachTheMovieInNumberOrder) {
  struct Case {
    const char* what;
    int32_t fails;
    bool throws;
    int32_t taken;
    std::string error;
  };
  const Case cases[] = {
      {"all encoded", 0, false, 40, ""},
      {"an encoder refuses frame 17", 17, false, 16, "cannot encode a frame: out of memory"},
      {"an encoder throws on frame 17", 17, true, 16,
       "the movie could not go on: the encoder broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frames 1, 4, 7... take longest, so later ones overtake them.
    auto takes = [](int32_t n) { return std::chrono::milliseconds(n % 3 == 1 ? 6 : n % 3); };
    LiveRun run(0, false, std::nullopt, nullptr, FakeEncoders(3, takes, c.fails, c.throws));
    std::vector<int32_t> numbers(40);
    std::iota(numbers.begin(), numbers.end(), 1);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    for (const int32_t n : numbers) run.Save(n, n % 5 != 0);  // every fifth read back
    const LiveMovieOutcome outcome = run.movie->Finish(40, 30, 1, [] {});

    std::vector<std::string> expected;
    for (int32_t n = 1; n <= c.taken; ++n) expected.push_back("append " + std::to_string(n));
    EXPECT_EQ(Appends(run.log), expected);
    EXPECT_EQ(outcome.framesTaken, c.taken);
    EXPECT_EQ(outcome.filesFound, 40);
    EXPECT_EQ(outcome.writerError, c.error);
    EXPECT_EQ(run.failures.size(), c.error.empty() ? 0u : 1u);
    for (const std::string& e : run.log.Read()) {
      if (!e.starts_with("delete ")) continue;
      // A throw leaves even the frames since the last flush in their files.
      EXPECT_FALSE(c.throws) << e;
      EXPECT_LE(std::stoi(e.substr(7)), c.taken) << e;
    }
    const std::vector<std::string> events = run.log.Read();
    EXPECT_EQ(std::count(events.begin(), events.end(), "close"), 1);
  }
}

// The captures may run ahead of the movie by about a second of the movie's
// own work: with an encoder that takes 100 ms a frame, or a disk that takes
// 100 ms to write one, no more than 10 frames (and at least one for each
// worker and one more, so that none idles); with a fast movie, a second of
// frames at the capture's pace. The queue hears of it as the movie goes.
TEST(LiveMovie, TheCapturesRunAheadByNoMoreThanASecondOfTheMoviesWork) {
  struct Case {
    const char* what;
    int encoders;
    std::chrono::milliseconds encodeTakes;
    std::chrono::milliseconds appendTakes;
    int32_t fewest, most;
  };
  const Case cases[] = {
      {"a fast movie", 2, 0ms, 0ms, kMostBacklog, kMostBacklog},
      {"one slow encoder", 1, 100ms, 0ms, 2, 10},
      {"two slow encoders", 2, 100ms, 0ms, 3, 20},
      {"a slow disk", 2, 0ms, 100ms, 3, 10},
      {"frames taken as pictures, a slow disk", 0, 0ms, 100ms, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveRun run(0, false, std::nullopt, nullptr,
                FakeEncoders(c.encoders, [&c](int32_t) { return c.encodeTakes; }), c.appendTakes);
    for (int32_t n = 1; n <= 6; ++n) run.Save(n);
    run.WaitUntilTaken(6);
    const int32_t ahead = run.frames->AllowedUpTo() - (run.movie->NextNumber() - 1);
    EXPECT_GE(ahead, c.fewest);
    EXPECT_LE(ahead, c.most);
    run.movie->Finish(6, 30, 1, [] {});
  }
}

#ifndef _WIN32

// A thread of the movie's that cannot start (the system has no more): no
// movie is made, and the start says why rather than hang or end the
// program. The workers started end, no file goes and every picture lent
// from the queue goes back, so the recording can be started again.
TEST(LiveMovie, AThreadThatCannotStartMakesNoMovieAndHoldsNothing) {
  struct Case {
    const char* what;
    int encoders;
    int startsBefore;  // the workers start first, then the movie's own thread
  };
  const Case cases[] = {
      {"the movie's own thread", 2, 2},
      {"a worker after others", 3, 1},
      {"the one worker of pictures taken as they are", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    auto frames = std::make_shared<FrameQueue>(8);
    frames->Prepare(4, 1);
    frames->Saved(1, frames->LendPicture());
    LiveMovieSetup setup;
    setup.frames = frames;
    setup.output = std::make_unique<FakeOutput>(log, 0, false);
    setup.files = std::make_unique<FakeFiles>(log, nullptr);
    setup.encoders = FakeEncoders(c.encoders, [](int32_t) { return 0ms; });
    testing::FailingThreadStarts failing(c.startsBefore);
    try {
      LiveMovie movie(std::move(setup));
      ADD_FAILURE() << "the movie started without its thread";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(failing.Failed(), 1);
    EXPECT_EQ(log.Read(), std::vector<std::string>{});
    // Frame 1 is still in the queue, or a worker gave its picture back.
    FrameQueue::Frame first = frames->Take(1, 0ms);
    if (first.picture) frames->GiveBack(std::move(first.picture));
    EXPECT_EQ(frames->PicturesOut(), 0u);
  }
}

// No thread at all for a recording's movie: nothing starts, the user reads
// why, and neither the movie nor its note is left behind.
TEST(LiveMovie, ARecordingWhoseMovieCannotStartDoesNotStart) {
  testing::TempDir dir;
  const std::string movie = dir.File("movie.avi");
  const WindowGeometry window{0, 0, 16 + 86 + 6, 12 + 6, 86, 0, 0, 0};
  std::string error;
  Recording = false;
  {
    testing::FailingThreadStarts failing(0, 1000);
    EXPECT_FALSE(StartMovieRecording(window, movie, false, &error));
  }
  const std::string noThread =
      std::make_error_code(std::errc::resource_unavailable_try_again).message();
  EXPECT_EQ(error, "the movie could not be started: " + noThread);
  EXPECT_FALSE(Recording.load());
  EXPECT_EQ(TakeLiveMovie(), nullptr);
  EXPECT_FALSE(FileExists(movie));
  EXPECT_FALSE(FileExists(MovieNotePath(GetPath())));
}

#endif  // _WIN32

}  // namespace
}  // namespace tlvr
