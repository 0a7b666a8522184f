#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "movie/frame_patterns.h"
#include "movie/note/movie_id.h"
#include "movie/note/movie_note.h"
#include "movie/repair/movie_repair.h"
#include "movie/vfw/codec.h"
#include "movie/writer/avi_from_bitmaps.h"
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
// saved as files, the movie took 1..appended but those in `notTaken` (their
// pictures could not be read back: their files stay), the last flush made
// those up to `flushed` durable (and was noted), the files of frames
// 1..deletedUpTo that it took were deleted (fewer than flushed: the
// deletion was cut short) but those in `undeleted`, and the movie file
// ends `cutBytes` before the end of what was written. A flush after frame
// `unnotedFlush` was not noted (its note lines could not be written): the
// files of its frames stay, and the next flush's lines name them. A note of
// the first version, as earlier versions wrote it, names no id and no
// frames, and the movie holds no id either.
struct Interruption {
  vfw::DWORD codec;
  int saved;
  int appended;
  int flushed;
  int deletedUpTo;
  uint64_t cutBytes;
  std::vector<int> notTaken = {};
  int unnotedFlush = 0;
  std::vector<int> undeleted = {};
  bool firstVersionNote = false;
};

bool Has(const std::vector<int>& numbers, int n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

class InterruptedRecording {
 public:
  void Make(const Interruption& cut) {
    fs::create_directory(KeptFolder());
    const std::string id = cut.firstVersionNote ? "" : NewMovieId();
    MovieNoteWriter note;
    if (!cut.firstVersionNote) {
      ASSERT_TRUE(note.Create(KeptFolder(), Movie(), id, nullptr));
    }
    const std::string live = dir_.File("live.avi");
    auto avi = TAviFromBitmaps::CreateAviFile(live, cut.codec, 1000, 33);
    if (!id.empty()) {
      ASSERT_EQ(avi->AddMovieData(kMovieIdChunk, {id.begin(), id.end()}), vfw::S_OK);
    }
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<int32_t> unnoted, noted, flushed;
    for (int n = 1; n <= cut.saved; ++n) {
      const std::string file = FrameFileName(KeptFolder(), n);
      ASSERT_TRUE(SaveBmp(Picture(n), file));
      fs::last_write_time(PathOf(file), start + (n - 1) * kSavedEvery);
      if (n <= cut.appended && !Has(cut.notTaken, n)) {
        const Bitmap picture = Picture(n);
        ASSERT_EQ(avi->AppendNewFrame(&picture), vfw::S_OK);
        flushed.push_back(n);
      }
      if (n == cut.unnotedFlush) {
        ASSERT_EQ(avi->FlushMovie(), vfw::S_OK);
        unnoted.insert(unnoted.end(), flushed.begin(), flushed.end());
        flushed.clear();
      }
      if (n == cut.flushed) {
        ASSERT_EQ(avi->FlushMovie(), vfw::S_OK);
        // As the note writer does, the lines name the frames of a flush
        // whose lines it could not write too.
        std::vector<int32_t> numbers = unnoted;
        numbers.insert(numbers.end(), flushed.begin(), flushed.end());
        const NoteFlush flush{numbers.back(), avi->FramesTaken(),
                              SavedAtMs(FrameFileName(KeptFolder(), 1)), SavedAtMs(file)};
        if (!cut.firstVersionNote) {
          ASSERT_TRUE(note.AddFlush(flush, numbers, nullptr));
        }
        firstVersionNote_ = "tlvr movie note 1\n" + Movie() + "\nflushed " +
                            std::to_string(flush.lastNumber) + " " + std::to_string(flush.frames) +
                            " " + std::to_string(flush.firstSavedMs) + " " +
                            std::to_string(flush.lastSavedMs) + "\n";
        noted = flushed;
        flushed.clear();
      }
    }
    for (const int n : noted) {
      if (n <= cut.deletedUpTo && !Has(cut.undeleted, n)) {
        fs::remove(PathOf(FrameFileName(KeptFolder(), n)));
      }
    }
    if (cut.firstVersionNote) {
      std::ofstream(MovieNotePath(KeptFolder()), std::ios::binary)
          << (cut.flushed > 0 ? firstVersionNote_ : "tlvr movie note 1\n" + Movie() + "\n");
    }
    // What the disk held when the program was killed.
    const uint64_t size = fs::file_size(PathOf(live));
    fs::copy_file(PathOf(live), PathOf(Movie()));
    fs::resize_file(PathOf(Movie()), size - cut.cutBytes);
    expectedSpan_ = (cut.saved - 1) * kSavedEvery + kFramePeriod;
  }

  std::string KeptFolder() const { return dir_.File("temp-kept-20251215-120000"); }
  std::string Movie() const { return dir_.File("movie.avi"); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::chrono::milliseconds ExpectedSpan() const { return expectedSpan_; }

 private:
  TempDir dir_;
  std::chrono::milliseconds expectedSpan_{0};
  std::string firstVersionNote_;
};

bool CodecAvailable(vfw::DWORD codec) {
  return vfw::OpenVideoCodec(codec) != nullptr;
}

std::vector<int> Numbers(int from, int to) {
  std::vector<int> numbers;
  for (int n = from; n <= to; ++n) numbers.push_back(n);
  return numbers;
}

// The movie holds the pictures of frames `numbers` once each, in that
// order, its header counts them, ffprobe and a decode read every one, and
// it plays at `rate`.
void ExpectMovieOf(const std::string& movie, vfw::DWORD codec, const std::vector<int>& numbers,
                   const MovieRate& rate) {
  std::string error;
  const auto probe = testing::ProbeVideo(movie, true, &error);
  ASSERT_FALSE(probe.empty()) << error;
  const std::string frames = std::to_string(numbers.size());
  EXPECT_EQ(probe.at("nb_frames"), frames);
  EXPECT_EQ(probe.at("nb_read_packets"), frames);
  EXPECT_EQ(probe.at("r_frame_rate"), std::to_string(rate.rate) + "/" + std::to_string(rate.scale));
  const testing::DecodedVideo decoded = testing::DecodeBgra(movie);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.frames.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(numbers[i]));
    const std::vector<uint8_t>& got = decoded.frames[i];
    if (codec == kDib) {
      EXPECT_TRUE(testing::SamePixels(Picture(numbers[i]), got));
    } else {
      // Lossy: closer to its own picture than to its neighbours'.
      const double own = testing::PsnrBgr(Picture(numbers[i]), got);
      if (i > 0) {
        EXPECT_GT(own, testing::PsnrBgr(Picture(numbers[i - 1]), got));
      }
      if (i + 1 < numbers.size()) {
        EXPECT_GT(own, testing::PsnrBgr(Picture(numbers[i + 1]), got));
      }
    }
  }
}

