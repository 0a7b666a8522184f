#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "movie/build/movie_build.h"
#include "movie/faulty_disk.h"
#include "movie/live/movie_recording.h"
#include "movie/note/movie_id.h"
#include "movie/note/movie_note.h"
#include "movie/repair/avi_reader.h"
#include "movie/vfw/codec_xvid.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recorder.h"
#include "recording/recording_state.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

#ifdef _WIN32
// After our headers, whose names its macros would hide.
#include <windows.h>

#include "platform/os/windows_text.h"
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/x11_pattern.h"
#endif

namespace tlvr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kDay = 86400.0;
constexpr TDateTime kStart = 46000.5;

// What the system says when a folder on a file's path is missing.
#ifdef _WIN32
const std::string kNoSuchFolder = SystemErrorText(ERROR_PATH_NOT_FOUND);
#else
const std::string kNoSuchFolder = "No such file or directory";
#endif

// A picture of one colour, with the frame number in its first pixel so that
// the order of the frames in the movie can be read back.
Bitmap Frame(int32_t number, uint32_t colour = 0x204060) {
  Bitmap picture(24, 16, 32);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) picture.SetPixel(x, y, colour);
  picture.SetPixel(0, 0, static_cast<uint32_t>(number));
  return picture;
}

// Everything the build did to the window.
struct FakeWindow {
  std::vector<std::string> events;  // "show 10", "set 10", "hide"
  std::vector<std::string> messages;
  int processed = 0;

  BuildWindow Make(const std::string& movie, bool compress = false) {
    BuildWindow window;
    window.showProgress = [this](int32_t max) { events.push_back("show " + std::to_string(max)); };
    window.setProgress = [this](int32_t at) { events.push_back("set " + std::to_string(at)); };
    window.hideProgress = [this] { events.push_back("hide"); };
    window.processMessages = [this] { ++processed; };
    window.showMessage = [this](const std::string& text) { messages.push_back(text); };
    window.compress = compress;
    window.fileName = movie;
    return window;
  }
};

// The frame chunks in the movie's RIFF lists; -1 when it cannot be read.
int FrameChunksIn(const std::string& movie) {
  const std::vector<testing::RiffNode> riffs = testing::ReadRiffTree(movie);
  if (riffs.empty()) return -1;
  int frames = 0;
  for (const testing::RiffNode& riff : riffs) {
    const testing::RiffNode* movi = riff.Find("movi");
    if (movi == nullptr) continue;
    for (const testing::RiffNode& chunk : movi->children) {
      if (chunk.id == "00db" || chunk.id == "00dc") ++frames;
    }
  }
  return frames;
}

// Frames in the movie as ffprobe counts them; where it does not run, the
// frame chunks in the movie's RIFF lists. -1 when it cannot be read.
int FramesIn(const std::string& movie) {
  if (!testing::MediaToolsAvailable()) return FrameChunksIn(movie);
  auto info = testing::ProbeVideo(movie, true);
  return info.count("nb_read_packets") ? std::stoi(info["nb_read_packets"]) : -1;
}

