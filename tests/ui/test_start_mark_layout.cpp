// Where a frame shows the start mark, as both windows take it: the middle
// pixel line of each side, at the scale factors users run at, cut to the
// monitors, and none for a frame too small to have sides.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ui/start_mark_layout.h"

namespace tlvr {

std::ostream& operator<<(std::ostream& out, const TRect& r) {
  return out << "{" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << "}";
}

namespace {

TEST(StartMarkLayout, TheMiddleLineOfEachSideCutToTheMonitors) {
  const std::vector<TRect> oneScreen = {{0, 0, 1280, 1024}};
  struct Case {
    const char* what;
    DrawnFrame frame;
    std::vector<TRect> screens;
    std::vector<TRect> places;  // top, bottom, left, right, each cut to the screens in turn
  } const cases[] = {
      {"at 96 dpi",
       {100, 90, 560, 382, 2, 1.0},
       oneScreen,
       {{100, 90, 659, 91}, {100, 470, 659, 471}, {100, 90, 101, 471}, {658, 90, 659, 471}}},
      // Sides 3 screen pixels wide: their middle pixel.
      {"at a scale of 1.5",
       {150, 135, 560, 382, 2, 1.5},
       oneScreen,
       {{151, 136, 989, 137}, {151, 706, 989, 707}, {151, 136, 152, 707}, {988, 136, 989, 707}}},
      {"partly off the screen",
       {-120, -40, 560, 382, 2, 1.0},
       oneScreen,
       {{0, 340, 439, 341}, {438, 0, 439, 341}}},
      {"across two monitors",
       {1200, 100, 200, 100, 2, 1.0},
       {{0, 0, 1280, 1024}, {1280, 0, 2560, 1024}},
       {{1200, 100, 1280, 101},
        {1280, 100, 1399, 101},
        {1200, 198, 1280, 199},
        {1280, 198, 1399, 199},
        {1200, 100, 1201, 199},
        {1398, 100, 1399, 199}}},
      {"too small to have sides", {100, 90, 3, 382, 2, 1.0}, oneScreen, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StartMark mark = FrameMarkPlaces(c.frame, c.screens);
    EXPECT_EQ(mark.places, c.places);
    EXPECT_EQ(mark.rgb, kStartMarkRgb);
  }
}

}  // namespace
}  // namespace tlvr