void ExpectWholeMovie(const std::string& movie, vfw::DWORD codec, int frames,
                      const MovieRate& rate) {
  ExpectMovieOf(movie, codec, Numbers(1, frames), rate);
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

// Kept frames numbered up to the last flushed one that the movie may not
// hold: a frame whose picture could not be read back while recording (its
// file stays, and the flushes go on past it), the frames of a flush whose
// note lines could not be written (their files stay), a file that could not
// be deleted. Each is in the repaired movie once, at its place; a note of
// the first version does not say where the movie may lack one, and such a
// frame stays where it is, named in the summary. Nothing is deleted that
// is not in the movie.
TEST(MovieRepair, KeptFramesTheMovieMayNotHoldGoInAtTheirPlaceOrStay) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Case {
    const char* what;
    Interruption cut;  // its codec set below
    std::vector<int> movie;
    std::vector<int> unplaced;           // left in the folder
    std::vector<int> unplacedXvid = {};  // when it differs: no picture to compare
  };
  const std::vector<int> noFive = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12};
  const Case cases[] = {
      // 5 not read back; 1-4 and 6-10 flushed, noted "flushed 10 9"; killed.
      // A note of the first version, as earlier versions wrote them, repairs
      // as one of this version where the movie took every number.
      {"a deletion cut short, first version",
       {0, 11, 8, 8, 5, 0, {}, 0, {}, true},
       Numbers(1, 11),
       {}},
      {"a frame not read back", {0, 12, 12, 10, 10, 0, {5}}, Numbers(1, 12), {}},
      {"a frame not read back, first version",
       {0, 12, 12, 10, 10, 0, {5}, 0, {}, true},
       noFive,
       {5}},
      {"a frame not read back, a deletion cut short",
       {0, 12, 12, 10, 8, 0, {5}},
       Numbers(1, 12),
       {}},
      // 9 and 10 are found in the uncompressed movie, where they may be.
      {"a frame not read back, a deletion cut short, first version",
       {0, 12, 12, 10, 8, 0, {5}, 0, {}, true},
       noFive,
       {5},
       {5, 9, 10}},
      {"a flush whose note lines failed", {0, 8, 8, 6, 6, 0, {}, 3}, Numbers(1, 8), {}},
      {"a flush whose note lines failed, first version",
       {0, 8, 8, 6, 6, 0, {}, 3, {}, true},
       Numbers(1, 8),
       {}},
      {"a file not deleted", {0, 8, 8, 6, 6, 0, {}, 0, {2}}, Numbers(1, 8), {}},
      {"a file not deleted, first version",
       {0, 8, 8, 6, 6, 0, {}, 0, {2}, true},
       Numbers(1, 8),
       {}},
  };
  for (const vfw::DWORD codec : {kDib, kXvid}) {
    if (!CodecAvailable(codec)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(CodecName(codec)) + ": " + c.what);
      Interruption cut = c.cut;
      cut.codec = codec;
      const std::vector<int>& unplaced =
          codec == kXvid && !c.unplacedXvid.empty() ? c.unplacedXvid : c.unplaced;
      InterruptedRecording recording;
      ASSERT_NO_FATAL_FAILURE(recording.Make(cut));
      const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
      ASSERT_TRUE(outcome.completed) << outcome.error;
      EXPECT_EQ(outcome.framesKept + outcome.framesAdded, static_cast<int>(c.movie.size()));
      EXPECT_EQ(outcome.unplaced, std::vector<int32_t>(unplaced.begin(), unplaced.end()));
      const MovieRate rate =
          MovieRateFor(static_cast<int32_t>(c.movie.size()), recording.ExpectedSpan(), 0);
      ExpectMovieOf(recording.Movie(), codec, c.movie, rate);
      const std::string summary = RepairSummary(outcome);
      EXPECT_EQ(summary.find("may be in the movie already") != std::string::npos, !unplaced.empty())
          << summary;
      std::vector<int32_t> left;
      if (fs::exists(PathOf(recording.KeptFolder()))) {
        left = FindKeptFrames(recording.KeptFolder()).numbers;
        EXPECT_FALSE(fs::exists(PathOf(MovieNotePath(recording.KeptFolder()))));
      }
      EXPECT_EQ(left, std::vector<int32_t>(unplaced.begin(), unplaced.end())) << summary;
    }
  }
}