// The colour 0x00RRGGBB at (x, y) of a decoded frame.
uint32_t PixelAt(const testing::DecodedVideo& video, size_t frame, int x, int y) {
  const uint8_t* p = video.frames[frame].data() + (static_cast<size_t>(y) * video.width + x) * 4;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

class MovieBuild : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string folder = dir.File("temp");
  std::string movie = dir.File("movie.avi");
  FakeWindow window;
  double seconds = 0;  // seconds since kStart that the fake clock shows
  // How long the recording ran before the stop, on the monotonic clock.
  std::chrono::milliseconds recorded{0};
  MonotonicClock::time_point loopStart = MonotonicClock::time_point(5000h);
  std::vector<std::chrono::milliseconds> waits;

  void SetUp() override {
    ForceDirectories(folder);
    RecordingProblems().Reset();
  }

  // `frames` numbers handed out, files written for all but `missing`.
  void Record(int32_t frames, const std::set<int32_t>& missing = {}) {
    for (int32_t n = 1; n <= frames; ++n)
      if (!missing.count(n)) {
        ASSERT_TRUE(SaveBmp(Frame(n), FrameFileName(folder, n)));
      }
    TotalFrames = frames;
    StartTime = kStart;
    loopStart += 1h;  // each recording starts at a moment of its own
    NoteRecordingStarted(loopStart);
    RecordingProblems().Reset();
    Recording = true;
  }

  BuildServices Services() {
    BuildServices services;
    services.wait = [this](std::chrono::milliseconds t) { waits.push_back(t); };
    services.now = [this] { return kStart + seconds / kDay; };
    services.monotonicNow = [this] { return loopStart + recorded; };
    services.endCaptures = [] { return size_t{0}; };
    services.folder = folder;
    return services;
  }

  bool Build(bool compress = false) { return BuildMovie(window.Make(movie, compress), Services()); }

  std::vector<std::string> FramesLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(PathOf(folder)))
      names.push_back(Utf8Of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(MovieRate, FramesOverTheRecordedTimeExactly) {
  struct Case {
    int32_t frames;
    std::chrono::milliseconds recorded;
    int64_t seconds;  // counted at the end, wait included: only without a recorded time
    MovieRate rate;
  };
  const Case cases[] = {
      {300, 10000ms, 12, {30, 1}},
      {91, 3100ms, 5, {910, 31}},  // not 18 fps: plays 3.1 s, as recorded
      {8, 3000ms, 5, {8, 3}},
      {1, 33ms, 2, {1000, 33}},
      {300, 0ms, 12, {25, 1}},       // no recorded time: whole frames per second
      {5, 0ms, 7, {1, 1}},           // never 0 frames per second
      {0, 2000ms, 4, {1, 1}},        // nothing recorded
      {3000000, 99999999ms, 1, {}},  // both too big for 32 bits: scaled down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const MovieRate got = MovieRateFor(c.frames, c.recorded, c.seconds);
    if (c.rate.rate != 0 && c.frames < 1000000) {
      EXPECT_EQ(got, c.rate);
      continue;
    }
    // The duration still matches the recording to far better than a frame.
    const double duration = double(c.frames) * got.scale / got.rate;
    EXPECT_NEAR(duration, c.recorded.count() / 1000.0, 0.001);
  }
}

TEST(MovieRate, AsPeopleReadItWithTwoDecimals) {
  struct Case {
    MovieRate rate;
    const char* text;
  };
  const Case cases[] = {
      {{181000, 5997}, "30.18"}, {{30, 1}, "30.00"},   {{2997, 100}, "29.97"},
      {{1000, 33}, "30.30"},     {{910, 31}, "29.35"}, {{2, 3}, "0.67"},
      {{1, 200}, "0.01"},        {{1, 201}, "0.00"},   {{4294967295u, 1}, "4294967295.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.rate) + "/" + std::to_string(c.rate.scale));
    EXPECT_EQ(FramesPerSecondText(c.rate), c.text);
  }
}

TEST_F(MovieBuild, TheMoviePlaysAsLongAsTheRecordingRanWithProgressAndGaps) {
  struct Case {
    int32_t frames;
    std::set<int32_t> missing;
    std::chrono::milliseconds recorded;
    double seconds;    // wall clock at the end, 2 s wait and build included
    const char* rate;  // as ffprobe reports it
    std::vector<std::string> progress;
  };
  const Case cases[] = {
      {300, {}, 10000ms, 12, "30/1", {}},
      {91, {}, 3100ms, 5, "910/31", {}},
      {5, {}, 7000ms, 9, "5/7", {"show 5", "hide"}},
      {10, {4, 7}, 3000ms, 5, "8/3", {"show 10", "set 10", "hide"}},
      {25, {}, 833ms, 3, "25000/833", {"show 25", "set 10", "set 20", "hide"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    window = FakeWindow{};
    waits.clear();
    Record(c.frames, c.missing);
    for (size_t i = 0; i < c.missing.size(); ++i) RecordingProblems().NoteUncopied("refused");
    recorded = c.recorded;
    seconds = c.seconds;
    ASSERT_TRUE(Build());

    EXPECT_FALSE(Recording.load());
    EXPECT_EQ(RecordedTime(), c.recorded);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{2000ms});
    if (!c.progress.empty()) {
      EXPECT_EQ(window.events, c.progress);
    }
    EXPECT_EQ(window.processed, c.frames / 10);
    ASSERT_EQ(window.messages.size(), 1u);
    // The summary still counts the seconds at the end.
    EXPECT_EQ(
        window.messages[0].substr(0, window.messages[0].find('\n')),
        "Frames: " + std::to_string(c.frames) + " Tempo gasto:" + std::to_string(int(c.seconds)));
    EXPECT_TRUE(FramesLeft().empty());

    const int expected = c.frames - static_cast<int>(c.missing.size());
    if (!testing::MediaToolsAvailable()) {
      EXPECT_EQ(FramesIn(movie), expected);
      continue;
    }
    auto info = testing::ProbeVideo(movie, true);
    EXPECT_EQ(info["codec_name"], "rawvideo");
    EXPECT_EQ(info["r_frame_rate"], c.rate);
    EXPECT_EQ(info["nb_read_packets"], std::to_string(expected));
    // As long as the recording, to within one frame.
    const double period = c.recorded.count() / 1000.0 / expected;
    EXPECT_NEAR(std::stod(info["duration"]), c.recorded.count() / 1000.0, period);
    const testing::DecodedVideo decoded = testing::DecodeBgra(movie);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(expected));
    uint32_t previous = 0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {  // in number order, gaps closed
      EXPECT_GT(PixelAt(decoded, i, 0, 0), previous);
      previous = PixelAt(decoded, i, 0, 0);
    }
  }
}

TEST_F(MovieBuild, StopWithoutRecordingAndASecondStop) {
  // A fresh process: nothing recorded, the start time is the epoch.
  TotalFrames = 0;
  StartTime = 0;
  seconds = 0;
  ASSERT_TRUE(Build());
  EXPECT_FALSE(FileExists(movie));
  const int64_t sinceEpoch = static_cast<int64_t>(kStart * kDay);
  EXPECT_EQ(window.messages.back(), "Frames: 0 Tempo gasto:" + std::to_string(sinceEpoch));

  Record(12);
  seconds = 4;
  ASSERT_TRUE(Build());
  ASSERT_TRUE(FileExists(movie));
  fs::remove(movie);
  ASSERT_TRUE(Build());  // the frames are in the first movie: nothing is handed over
  EXPECT_FALSE(FileExists(movie));
  EXPECT_EQ(window.messages.back(),
            "Frames: 12 Tempo gasto:4\nNo frame was waiting: every frame is in the movie already.");

  // Numbers handed out whose files never came, and no movie before.
  Record(3, {1, 2, 3});
  ASSERT_TRUE(Build());
  EXPECT_EQ(window.messages.back(), "Frames: 3 Tempo gasto:4\nNo frame was recorded.");
}

TEST_F(MovieBuild, AStaleFileUnderAFailedNumberIsTakenIn) {
  Record(3, {2});
  ASSERT_TRUE(SaveBmp(Frame(2, 0xFF0000), FrameFileName(folder, 2)));  // left by an earlier run
  seconds = 3;
  ASSERT_TRUE(Build());
  EXPECT_EQ(FramesIn(movie), 3);
  if (!testing::MediaToolsAvailable()) return;
  const testing::DecodedVideo decoded = testing::DecodeBgra(movie);
  ASSERT_EQ(decoded.frames.size(), 3u);
  EXPECT_EQ(PixelAt(decoded, 1, 5, 5), 0xFF0000u);
}

TEST_F(MovieBuild, RefusedFramesStayOnDiskAndTheMessageSaysWhy) {
  struct Case {
    const char* what;
    std::string movie;
    bool compress;
    const char* line;
    const char* cause;
  };
  vfw::SetXvidLibraryNameForTesting("libxvidcore-not-installed.so.4");
  const Case cases[] = {
      {"no folder for the movie", dir.File("missing/movie.avi"), false,
       "Unable to Create the Movie File", kNoSuchFolder.c_str()},
      {"no codec", dir.File("x.avi"), true,
       "Unable to Create Compressed Stream: Check your CODEC options",
       "libxvidcore-not-installed.so.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = FakeWindow{};
    movie = c.movie;
    Record(15);
    seconds = 5;
    ASSERT_TRUE(Build(c.compress));
    EXPECT_EQ(FramesLeft().size(), 15u);  // nothing recorded is lost
    ASSERT_EQ(window.messages.size(), 1u);
    // The fixed text, then the cause.
    EXPECT_EQ(
        window.messages[0].rfind(std::string("Frames: 15 Tempo gasto:5\n") + c.line + ": ", 0), 0u)
        << window.messages[0];
    EXPECT_NE(window.messages[0].find(c.cause), std::string::npos) << window.messages[0];
    EXPECT_EQ(window.events.back(), "hide");
  }
  vfw::SetXvidLibraryNameForTesting(nullptr);
}

// A sync the disk failed is final, whatever a later one says: the files
// of the frames written since the last good sync stay, and the summary says
// why the movie holds fewer. A build from files flushes every 30 frames,
// with two syncs each (frames, then header), and once more at the end.
TEST_F(MovieBuild, AFailedSyncKeepsTheFramesItMayHaveLost) {
  struct Case {
    const char* what;
    int32_t frames;
    int failSync;
    int32_t framesKept;  // in the movie; the files of the others stay
    bool framesRefused;  // frames came after the failed flush
  };
  const Case cases[] = {
      {"the first flush", 70, 1, 0, true},
      {"the second flush", 70, 3, 30, true},
      {"the last flush", 20, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = FakeWindow{};
    testing::FaultyDisk disk({.failSync = c.failSync});
    Record(c.frames);
    seconds = 5;
    ASSERT_TRUE(Build());
    EXPECT_EQ(FramesLeft().size(), static_cast<size_t>(c.frames - c.framesKept));
    EXPECT_EQ(FrameChunksIn(movie), c.framesKept);
    if (c.framesKept > 0) {  // ffprobe counts none as N/A
      EXPECT_EQ(FramesIn(movie), c.framesKept);
    }
    const std::string lost = "cannot flush " + movie + ": " + SystemErrorText(testing::IoError());
    const std::string kept =
        c.framesKept == 0 ? "no frame" : "only the " + std::to_string(c.framesKept) + " frames";
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0],
              "Frames: " + std::to_string(c.frames) + " Tempo gasto:5" +
                  (c.framesRefused ? "\nUnable to Flush the Movie File to Disk: " + lost : "") +
                  "\nUnable to Complete the Movie File: " + lost + "; the movie keeps " + kept +
                  " on the disk before that");
    fs::remove(movie);
    for (const auto& entry : fs::directory_iterator(PathOf(folder))) fs::remove(entry.path());
  }
}

TEST_F(MovieBuild, ACorruptFrameIsSkippedAndKept) {
  Record(12);
  std::ofstream(FrameFileName(folder, 6), std::ios::trunc) << "not a picture";
  seconds = 4;
  ASSERT_TRUE(Build());
  EXPECT_EQ(FramesLeft(), std::vector<std::string>{"6.bmp"});
  EXPECT_EQ(FramesIn(movie), 11);
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(testing::DecodeBgra(movie).frames.size(), 11u);
  }
  EXPECT_NE(window.messages[0].find("\n1 frame file(s) could not be read"), std::string::npos);
}

// A full disk is a small tmpfs mounted for the test, and a movie that cannot
// be completed comes from a file size limit in a child process: both only on
// POSIX systems.
#ifndef _WIN32

// The movie's disk fills up part way: every frame not in the movie stays on
// disk, and a second stop puts those into a new file rather than replacing
// the movie that holds the frames already deleted.
TEST_F(MovieBuild, ADiskThatFillsUpKeepsEveryFrameAndASecondStopMakesANewFile) {
  const std::string small = dir.File("small");
  ForceDirectories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{small};
  movie = small + "/movie.avi";
  Record(100);  // 100 frames of 1.5 KiB do not fit in 128 KiB with the headers (66 KiB)
  recorded = 3300ms;
  seconds = 6;
  ASSERT_TRUE(Build());
  const int inMovie = FramesIn(movie);
  EXPECT_GT(inMovie, 0);
  EXPECT_LT(inMovie, 100);
  // The disk could not take the index either, so the frames since the last
  // flush are not known to be safe in the movie: their files stay too.
  const int kept = static_cast<int>(FramesLeft().size());
  EXPECT_GE(kept, 100 - inMovie) << window.messages[0];
  EXPECT_LE(kept, 100 - inMovie + 30) << window.messages[0];  // at most one batch both ways
  EXPECT_NE(window.messages[0].find(
                "\nUnable to Write Video Stream to the output Movie File: cannot write " + movie +
                ": No space left on device"),
            std::string::npos)
      << window.messages[0];

  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0) << strerror(errno);
  ASSERT_TRUE(Build());  // "Parar" again, once there is room
  const std::string second = small + "/movie-2.avi";
  EXPECT_EQ(FramesIn(movie), inMovie);  // untouched
  EXPECT_EQ(FramesIn(second), kept);
  EXPECT_TRUE(FramesLeft().empty());
  EXPECT_EQ(window.messages[1], "Frames: 100 Tempo gasto:6\nThe movie was written to " + second);
  // Both play at the recording's rate.
  EXPECT_EQ(testing::ProbeVideo(second)["r_frame_rate"], "1000/33");

  // A new recording may replace the file the user chose again.
  Record(3);
  ASSERT_TRUE(Build());
  EXPECT_EQ(FramesIn(movie), 3);
  EXPECT_EQ(window.messages[2], "Frames: 3 Tempo gasto:6");
}

