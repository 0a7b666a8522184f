// The live movie with the real movie writer, on a disk that fails on cue:
// what a recording whose disk fails keeps, and how its movie plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "movie/faulty_disk.h"
#include "movie/live/live_movie.h"
#include "movie/live/movie_recording.h"
#include "movie/vfw/codec_xvid.h"
#include "platform/os/files.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

using namespace std::chrono_literals;

// Frame n is a picture of one colour, read back from no file: every frame
// comes with its picture. Deleted files are noted.
class NotedFiles : public FrameFiles {
 public:
  explicit NotedFiles(std::vector<int32_t>& deleted, std::mutex& mutex)
      : deleted_(deleted), mutex_(mutex) {}
  bool Load(int32_t, Bitmap&, std::string* error) override {
    *error = "not read in this test";
    return false;
  }
  void Delete(int32_t number) override {
    std::lock_guard lock(mutex_);
    deleted_.push_back(number);
  }

 private:
  std::vector<int32_t>& deleted_;
  std::mutex& mutex_;
};

struct Recording {
  std::shared_ptr<FrameQueue> frames = std::make_shared<FrameQueue>(16);
  std::atomic<int64_t> clockMs{0};
  std::mutex mutex;
  std::vector<int32_t> deleted;
  std::unique_ptr<LiveMovie> movie;

  explicit Recording(const std::string& path, bool compress = false) {
    LiveMovieSetup setup;
    setup.frames = frames;
    setup.output = OpenMovieOutput(path, compress);
    setup.files = std::make_unique<NotedFiles>(deleted, mutex);
    setup.now = [this] { return MonotonicClock::time_point(std::chrono::milliseconds(clockMs)); };
    movie = std::make_unique<LiveMovie>(std::move(setup));
  }
  void Save(int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; ++n) {
      auto picture = std::make_unique<Bitmap>(24, 16, 32);
      picture->SetPixel(0, 0, static_cast<uint32_t>(n));
      frames->Saved(n, std::move(picture));
    }
    while (movie->NextNumber() <= to) std::this_thread::sleep_for(1ms);
  }
  // A second later: the movie flushes what it took, which the disk sees
  // as the `syncs`th sync, failed or not (0: no flush is waited for).
  void FlushAt(const testing::FaultyDisk& disk, long syncs) {
    clockMs += 1000;
    for (;;) {
      const std::vector<std::string> events = disk.Events();
      if (std::count_if(events.begin(), events.end(), [](const std::string& e) {
            return e.starts_with("sync") && e != "sync folder";
          }) >= syncs)
        return;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::vector<int32_t> Deleted() {
    std::lock_guard lock(mutex);
    std::vector<int32_t> sorted = deleted;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

std::vector<int32_t> Numbers(int32_t from, int32_t to) {
  std::vector<int32_t> numbers;
  for (int32_t n = from; n <= to; ++n) numbers.push_back(n);
  return numbers;
}

// Where the movie's nth frame chunk starts, from a movie written whole.
uint64_t FrameChunkAt(int n) {
  testing::TempDir dir;
  testing::FaultyDisk disk;
  {
    Recording reference(dir.File("reference.avi"));
    reference.Save(1, n);
    reference.movie->Finish(n, 30, 1, [] {});
  }
  int frames = 0;
  for (const std::string& e : disk.Events())
    if (e.starts_with("write 00db ") && ++frames == n) return std::stoull(e.substr(11));
  return 0;
}

// Frames 1..3 are flushed (syncs 1 and 2), 4..6 flushed again (syncs 3 and
// 4), then 7 and 8 come. When the disk fails, the recording's rate still
// goes into the movie, which keeps only frames on the disk; the files of
// the others stay, and the reason reaches the outcome.
TEST(LiveMovieWriter, AFailingDiskKeepsEveryFrameAndTheMoviePlaysAtTheRecordedRate) {
  const uint64_t fifthFrameAt = FrameChunkAt(5);
  ASSERT_GT(fifthFrameAt, 0u);
  struct Case {
    const char* what;
    testing::DiskScript disk;
    long syncsBySecondFlush;  // 0: no second flush, the movie failed before
    int32_t inMovie;
    std::vector<int32_t> deleted;
    const char* closeError;  // its start; nullptr: none
    bool compress = false;   // Xvid, whose frames state the rate too
  };
  const char* const kLost = "Unable to Complete the Movie File: cannot flush ";
  const Case cases[] = {
      {"no failure", {}, 4, 8, Numbers(1, 8), nullptr},
      // with room for the indexes where the frame was
      {"the fifth frame does not fit", {.room = fifthFrameAt + 1000}, 0, 4, Numbers(1, 4), nullptr},
      {"the second flush's sync fails", {.failSync = 3}, 3, 3, Numbers(1, 3), kLost},
      {"Xvid, the second flush's sync fails", {.failSync = 3}, 3, 3, Numbers(1, 3), kLost, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.compress && vfw::OpenXvidCodec() == nullptr) continue;  // not installed
    testing::TempDir dir;
    const std::string path = dir.File("movie.avi");
    testing::FaultyDisk disk(c.disk);
    Recording recording(path, c.compress);
    recording.Save(1, 3);
    recording.FlushAt(disk, 2);
    recording.Save(4, 6);
    recording.FlushAt(disk, c.syncsBySecondFlush);
    recording.Save(7, 8);
    const LiveMovieOutcome outcome = recording.movie->Finish(8, 910, 31, [] {});

    EXPECT_EQ(recording.Deleted(), c.deleted);
    EXPECT_EQ(outcome.writerError.empty(), c.inMovie == 8) << outcome.writerError;
    if (c.closeError == nullptr) {
      EXPECT_EQ(outcome.closeError, "");
    } else {
      EXPECT_TRUE(outcome.closeError.starts_with(c.closeError)) << outcome.closeError;
      EXPECT_NE(outcome.closeError.find(SystemErrorText(testing::IoError())), std::string::npos)
          << outcome.closeError;
    }
    if (!testing::MediaToolsAvailable()) continue;
    auto probe = testing::ProbeVideo(path, true);
    EXPECT_EQ(probe["r_frame_rate"], "910/31");
    EXPECT_EQ(probe["nb_read_packets"], std::to_string(c.inMovie));
  }
}

}  // namespace
}  // namespace tlvr