// The repair writes its copy, says in the note what the copy holds, and
// then puts it in the movie's place: stopped anywhere, also when it put
// kept frames in among the movie's own, the next repair finishes it.
TEST(MovieRepair, ARepairStoppedAtAnyStepIsFinishedByTheNext) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  struct Step {
    RepairStep stopAt;
    int occurrence;  // stop at the step's n-th passing
  };
  const Step steps[] = {
      {RepairStep::kFrameWritten, 3}, {RepairStep::kFrameWritten, 9},
      {RepairStep::kCopyDurable, 1},  {RepairStep::kNoted, 1},
      {RepairStep::kRenamed, 1},      {RepairStep::kFramesDeleted, 1},
  };
  struct Cut {
    const char* what;
    Interruption cut;  // its codec set below
  };
  const Cut cuts[] = {
      {"killed mid-chunk", {0, 12, 10, 4, 4, 10}},
      {"killed mid-chunk, first version", {0, 12, 10, 4, 4, 10, {}, 0, {}, true}},
      {"a frame not read back", {0, 12, 12, 10, 10, 0, {5}}},
  };
  for (const vfw::DWORD codec : {kDib, kXvid}) {
    if (!CodecAvailable(codec)) continue;
    for (const Cut& cut : cuts) {
      for (const Step& c : steps) {
        SCOPED_TRACE(std::string(CodecName(codec)) + ", " + cut.what + ": step " +
                     std::to_string(static_cast<int>(c.stopAt)) + " #" +
                     std::to_string(c.occurrence));
        Interruption interruption = cut.cut;
        interruption.codec = codec;
        InterruptedRecording recording;
        ASSERT_NO_FATAL_FAILURE(recording.Make(interruption));
        int passed = 0;
        RepairHooks stopping;
        stopping.goOn = [&](RepairStep step) {
          return step != c.stopAt || ++passed < c.occurrence;
        };
        EXPECT_FALSE(RepairMovie(recording.KeptFolder(), stopping).completed);
        const RepairOutcome second = RepairMovie(recording.KeptFolder());
        ASSERT_TRUE(second.completed) << second.error;
        ExpectWholeMovie(recording.Movie(), codec, interruption.saved,
                         MovieRateFor(interruption.saved, recording.ExpectedSpan(), 0));
        EXPECT_FALSE(fs::exists(PathOf(recording.KeptFolder())));
        EXPECT_FALSE(fs::exists(PathOf(recording.Movie() + ".repairing")));
      }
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
    ASSERT_TRUE(note.Create(kept, movie, NewMovieId(), nullptr));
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

// A kept frame the movie holds, by its note, must be its picture in an
// uncompressed movie: one that is not stays where it is, named in the
// summary, and the movie keeps its own; the rest is repaired.
TEST(MovieRepair, AKeptFrameUnlikeTheMoviesStaysAndTheMovieKeepsItsOwn) {
  SKIP_WITHOUT_MEDIA_TOOLS();
  for (const bool firstVersion : {false, true}) {
    SCOPED_TRACE(firstVersion ? "a note of the first version" : "a note of this version");
    InterruptedRecording recording;
    ASSERT_NO_FATAL_FAILURE(recording.Make({kDib, 11, 8, 8, 5, 0, {}, 0, {}, firstVersion}));
    const std::string odd = FrameFileName(recording.KeptFolder(), 7);
    ASSERT_TRUE(SaveBmp(Picture(99), odd));
    const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
    ASSERT_TRUE(outcome.completed) << outcome.error;
    EXPECT_EQ(outcome.unlike, std::vector<int32_t>{7});
    const std::string summary = RepairSummary(outcome);
    EXPECT_NE(summary.find("differ from the movie's frames of their numbers and were left where "
                           "they are: 7"),
              std::string::npos)
        << summary;
    ExpectWholeMovie(recording.Movie(), kDib, 11, MovieRateFor(11, recording.ExpectedSpan(), 0));
    EXPECT_EQ(FindKeptFrames(recording.KeptFolder()).numbers, std::vector<int32_t>{7});
  }
}

// The note knows its movie by the id the movie holds: a file saved under
// the movie's name since (another recording's, or any other movie) is no
// movie of the note's, also after a repair that was stopped. It is left
// as it is, and so is every kept frame, with the note; the reason reaches
// the summary.
TEST(MovieRepair, AnotherMovieUnderTheNameIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::optional<RepairStep> stoppedAt;  // a repair stopped there first
    bool ownId;                           // the other movie holds an id of its own
  };
  const Case cases[] = {
      {"another recording's", std::nullopt, true},
      {"a movie without an id", std::nullopt, false},
      {"after a repair stopped with its copy written", RepairStep::kCopyDurable, true},
      {"after a repair stopped with its copy noted", RepairStep::kNoted, false},
      {"after a repair stopped once its copy took the name", RepairStep::kRenamed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InterruptedRecording recording;
    ASSERT_NO_FATAL_FAILURE(recording.Make({kDib, 12, 10, 4, 4, 10}));
    if (c.stoppedAt) {
      RepairHooks stopping;
      stopping.goOn = [&](RepairStep step) { return step != *c.stoppedAt; };
      ASSERT_FALSE(RepairMovie(recording.KeptFolder(), stopping).completed);
    }
    {
      auto other = TAviFromBitmaps::CreateAviFile(recording.Movie(), kDib, 30, 1);
      const std::string id = NewMovieId();
      if (c.ownId) other->AddMovieData(kMovieIdChunk, {id.begin(), id.end()});
      for (int n = 1; n <= 20; ++n) {
        const Bitmap picture = Picture(100 + n);
        ASSERT_EQ(other->AppendNewFrame(&picture), vfw::S_OK);
      }
      ASSERT_EQ(other->CloseMovie(), vfw::S_OK);
    }
    const std::vector<uint8_t> otherBytes = testing::ReadFileBytes(recording.Movie(), 0, 1 << 24);
    const std::optional<MovieNote> note = ReadMovieNote(recording.KeptFolder(), nullptr);
    ASSERT_TRUE(note);
    const std::vector<int32_t> kept = FindKeptFrames(recording.KeptFolder()).numbers;

    const std::string reason = "is not the movie they were recorded into";
    const std::optional<InterruptedMovie> found = FindInterruptedMovie(recording.KeptFolder());
    ASSERT_TRUE(found);
    EXPECT_NE(found->error.find(reason), std::string::npos) << found->error;
    const RepairOutcome outcome = RepairMovie(recording.KeptFolder());
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(RepairSummary(outcome).rfind("The movie " + recording.Movie() +
                                               " could not be completed: the file " +
                                               recording.Movie() + " " + reason,
                                           0),
              0u)
        << RepairSummary(outcome);
    EXPECT_EQ(testing::ReadFileBytes(recording.Movie(), 0, 1 << 24), otherBytes);
    EXPECT_EQ(FindKeptFrames(recording.KeptFolder()).numbers, kept);
    const std::optional<MovieNote> after = ReadMovieNote(recording.KeptFolder(), nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->movies, note->movies);
  }
}

// The rate as people read it, not as the header stores it.
TEST(MovieRepair, TheSummaryGivesTheRateInFramesASecond) {
  RepairOutcome outcome;
  outcome.completed = true;
  outcome.moviePath = "m.avi";
  outcome.rate = {181000, 5997};
  const std::string summary = RepairSummary(outcome);
  EXPECT_NE(summary.find(", 30.18 frames a second."), std::string::npos) << summary;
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