// The frames fit on the disk but the movie's index does not: the movie
// cannot be completed, and the summary says so rather than report success.
TEST_F(MovieBuild, AMovieThatCannotBeCompletedIsReportedWithItsCause) {
  Record(5);
  recorded = 165ms;
  seconds = 3;
  ASSERT_TRUE(Build());
  std::ifstream whole(movie, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
  // The movie's own, after the last frame (and after the flush's, which
  // came with the frames).
  const size_t index = bytes.rfind("ix00");
  ASSERT_NE(index, std::string::npos);
  fs::remove(movie);

  Record(5);
  // Room for every frame and the start of the index, no more.
  const int result = testing::RunUnderFileSizeLimit(index + 16, [&] {
    if (!Build()) return 2;
    const std::string expected =
        "Frames: 5 Tempo gasto:3\nUnable to Complete the Movie File: cannot write " + movie +
        ": File too large";
    if (window.messages.back() == expected) return 0;
    std::fprintf(stderr, "summary: %s\n", window.messages.back().c_str());
    return 1;
  });
  EXPECT_EQ(result, 0) << "1: another summary (above); 2: no build";
  EXPECT_EQ(FramesIn(movie), 5);  // still read up to its last whole frame
  EXPECT_TRUE(FramesLeft().empty());
}

#endif  // _WIN32

// Sets when the file at `path` was last written. std::filesystem's own
// setter keeps whole seconds only with mingw's standard library, so Windows
// is asked directly.
void SetLastWriteTime(const std::string& path, fs::file_time_type time) {
#ifdef _WIN32
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto since1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
  const auto ticks = static_cast<uint64_t>(
      (std::chrono::duration_cast<Ticks>(since1970) + std::chrono::seconds(11644473600)).count());
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << path;
  CloseHandle(file);
#else
  fs::last_write_time(path, time);
#endif
}

// Frames an earlier recording left, moved aside, become a movie timed by
// when they were saved; stray files beside them are left alone.
TEST_F(MovieBuild, FramesOfAnEarlierRecordingBecomeAMovieTimedByTheirFiles) {
  const std::string kept = dir.File("temp-kept-20261215-093000");
  ASSERT_TRUE(ForceDirectories(kept));
  const auto first = fs::file_time_type::clock::now() - 1h;
  for (int32_t n : {1, 2, 3, 5, 6, 7}) {  // 4 never saved
    ASSERT_TRUE(SaveBmp(Frame(n), FrameFileName(kept, n)));
    ASSERT_NO_FATAL_FAILURE(SetLastWriteTime(FrameFileName(kept, n), first + (n - 1) * 100ms));
  }
  for (const char* stray : {".8.bmp.77.1", "notes.txt", "0.bmp", "x7.bmp"})
    std::ofstream(kept + "/" + stray) << "not a frame";
  const KeptFrames found = FindKeptFrames(kept);
  EXPECT_EQ(found.last, 7);
  EXPECT_EQ(found.count, 6);
  EXPECT_EQ(found.span, 633ms);  // 600 ms between the first and the last, and the last's period

  ASSERT_TRUE(BuildMovieFromKeptFrames(window.Make(movie), kept));
  EXPECT_EQ(window.messages[0], "Frames: 6 Tempo gasto:0");
  EXPECT_EQ(FramesIn(movie), 6);
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(testing::ProbeVideo(movie)["r_frame_rate"], "2000/211");  // 6 frames in 633 ms
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(PathOf(kept))) {
    left.insert(Utf8Of(entry.path().filename()));
  }
  EXPECT_EQ(left, (std::set<std::string>{".8.bmp.77.1", "notes.txt", "0.bmp", "x7.bmp"}));
}

