#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/files.h"
#include "platform/thread_pool.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

namespace fs = std::filesystem;

TEST(FrameFolder, TempBesideTheExecutableCreatedOnEveryCall) {
  const std::string expected = ExecutableDirectory() + "temp";
  fs::remove_all(expected);
  EXPECT_EQ(GetPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  fs::remove_all(expected);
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
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(CaptureFrame, ConcurrentCapturesLeaveOneFilePerNumber) {
  testing::TempDir dir;
  FakeScreen screen;
  const CaptureSetup setup{{0, 0, 31, 17}, dir.File("temp"), &screen};
  TotalFrames = 0;
  ThreadPool pool(16);
  constexpr int kCaptures = 200;
  for (int i = 0; i < kCaptures; ++i) pool.Run([&setup] { CaptureFrame(setup); });
  pool.Drain();

  EXPECT_EQ(TotalFrames.load(), kCaptures);
  std::set<std::string> expected;
  for (int n = 1; n <= kCaptures; ++n) expected.insert(std::to_string(n) + ".bmp");
  EXPECT_EQ(FilesIn(setup.folder), expected);  // no gap, no duplicate, no leftover
}

TEST(CaptureFrame, FailuresUseTheNumberAndLeaveNoFile) {
  testing::TempDir dir;
  FakeScreen screen;
  std::ofstream(dir.File("blocker")) << "a file where the folder should be";
  struct Case {
    const char* what;
    CaptureSetup setup;
  };
  const Case cases[] = {
      {"folder cannot be made", {{0, 0, 8, 8}, dir.File("blocker/temp"), &screen}},
      {"zero width", {{5, 5, 5, 9}, dir.File("temp"), &screen}},
      {"negative height", {{5, 5, 9, 1}, dir.File("temp"), &screen}},
      {"no screen", {{0, 0, 8, 8}, dir.File("temp"), nullptr}},
  };
  for (const Case& c : cases) {
    TotalFrames = 0;
    EXPECT_NO_THROW(EXPECT_EQ(CaptureFrame(c.setup), 1)) << c.what;
    EXPECT_EQ(TotalFrames.load(), 1) << c.what;
    EXPECT_FALSE(FileExists(FrameFileName(c.setup.folder, 1))) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.File("temp")) && !fs::is_empty(dir.File("temp")));
}

}  // namespace
}  // namespace tlvr
