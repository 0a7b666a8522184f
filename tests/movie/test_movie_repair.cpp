#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "movie/avi_from_bitmaps.h"
#include "movie/frame_patterns.h"
#include "movie/movie_note.h"
#include "movie/movie_repair.h"
#include "movie/vfw/codec.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_loop.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr auto kSavedEvery = std::chrono::milliseconds{40};

const vfw::DWORD kDib = vfw::MKFOURCC('D', 'I', 'B', ' ');
const vfw::DWORD kXvid = vfw::MKFOURCC('x', 'v', 'i', 'd');

Bitmap Picture(int number) {
  return testing::ScreenTextFrame(kWidth, kHeight, 32, static_cast<uint32_t>(number));
}

// A recording interrupted the way a kill leaves one: frames 1..saved were
// saved as files, the movie took 1..appended, the last flush made 1..flushed
// durable (and was noted), the files of frames 1..deletedUpTo were deleted
// (fewer than flushed: the deletion was cut short), and the movie file ends
// `cutBytes` before the end of what was written.
struct Interruption {
  vfw::DWORD codec;
  int saved;
  int appended;
  int flushed;
  int deletedUpTo;
  uint64_t cutBytes;
};

class InterruptedRecording {
 public:
  void Make(const Interruption& cut) {
    fs::create_directory(KeptFolder());
    MovieNoteWriter note;
    ASSERT_TRUE(note.Create(KeptFolder(), Movie(), nullptr));
    const std::string live = dir_.File("live.avi");
    auto avi = TAviFromBitmaps::CreateAviFile(live, cut.codec, 1000, 33);
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int n = 1; n <= cut.saved; ++n) {
      const std::string file = FrameFileName(KeptFolder(), n);
      ASSERT_TRUE(SaveBmp(Picture(n), file));
      fs::last_write_time(PathOf(file), start + (n - 1) * kSavedEvery);
      if (n <= cut.appended) {
        const Bitmap picture = Picture(n);
        ASSERT_EQ(avi->AppendNewFrame(&picture), vfw::S_OK);
      }
      if (n == cut.flushed) {
        ASSERT_EQ(avi->FlushMovie(), vfw::S_OK);
        const int64_t first = SavedAtMs(FrameFileName(KeptFolder(), 1));
        ASSERT_TRUE(note.AddFlush({n, n, first, SavedAtMs(file)}, nullptr));
      }
    }
    for (int n = 1; n <= cut.deletedUpTo; ++n) fs::remove(PathOf(FrameFileName(KeptFolder(), n)));
    // What the disk held when the program was killed.
    const uint64_t size = fs::file_size(PathOf(live));
    fs::copy_file(PathOf(live), PathOf(Movie()));
    fs::resize_file(PathOf(Movie()), size - cut.cutBytes);
    expectedSpan_ = (cut.saved - 1) * kSavedEvery + kFramePeriod;
  }

  std::string KeptFolder() const { return dir_.File("temp-kept-20251215-120000"); }
  std::string Movie() const { return dir_.File("movie.avi"); }
  std::chrono::milliseconds ExpectedSpan() const { return expectedSpan_; }

 private:
  TempDir dir_;
  std::chrono::milliseconds expectedSpan_{0};
};

bool CodecAvailable(vfw::DWORD codec) {
  return vfw::OpenVideoCodec(codec) != nullptr;
}