// Once its frames are safely in a movie, the folder that kept them goes,
// if nothing else is in it; a file of someone else's, or frames the movie
// could not take, keep it as it is.
TEST_F(MovieBuild, AKeptFolderGoesOnceItsFramesAreInAMovie) {
  struct Case {
    const char* what;
    std::string movie;
    std::vector<std::string> others;  // put beside the frames
    bool folderStays;
    size_t left;  // files left in it
  };
  // The note of the movie they were recorded into, which could not be
  // completed with them, has no frame left to point at once they are in a
  // movie of their own.
  const std::string note = kMovieNoteName;
  const Case cases[] = {
      {"only frames", dir.File("kept.avi"), {}, false, 0},
      {"a file of someone else's", dir.File("kept.avi"), {"notes.txt"}, true, 1},
      {"a movie that cannot be written", dir.File("missing/kept.avi"), {}, true, 3},
      {"with the note of their movie", dir.File("kept.avi"), {note}, false, 0},
      {"with the note, a movie that cannot be written",
       dir.File("missing/kept.avi"),
       {note},
       true,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window = FakeWindow{};
    const std::string kept = dir.File("temp-kept-20261215-093000");
    ASSERT_TRUE(ForceDirectories(kept));
    for (int32_t n = 1; n <= 3; ++n) ASSERT_TRUE(SaveBmp(Frame(n), FrameFileName(kept, n)));
    for (const std::string& other : c.others) std::ofstream(kept + "/" + other) << "not a frame";

    ASSERT_TRUE(BuildMovieFromKeptFrames(window.Make(c.movie), kept));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(fs::exists(PathOf(kept)), c.folderStays) << window.messages[0];
    if (c.folderStays) {
      EXPECT_EQ(static_cast<size_t>(
                    std::distance(fs::directory_iterator(PathOf(kept)), fs::directory_iterator())),
                c.left);
    }
    fs::remove_all(PathOf(kept));
  }
}

// Among kept frames, a stray high number is one frame like any other (not a
// reason to look up every number below it), a name with leading zeros is
// nobody's frame, and only regular files are read: a FIFO (where links and
// FIFOs can be made) neither blocks the build nor is taken, and a link is
// not followed. None of them is deleted.
TEST_F(MovieBuild, KeptFramesAreTheRegularFramesFoundInNumberOrder) {
  const std::string kept = dir.File("temp-kept-20261215-093000");
  ASSERT_TRUE(ForceDirectories(kept));
  for (int32_t n : {999999999, 2, 1}) ASSERT_TRUE(SaveBmp(Frame(n), FrameFileName(kept, n)));
  std::set<std::string> strays{"0007.bmp", "notes.txt"};
  ASSERT_TRUE(SaveBmp(Frame(7), kept + "/0007.bmp"));
  std::ofstream(kept + "/notes.txt") << "not a frame";
#ifndef _WIN32
  ASSERT_EQ(mkfifo((kept + "/5.bmp").c_str(), 0600), 0) << std::strerror(errno);
  ASSERT_TRUE(SaveBmp(Frame(6), dir.File("elsewhere.bmp")));
  ASSERT_EQ(symlink(dir.File("elsewhere.bmp").c_str(), (kept + "/6.bmp").c_str()), 0);
  strays.insert({"5.bmp", "6.bmp"});
#endif
  const KeptFrames found = FindKeptFrames(kept);
  EXPECT_EQ(found.numbers, (std::vector<int32_t>{1, 2, 999999999}));
  EXPECT_EQ(found.count, 3);

  ASSERT_TRUE(BuildMovieFromKeptFrames(window.Make(movie), kept));
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].rfind("Frames: 3 Tempo gasto:", 0), 0u) << window.messages[0];
  EXPECT_EQ(window.events, (std::vector<std::string>{"show 3", "hide"}));
  EXPECT_EQ(FramesIn(movie), 3);
  if (testing::MediaToolsAvailable()) {
    const testing::DecodedVideo video = testing::DecodeBgra(movie);
    ASSERT_EQ(video.frames.size(), 3u) << video.error;
    EXPECT_EQ(PixelAt(video, 0, 0, 0), 1u);
    EXPECT_EQ(PixelAt(video, 1, 0, 0), 2u);
    EXPECT_EQ(PixelAt(video, 2, 0, 0), 999999999u & 0xFFFFFFu);
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(PathOf(kept))) {
    left.insert(Utf8Of(entry.path().filename()));
  }
  EXPECT_EQ(left, strays);
  EXPECT_TRUE(FileExists(dir.File("elsewhere.bmp")) || strays.count("6.bmp") == 0);
}

