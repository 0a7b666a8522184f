#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/thread_pool.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/frame_queue.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tlvr {
namespace {

namespace fs = std::filesystem;

// What the system says of a path through a file, as if through a folder.
#ifdef _WIN32
const std::string kNotAFolder = SystemErrorText(ERROR_PATH_NOT_FOUND);
#else
const std::string kNotAFolder = "Not a directory";
#endif

TEST(FrameFolder, TempBesideTheExecutableCreatedOnEveryCall) {
  const std::string expected = ExecutableDirectory() + "temp";
  fs::remove_all(PathOf(expected));
  EXPECT_EQ(GetPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // Where the lock is a file inside the folder (Windows), the folder cannot
  // be removed while the process holds it; elsewhere it can, and is made
  // again.
  std::error_code ignored;
  fs::remove_all(PathOf(expected), ignored);
  EXPECT_EQ(GetFileName(12), expected + "/12.bmp");
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(FrameFileName("/x/temp", 1000), "/x/temp/1000.bmp");
}

// Paints every copy in one colour, or fails like a screen that went away.
class FakeScreen : public ScreenSource {
 public:
  CopyResult Copy(const TRect& area, Bitmap& out) override {
    out.Resize(area.Width(), area.Height(), 32);
    for (int32_t y = 0; y < out.Height(); ++y)
      for (int32_t x = 0; x < out.Width(); ++x) out.SetPixel(x, y, 0x336699);
    return CopyResult::Ok();
  }
};

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathOf(folder))) {
    names.insert(Utf8Of(entry.path().filename()));
  }
  return names;
}

// FilesIn, less the lock's own file where the system locks a file inside
// the folder.
std::set<std::string> FramesIn(const std::string& folder) {
  std::set<std::string> names = FilesIn(folder);
  std::erase_if(names, [](const std::string& name) { return FolderLock::IsLockFile(name); });
  return names;
}

// Captures on many threads at once, ending in any order: one file per
// number, and the queue hands the frames on in number order, each with its
// picture while pictures are left to lend, and by number alone after.
TEST(CaptureFrame, ConcurrentCapturesLeaveOneFilePerNumberAndQueueInOrder) {
  testing::TempDir dir;
  FakeScreen screen;
  constexpr int kCaptures = 200;
  constexpr size_t kPictures = 6;
  auto frames = std::make_shared<FrameQueue>(kPictures);
  auto session = std::make_shared<RecordingSession>(frames);
  Recording = true;
  const CaptureSetup setup{{0, 0, 31, 17}, dir.File("temp"), &screen, nullptr, session};
  ThreadPool pool(16);
  for (int n = 1; n <= kCaptures; ++n) pool.Run([&setup, n] { CaptureFrame(setup, n); });
  pool.Drain();
  Recording = false;

  std::set<std::string> expected;
  for (int n = 1; n <= kCaptures; ++n) expected.insert(std::to_string(n) + ".bmp");
  EXPECT_EQ(FilesIn(setup.folder), expected);   // no gap, no duplicate, no leftover
  EXPECT_EQ(frames->PicturesOut(), kPictures);  // nobody gave any back yet
  frames->End(kCaptures);
  int withPicture = 0;
  for (int n = 1; n <= kCaptures; ++n) {
    FrameQueue::Frame frame = frames->Take(n, std::chrono::milliseconds(0));
    ASSERT_EQ(frame.kind, FrameQueue::Frame::Kind::Saved) << n;
    ASSERT_EQ(frame.number, n);
    if (frame.picture) {
      ++withPicture;
      EXPECT_EQ(frame.picture->Pixel(30, 16), 0x336699u);
      frames->GiveBack(std::move(frame.picture));
    }
  }
  EXPECT_EQ(withPicture, static_cast<int>(kPictures));
  EXPECT_EQ(frames->PicturesOut(), 0u);
  EXPECT_EQ(frames->Take(kCaptures + 1, std::chrono::milliseconds(0)).kind,
            FrameQueue::Frame::Kind::End);
}

// Fails every copy, as a screen that went away or refused one copy.
class FailingScreen : public ScreenSource {
 public:
  explicit FailingScreen(CopyResult result) : result_(std::move(result)) {}
  CopyResult Copy(const TRect&, Bitmap&) override { return result_; }

 private:
  CopyResult result_;
};