// The movie holds frames 1..frames once each, in order, its header counts
// them, ffprobe and a decode read every one, and it plays at `rate`.
void ExpectWholeMovie(const std::string& movie, vfw::DWORD codec, int frames,
                      const MovieRate& rate) {
  std::string error;
  const auto probe = testing::ProbeVideo(movie, true, &error);
  ASSERT_FALSE(probe.empty()) << error;
  EXPECT_EQ(probe.at("nb_frames"), std::to_string(frames));
  EXPECT_EQ(probe.at("nb_read_packets"), std::to_string(frames));
  EXPECT_EQ(probe.at("r_frame_rate"), std::to_string(rate.rate) + "/" + std::to_string(rate.scale));
  const testing::DecodedVideo decoded = testing::DecodeBgra(movie);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(frames));
  for (int n = 1; n <= frames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const std::vector<uint8_t>& got = decoded.frames[static_cast<size_t>(n - 1)];
    if (codec == kDib) {
      EXPECT_TRUE(testing::SamePixels(Picture(n), got));
    } else {
      // Lossy: closer to its own picture than to its neighbours'.
      const double own = testing::PsnrBgr(Picture(n), got);
      if (n > 1) {
        EXPECT_GT(own, testing::PsnrBgr(Picture(n - 1), got));
      }
      if (n < frames) {
        EXPECT_GT(own, testing::PsnrBgr(Picture(n + 1), got));
      }
    }
  }
}

const char* CodecName(vfw::DWORD codec) {
  return codec == kDib ? "DIB" : "xvid";
}

TEST(MovieRepair, EveryRecordedFrameOnceWhereverTheRecordingWasCut) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    const char* what;
    Interruption cut;
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> all;
    for (const vfw::DWORD codec : {kDib, kXvid}) {
      all.push_back({"killed mid-chunk after a flush", {codec, 12, 10, 4, 4, 10}});
      all.push_back({"killed right after a flush", {codec, 9, 6, 6, 6, 0}});
      all.push_back({"killed before the first flush", {codec, 7, 5, 0, 0, 3}});
      all.push_back({"killed while deleting flushed files", {codec, 11, 8, 8, 5, 0}});
      all.push_back({"frames saved that the movie never took", {codec, 15, 5, 5, 5, 0}});
      all.push_back({"killed after the last flush, every file gone", {codec, 6, 6, 6, 6, 0}});
    }
    return all;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CodecName(c.cut.codec)) + ": " + c.what);
    if (!CodecAvailable(c.cut.codec)) continue;
    InterruptedRecording recording;
    ASSERT_NO_FATAL_FAILURE(recording.Make(c.cut));
    const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
    ASSERT_TRUE(outcome.completed) << outcome.error;
    EXPECT_EQ(outcome.framesKept, c.cut.flushed);
    EXPECT_EQ(outcome.framesAdded, c.cut.saved - c.cut.flushed);
    const MovieRate rate = MovieRateFor(c.cut.saved, recording.ExpectedSpan(), 0);
    EXPECT_EQ(outcome.rate, rate);
    ExpectWholeMovie(recording.Movie(), c.cut.codec, c.cut.saved, rate);
    EXPECT_FALSE(fs::exists(PathOf(recording.KeptFolder())));  // every file is in the movie
  }
}

TEST(MovieRepair, ARepairStoppedAtAnyStepIsFinishedByTheNext) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    RepairStep stopAt;
    int occurrence;  // stop at the step's n-th passing
  };
  const Case cases[] = {
      {RepairStep::kFrameWritten, 3}, {RepairStep::kFrameWritten, 9},
      {RepairStep::kCopyDurable, 1},  {RepairStep::kRenamed, 1},
      {RepairStep::kNoted, 1},        {RepairStep::kFramesDeleted, 1},
  };
  for (const vfw::DWORD codec : {kDib, kXvid}) {
    if (!CodecAvailable(codec)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(CodecName(codec)) + ": step " +
                   std::to_string(static_cast<int>(c.stopAt)) + " #" +
                   std::to_string(c.occurrence));
      const Interruption cut{codec, 12, 10, 4, 4, 10};
      InterruptedRecording recording;
      ASSERT_NO_FATAL_FAILURE(recording.Make(cut));
      int passed = 0;
      RepairHooks stopping;
      stopping.goOn = [&](RepairStep step) { return step != c.stopAt || ++passed < c.occurrence; };
      EXPECT_FALSE(RepairMovie(recording.KeptFolder(), stopping).completed);
      const RepairOutcome second = RepairMovie(recording.KeptFolder());
      ASSERT_TRUE(second.completed) << second.error;
      ExpectWholeMovie(recording.Movie(), codec, cut.saved,
                       MovieRateFor(cut.saved, recording.ExpectedSpan(), 0));
      EXPECT_FALSE(fs::exists(PathOf(recording.KeptFolder())));
      EXPECT_FALSE(fs::exists(PathOf(recording.Movie() + ".repairing")));
    }
  }
}