// What went wrong while recording reaches the summary with its reason.
TEST_F(MovieBuild, FramesLostWhileRecordingAreCountedWithTheirReason) {
  Record(10, {8, 9, 10});
  RecordingProblems().NoteUnsaved("cannot write /t/.8.bmp.1.1: No space left on device");
  RecordingProblems().NoteUnsaved("cannot write /t/.9.bmp.1.2: No space left on device");
  RecordingProblems().NoteUncopied("the X server did not give the image");
  recorded = 330ms;
  seconds = 3;
  ASSERT_TRUE(Build());
  EXPECT_EQ(window.messages[0],
            "Frames: 10 Tempo gasto:3\n"
            "2 frames could not be saved: cannot write /t/.8.bmp.1.1: No space left on device\n"
            "1 frame could not be copied from the screen: the X server did not give the image");
  EXPECT_EQ(FramesIn(movie), 7);

  // With no frame at all, the reason stands in for a bare "No frame was recorded.".
  window = FakeWindow{};
  Record(0);
  TotalFrames = 4;
  RecordingProblems().NoteUncopied("no screen to copy from");
  ASSERT_TRUE(Build());
  EXPECT_EQ(window.messages[0],
            "Frames: 4 Tempo gasto:3\n1 frame could not be copied from the screen: no screen to "
            "copy from");

  // The screen went away during the recording, which stopped by itself.
  window = FakeWindow{};
  Record(6, {6});
  RecordingProblems().NoteUncopied("the compositor closed the connection");
  RecordingProblems().RequestStop("the compositor closed the connection");
  ASSERT_TRUE(Build());
  EXPECT_EQ(window.messages[0],
            "Frames: 6 Tempo gasto:3\n"
            "1 frame could not be copied from the screen: the compositor closed the connection\n"
            "The recording stopped by itself: the compositor closed the connection");
  EXPECT_EQ(FramesIn(movie), 5);

  // A recording that started without its start mark says why it started late.
  window = FakeWindow{};
  Record(3);
  RecordingProblems().NoteLateStart("it showed other colours at (10, 20)");
  ASSERT_TRUE(Build());
  EXPECT_EQ(window.messages[0],
            "Frames: 3 Tempo gasto:3\n"
            "The recording started 3 s after the save dialog closed: copies of the screen never "
            "showed the start mark on the frame line (it showed other colours at (10, 20)).");

  // Ticks skipped because the captures or the movie could not keep up, each
  // cause on its own line, and captures that never ended: none is silent,
  // and none counts in the movie's time.
  window = FakeWindow{};
  Record(12, {11, 12});
  RecordingProblems().NoteSkipped("saving frames could not keep up");
  RecordingProblems().NoteSkipped("writing the movie could not keep up");
  RecordingProblems().NoteSkipped("saving frames could not keep up");
  BuildServices services = Services();
  services.endCaptures = [] { return size_t{2}; };
  recorded = 330ms;
  ASSERT_TRUE(BuildMovie(window.Make(movie, false), services));
  EXPECT_EQ(window.messages[0],
            "Frames: 12 Tempo gasto:3\n"
            "2 frames were skipped: saving frames could not keep up\n"
            "1 frame was skipped: writing the movie could not keep up\n"
            "2 captures had not ended a minute after the recording stopped; their frames are "
            "not in the movie.");
  EXPECT_EQ(FramesIn(movie), 10);
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(testing::ProbeVideo(movie)["avg_frame_rate"], "1000/33");  // 10 frames in 330 ms
  }
}

