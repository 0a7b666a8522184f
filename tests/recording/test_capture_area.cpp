#include <gtest/gtest.h>

#include "recording/capture_area.h"

namespace tlvr {
namespace {

TEST(CaptureArea, InsideTheFrameLeftOfThePanel) {
  struct Case {
    WindowGeometry window;
    TRect area;
  };
  const Case cases[] = {
      // The window as designed: 554 x 376 inside the 2-pixel frame.
      {{0, 0, 646, 382, 86, 0, 0, 0}, {2, 2, 556, 378}},
      {{100, 50, 646, 382, 86, 23, 4, 4}, {106, 79, 660, 455}},
      {{10, 20, 100, 50, 86, 0, 0, 0}, {12, 22, 20, 66}},  // 8 x 44
      // Sizes of zero or less are passed on unchanged.
      {{0, 0, 92, 6, 86, 0, 0, 0}, {2, 2, 2, 2}},
      {{0, 0, 50, 3, 86, 0, 0, 0}, {2, 2, -40, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaptureArea(c.window), c.area)
        << c.window.clientWidth << "x" << c.window.clientHeight;
  }
  EXPECT_EQ(CaptureArea(cases[0].window).Width(), 554);
  EXPECT_EQ(CaptureArea(cases[0].window).Height(), 376);
  EXPECT_EQ(CaptureArea(cases[2].window).Width(), 8);
  EXPECT_EQ(CaptureArea(cases[2].window).Height(), 44);
}

}  // namespace
}  // namespace tlvr