// A note that names no usable movie: a clear reason, and every file stays.
TEST(MovieRepair, BadInputLosesNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> movieBytes;  // nullopt: no movie file
    const char* reason;
  };
  const Case cases[] = {
      {"the movie is gone", std::nullopt, "is not there"},
      {"a file that is no AVI", "hello, world", "is not an AVI movie of ours"},
      {"an AVI cut inside its header", std::string("RIFF\0\0\0\0AVI LIST", 16),
       "is not an AVI movie of ours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string kept = dir.File("kept");
    const std::string movie = dir.File("movie.avi");
    fs::create_directory(kept);
    MovieNoteWriter note;
    ASSERT_TRUE(note.Create(kept, movie, nullptr));
    ASSERT_TRUE(SaveBmp(Picture(1), FrameFileName(kept, 1)));
    if (c.movieBytes) std::ofstream(movie, std::ios::binary) << *c.movieBytes;
    const RepairOutcome outcome = RepairMovie(kept);
    EXPECT_FALSE(outcome.completed);
    EXPECT_NE(outcome.error.find(c.reason), std::string::npos) << outcome.error;
    EXPECT_NE(RepairSummary(outcome).find(c.reason), std::string::npos);
    EXPECT_TRUE(fs::exists(PathOf(FrameFileName(kept, 1))));
    EXPECT_TRUE(fs::exists(PathOf(MovieNotePath(kept))));
  }
}

// A kept frame the note places in the movie must be there, picture for
// picture: a movie that does not hold it is not repaired with it.
TEST(MovieRepair, UncompressedFramesNotedInTheMovieMustMatchIt) {
  InterruptedRecording recording;
  ASSERT_NO_FATAL_FAILURE(recording.Make({kDib, 11, 8, 8, 5, 0}));
  ASSERT_TRUE(SaveBmp(Picture(99), FrameFileName(recording.KeptFolder(), 7)));
  const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
  EXPECT_FALSE(outcome.completed);
  EXPECT_NE(outcome.error.find("frame 7 is not in the movie"), std::string::npos) << outcome.error;
  EXPECT_TRUE(fs::exists(PathOf(FrameFileName(recording.KeptFolder(), 7))));
}

// A power cut can leave a frame saved after the last flush empty: the
// other frames make the movie, and that file stays, named in the summary.
TEST(MovieRepair, AnEmptyKeptFrameStaysOutsideTheMovie) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  InterruptedRecording recording;
  ASSERT_NO_FATAL_FAILURE(recording.Make({kDib, 9, 6, 6, 6, 0}));
  const std::string empty = FrameFileName(recording.KeptFolder(), 9);
  fs::resize_file(PathOf(empty), 0);
  const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
  ASSERT_TRUE(outcome.completed) << outcome.error;
  EXPECT_EQ(outcome.unreadable, std::vector<int32_t>{9});
  EXPECT_NE(RepairSummary(outcome).find("left where they are: 9"), std::string::npos);
  const auto probe = testing::ProbeVideo(recording.Movie(), true);
  EXPECT_EQ(probe.at("nb_frames"), "8");
  EXPECT_EQ(probe.at("nb_read_packets"), "8");
  EXPECT_TRUE(fs::exists(PathOf(empty)));
  EXPECT_FALSE(fs::exists(PathOf(MovieNotePath(recording.KeptFolder()))));
}

}  // namespace
}  // namespace tlvr