TEST_F(MovieBuild, ASecondBuildWhileOneRunsDoesNothing) {
  Record(10);
  seconds = 2;
  bool nestedStarted = true;
  BuildWindow outer = window.Make(movie);
  outer.processMessages = [&] { nestedStarted = BuildMovie(window.Make(movie), Services()); };
  ASSERT_TRUE(BuildMovie(outer, Services()));
  EXPECT_FALSE(nestedStarted);
  EXPECT_FALSE(BuildRunning());
  EXPECT_EQ(window.messages.size(), 1u);
}

// Copies black, but its second copy throws, as a copy does that finds no
// memory for a frame-sized picture.
class ScreenThatThrowsOnce : public ScreenSource {
 public:
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    if (++copies_ == 2) throw std::bad_alloc();
    out.Resize(area.Width(), area.Height(), 32);
    return CopyResult::Ok();
  }

 private:
  std::atomic<int> copies_{0};
};

// A capture that throws on the pool during a recording whose movie is
// written as it records: "Parar" still completes the movie, with every
// other frame, and the summary says what became of the one.
TEST(RecordAndBuild, ACaptureThatThrowsIsToldAndDoesNotHoldTheStop) {
  SetScreenOpener([](std::string*, const std::atomic<bool>*, bool) {
    return std::make_unique<ScreenThatThrowsOnce>();
  });
  const WindowGeometry window{0, 0, 16 + 86 + 6, 12 + 6, 86, 0, 0, 0};
  testing::TempDir dir;
  const std::string movie = dir.File("thrown.avi");
  std::string error;
  TotalFrames = 0;  // not an earlier test's count, before the loop resets it
  ASSERT_TRUE(StartMovieRecording(window, movie, false, &error)) << error;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;  // a watchdog, not a measure
  while (TotalFrames.load() < 5 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  FakeWindow fake;
  ASSERT_TRUE(BuildMovie(fake.Make(movie, false)));
  SetScreenOpener({});

  ASSERT_EQ(fake.messages.size(), 1u);
  const std::string& message = fake.messages[0];
  const int32_t frames = TotalFrames.load();
  EXPECT_GE(frames, 5);
  EXPECT_EQ(message.substr(0, message.find(" Tempo")), "Frames: " + std::to_string(frames));
  const size_t lines = message.find('\n');
  ASSERT_NE(lines, std::string::npos) << message;
  EXPECT_EQ(message.substr(lines), "\n1 frame could not be captured: not enough memory");
  EXPECT_EQ(FramesIn(movie), frames - 1);
  // No frame file waits: every frame is in the movie (the folder may hold
  // the program's own lock on Windows).
  for (const auto& entry : fs::directory_iterator(PathOf(GetPath()))) {
    EXPECT_FALSE(IsFrameFolderFile(Utf8Of(entry.path().filename()))) << entry.path();
  }
}

class BlackScreen : public ScreenSource {
 public:
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    return CopyResult::Ok();
  }
};