TEST(CaptureFrame, FailuresUseTheNumberLeaveNoFileAndSayWhy) {
  testing::TempDir dir;
  FakeScreen screen;
  FailingScreen refusing(CopyResult::Failure("BadMatch from GetImage"));
  FailingScreen gone(CopyResult::Lost("the connection to the X server was lost"));
  std::ofstream(dir.File("blocker")) << "a file where the folder should be";
  const std::string throughAFile = "blocker/temp/1.bmp: " + kNotAFolder;
  struct Case {
    const char* what;
    TRect area;
    std::string folder;
    ScreenSource* screen;
    const char* unsavedReason;   // "" when no save failed
    const char* uncopiedReason;  // "" when no copy failed
    bool stops;                  // the recording should stop
  };
  const Case cases[] = {
      {"folder cannot be made",
       {0, 0, 8, 8},
       dir.File("blocker/temp"),
       &screen,
       throughAFile.c_str(),
       "",
       true},
      {"zero width", {5, 5, 5, 9}, dir.File("temp"), &screen, "", "empty", false},
      {"negative height", {5, 5, 9, 1}, dir.File("temp"), &screen, "", "empty", false},
      {"no screen", {0, 0, 8, 8}, dir.File("temp"), nullptr, "", "no screen", true},
      {"one copy refused", {0, 0, 8, 8}, dir.File("temp"), &refusing, "", "BadMatch", false},
      {"screen gone", {0, 0, 8, 8}, dir.File("temp"), &gone, "", "X server was lost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureProblems problems;
    const CaptureSetup setup{c.area, c.folder, c.screen, &problems, nullptr};
    EXPECT_NO_THROW(CaptureFrame(setup, 1));
    EXPECT_FALSE(FileExists(FrameFileName(c.folder, 1)));
    const CaptureProblems::Report report = problems.Read();
    EXPECT_EQ(report.unsaved, *c.unsavedReason ? 1 : 0);
    EXPECT_NE(report.unsavedReason.find(c.unsavedReason), std::string::npos)
        << report.unsavedReason;
    EXPECT_EQ(report.uncopied, *c.uncopiedReason ? 1 : 0);
    EXPECT_NE(report.uncopiedReason.find(c.uncopiedReason), std::string::npos)
        << report.uncopiedReason;
    EXPECT_EQ(problems.StopRequested(), c.stops);
  }
  EXPECT_FALSE(fs::exists(dir.File("temp")) && !fs::is_empty(dir.File("temp")));
}

// Where frames wait when the program's own folder cannot be written (an
// installed copy), and two copies running at once.
TEST(FrameFolder, FallsBackToTheUserCacheAndNeverSharesAFolder) {
  testing::TempDir dir;
  const std::string program = dir.File("bin/");
  const std::string cache = dir.File("cache");
  ASSERT_TRUE(ForceDirectories(program));
  const std::vector<std::string> places = FrameFolderPlaces(program, cache);
  ASSERT_EQ(places, (std::vector<std::string>{program + "temp", cache + "/telvrin/temp"}));

  std::vector<LockedFolder> held;
  auto choose = [&] {
    held.push_back(ChooseFrameFolder(places));
    return held.back().path;
  };
  EXPECT_EQ(choose(), program + "temp");
  EXPECT_EQ(choose(), program + "temp-2");  // the first is locked by another copy
  held[0].lock.reset();                     // that copy ended
  EXPECT_EQ(choose(), program + "temp");

  // A place that cannot be made (here a file stands where the folder would
  // be; for an installed copy, a folder only root may write): the cache.
  held.clear();
  fs::remove_all(program + "temp");
  std::ofstream(program + "temp") << "in the way";
  EXPECT_EQ(choose(), cache + "/telvrin/temp");
  EXPECT_EQ(choose(), cache + "/telvrin/temp-2");
  EXPECT_TRUE(fs::is_regular_file(program + "temp"));  // left alone
}

// The folder is locked, as the process's own frame folder is: the lock is
// never taken for a frame.
TEST(FrameFolder, ANewRecordingMovesEarlierFramesAsideIntoADatedFolder) {
  testing::TempDir dir;
  const std::string folder = dir.File("temp");
  const LockedFolder locked = ChooseFrameFolder({folder});
  ASSERT_EQ(locked.path, folder) << locked.error;
  std::string error;
  EXPECT_EQ(MoveAsideEarlierFrames(folder, 46006.5, &error), "");  // nothing there
  EXPECT_EQ(error, "");

  for (const char* name : {"1.bmp", "5.bmp", ".7.bmp.123.1"})
    std::ofstream(folder + "/" + name) << name;
  // 2025-12-15 12:00:00 local time, as days since 1899-12-30.
  const TDateTime noon = 46006.5;
  const std::string kept = MoveAsideEarlierFrames(folder, noon, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(kept, folder + "-kept-20251215-120000");
  EXPECT_TRUE(FramesIn(folder).empty());
  EXPECT_EQ(FilesIn(kept), (std::set<std::string>{"1.bmp", "5.bmp", ".7.bmp.123.1"}));

  // Another crash in the same second: a second kept folder, the first untouched.
  std::ofstream(folder + "/2.bmp") << "2";
  EXPECT_EQ(MoveAsideEarlierFrames(folder, noon, &error), kept + "-2");
  EXPECT_EQ(FilesIn(kept).size(), 3u);
}

}  // namespace
}  // namespace tlvr
