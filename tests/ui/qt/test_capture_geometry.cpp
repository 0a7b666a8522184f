// The window geometry a recording starts from, at several scale factors:
// the capture area it yields must lie inside the see-through part as Qt
// places it on the screen, clear of the frame by the same margins at every
// factor.

#include <gtest/gtest.h>

#include <cmath>

#include "recording/capture_area.h"
#include "ui/qt/capture_geometry.h"

namespace tlvr {
namespace {

TEST(DeviceGeometry, CaptureAreaStaysInsideTheFrameAtEveryScale) {
  struct Case {
    qreal ratio;
    QPoint origin;  // screen pixels
    TRect area;     // what the capture takes, in screen pixels
  };
  // Client area 646 x 382 with the 86-wide panel; the frame is 2 logical
  // pixels, so 2, 4 and 3 screen pixels.
  const Case cases[] = {
      {1.0, {100, 50}, {102, 52, 656, 428}},
      {2.0, {200, 100}, {204, 104, 1314, 858}},
      {2.0, {201, 101}, {205, 105, 1315, 859}},
      {1.5, {152, 77}, {155, 80, 987, 645}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    const WindowGeometry g = DeviceGeometry({c.origin, {646, 382}, 86, c.ratio});
    EXPECT_EQ(g.captionHeight, 0);
    EXPECT_EQ(g.frameWidth, 0);
    EXPECT_EQ(g.frameHeight, 0);
    const TRect area = CaptureArea(g);
    EXPECT_EQ(area, c.area);

    // The see-through part on the screen: the client area left of the panel
    // less the frame, scaled as Qt scales a window's shape.
    const int ox = c.origin.x();
    const int oy = c.origin.y();
    const int frame = std::lround(2 * c.ratio);
    const int holeRight = ox + std::lround((2 + 556) * c.ratio);
    const int holeBottom = oy + std::lround((2 + 378) * c.ratio);
    EXPECT_EQ(area.Left, ox + frame);
    EXPECT_EQ(area.Top, oy + frame);
    EXPECT_EQ(area.Right, holeRight - 2);
    EXPECT_EQ(area.Bottom, holeBottom - 2);
  }
}

}  // namespace
}  // namespace tlvr