// While it records, the note in the frame folder knows the movie by the id
// the movie holds, and which frames its flushes made durable; it goes once
// the movie is completed.
TEST(RecordAndBuild, TheNoteKnowsTheMovieByTheIdInIt) {
  SetScreenOpener(
      [](std::string*, const std::atomic<bool>*, bool) { return std::make_unique<BlackScreen>(); });
  const WindowGeometry window{0, 0, 16 + 86 + 6, 12 + 6, 86, 0, 0, 0};
  testing::TempDir dir;
  const std::string movie = dir.File("noted.avi");
  std::string error;
  ASSERT_TRUE(StartMovieRecording(window, movie, false, &error)) << error;
  std::optional<MovieNote> note;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;  // a watchdog, not a measure
  while (std::chrono::steady_clock::now() < giveUp) {
    note = ReadMovieNote(GetPath(), nullptr);
    if (note && note->movies.front().flushed.frames > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  const std::optional<AviMovie> written = ReadAviMovie(movie, &error);
  FakeWindow fake;
  ASSERT_TRUE(BuildMovie(fake.Make(movie, false)));
  SetScreenOpener({});

  ASSERT_TRUE(note && note->movies.size() == 1);
  const NotedMovie& noted = note->movies.front();
  ASSERT_GT(noted.flushed.frames, 0) << "no flush was noted";
  EXPECT_EQ(noted.id.size(), 32u) << noted.id;
  ASSERT_TRUE(noted.numbers);
  EXPECT_EQ(*noted.numbers, (FrameRuns{{1, noted.flushed.lastNumber}}));
  ASSERT_TRUE(written) << error;
  std::string id;
  for (const AviDataChunk& chunk : written->data) {
    if (chunk.id == kMovieIdChunk) id.assign(chunk.data.begin(), chunk.data.end());
  }
  EXPECT_EQ(id, noted.id);
  EXPECT_FALSE(ReadMovieNote(GetPath(), nullptr));
}

// The recording copies an X server's screen: X11 only.
#ifndef _WIN32

// A decoded frame as a 32-bit picture.
Bitmap FrameOf(const testing::DecodedVideo& video, size_t frame) {
  Bitmap picture(video.width, video.height, 32);
  for (int y = 0; y < video.height; ++y) {
    std::memcpy(picture.RowFromTop(y), video.frames[frame].data() + size_t(y) * video.width * 4,
                size_t(video.width) * 4);
  }
  return picture;
}

// The whole road without a window: a picture that changes on the screen,
// a recording of about 3 s whose movie is written while it records, then
// the stop with its real waits.
TEST(RecordAndBuild, TheMovieFollowsTheScreenInOrder) {
  if (const std::string why = testing::NoDisplayReason(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  auto pattern = testing::X11Pattern::Show({300, 200, 520, 360}, 1, &error);
  ASSERT_NE(pattern, nullptr) << error;
  // Client area whose see-through part, inside its frame, is 200 x 140 at (302, 202).
  const WindowGeometry window{300, 200, 200 + 86 + 6, 140 + 6, 86, 0, 0, 0};
  const TRect area{302, 202, 502, 342};
  testing::TempDir dir;
  const std::string movie = dir.File("screen.avi");

  ASSERT_TRUE(StartMovieRecording(window, movie, false, &error)) << error;
  constexpr uint32_t kLastSeed = 20;
  for (uint32_t seed = 2; seed <= kLastSeed; ++seed) {
    std::this_thread::sleep_for(150ms);
    pattern->Redraw(seed);
  }
  FakeWindow fake;
  ASSERT_TRUE(BuildMovie(fake.Make(movie, false)));

  ASSERT_EQ(fake.messages.size(), 1u);
  const std::string& message = fake.messages[0];
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  const int frames = FramesIn(movie);
  EXPECT_EQ(message.substr(0, message.find(" Tempo")), "Frames: " + std::to_string(frames));
  // How many frames a loaded machine manages is no fault of the build (the
  // pace is tested on a fake clock); that the movie follows every change
  // to the end is checked below.
  EXPECT_GT(frames, 0);
  EXPECT_TRUE(fs::is_empty(GetPath()));

  std::vector<Bitmap> expected;
  for (uint32_t seed = 1; seed <= kLastSeed; ++seed) {
    pattern->Redraw(seed);
    expected.push_back(pattern->Expected(area));
  }
  const testing::DecodedVideo decoded = testing::DecodeBgra(movie);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(frames));
  size_t seen = 0;  // index of the picture the previous frame showed
  for (size_t i = 0; i < decoded.frames.size(); ++i) {
    const Bitmap frame = FrameOf(decoded, i);
    size_t match = seen;
    while (match < expected.size() && testing::BitmapDifference(expected[match], frame) != "") {
      ++match;
    }
    ASSERT_LT(match, expected.size())
        << "frame " << i << " shows no picture at or after the one before";
    seen = match;
  }
  EXPECT_GE(seen, kLastSeed - 2);  // it followed the changes to the end
}

#endif  // _WIN32

}  // namespace
}  // namespace tlvr
