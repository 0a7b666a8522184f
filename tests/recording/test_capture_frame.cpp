/*
 * Runs CaptureFrame against a real X server and reads the result back from disk: a pattern is
 * shown, one frame is captured and saved, and the loaded BMP is compared with what the pattern
 * predicts. It skips when no display is available.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "platform/screen/x11/x11_screen.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"
#include "support/temp_dir.h"
#include "support/x11_pattern.h"

namespace tlvr {
namespace {

// Captures over a known pattern on the test X server: the frame file holds
// exactly the pixels of the area, black where the area leaves the screen.
TEST(CaptureFrameOnX, FrameFileHoldsTheAreaOfTheScreen) {
  if (const std::string why = testing::NoDisplayReason(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  std::unique_ptr<X11Screen> screen = X11Screen::Open(nullptr, &error);
  ASSERT_NE(screen, nullptr) << error;
  const int w = screen->ScreenWidth();
  const int h = screen->ScreenHeight();

  struct Case {
    const char* what;
    TRect pattern;
    TRect area;
  };
  // Each pattern covers the whole on-screen part of its area, so every expected pixel is known. In
  // the second case the area is 200 x 100, of which the right 50 columns and bottom 40 rows must
  // be black.
  const Case cases[] = {
      {"inside the screen", {100, 120, 700, 520}, {102, 122, 656, 498}},  // 554 x 376
      {"off the right and bottom", {w - 200, h - 100, w, h}, {w - 150, h - 60, w + 50, h + 40}},
      {"off the left and top", {0, 0, 300, 200}, {-40, -30, 120, 90}},
  };
  testing::TempDir dir;
  // Every case writes frame 1 in the same folder, so a new seed per case keeps a file left by the
  // previous one from matching.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pattern = testing::X11Pattern::Show(c.pattern, seed++, &error);
    ASSERT_NE(pattern, nullptr) << error;
    CaptureProblems problems;
    const CaptureSetup setup{c.area, dir.File("temp"), screen.get(), &problems, nullptr};
    CaptureFrame(setup, 1);
    EXPECT_EQ(problems.Read().uncopied, 0) << problems.Read().uncopiedReason;

    Bitmap saved;
    ASSERT_TRUE(LoadBmp(FrameFileName(setup.folder, 1), saved, &error)) << error;
    EXPECT_EQ(saved.Width(), c.area.Width());
    EXPECT_EQ(saved.Height(), c.area.Height());
    EXPECT_EQ(testing::BitmapDifference(pattern->Expected(c.area), saved), "");
  }
}

}  // namespace
}  // namespace tlvr
