// The frame as border windows, as a Wayland session gets it, on a real X
// server at the scale factor the test runs at (QT_SCALE_FACTOR): the panel
// alone is the program's window; the borders' black line lies exactly
// around the recorded area, with the grip outside it and nothing of ours
// inside; the borders follow the panel; a drag on a grip resizes the frame
// by exactly the drag, down to the smallest size and no further.

#include <cmath>

#include <xcb/xcb.h>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "platform/screen/x11/x11_screen.h"
#include "qt_app.h"
#include "recording/capture_area.h"
#include "ui/qt/border_frame.h"
#include "ui/qt/frame_border.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/main_window.h"
#include "ui/qt/native_origin.h"

namespace tlvr {
namespace {

using testing::Backdrop;
using testing::WaitFor;
using testing::WidgetTest;

int Device(int logical, qreal ratio) {
  return static_cast<int>(std::lround(logical * ratio));
}

// The top-level X window that takes a click at `x`, `y` of the screen.
xcb_window_t WindowAt(int x, int y) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, root, root, static_cast<int16_t>(x), static_cast<int16_t>(y)),
      nullptr);
  const xcb_window_t child = reply != nullptr ? reply->child : XCB_NONE;
  std::free(reply);
  return child;
}

xcb_window_t NativeId(const QWidget& w) {
  return static_cast<xcb_window_t>(w.windowHandle()->winId());
}

class BorderFrameTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // A backdrop neither black nor a grip colour: every pixel of the
    // copies below is ours or it.
    ASSERT_TRUE(backdrop_.ShowOverScreen());
    ratio_ = form_.devicePixelRatioF();
    form_.move(Logical(1200), Logical(100));
    form_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    frame_ = form_.Frame();
    ASSERT_NE(frame_, nullptr);
    ASSERT_TRUE(WaitFor([&] { return FramePlaced(); }));
  }

  // Screen pixels `device` in the window's logical pixels: a place on the
  // screen that the frame fits beside at every scale.
  int Logical(int device) const { return static_cast<int>(std::lround(device / ratio_)); }

  FrameBorder* Border(const char* name) {
    return form_.findChild<FrameBorder*>(QString::fromLatin1(name));
  }

  // The frame the borders are placed around, as the X server has them.
  bool FramePlaced() {
    const form::Rect outer = frame_->Outer();
    for (FrameBorder* b : form_.findChildren<FrameBorder*>()) {
      if (b->windowHandle() == nullptr || !b->isVisible()) return false;
      const form::Rect want = BorderRect(b->Side(), outer, frame_->Sizes());
      QPoint at = NativeClientOrigin(*b).value_or(QPoint(-1, -1));
      if (at != QPoint(want.left, want.top)) return false;
      if (Device(b->width(), ratio_) != want.width || Device(b->height(), ratio_) != want.height) {
        return false;
      }
    }
    return true;
  }

  // Copies of the screen around the frame: the line black and exactly
  // around the recorded area (which leaves 2 pixels inside the line at the
  // right and bottom), the inside the backdrop, the grip outside the line.
  void ExpectDrawnAroundArea() {
    const TRect area = CaptureArea(form_.CaptureGeometry());
    const int f = frame_->Sizes().line, g = frame_->Sizes().grip;
    const TRect inside{area.Left, area.Top, area.Right + 2, area.Bottom + 2};
    const TRect line{inside.Left - f, inside.Top - f, inside.Right + f, inside.Bottom + f};
    const form::Rect outer = frame_->Outer();
    EXPECT_EQ(line,
              (TRect{outer.left, outer.top, outer.left + outer.width, outer.top + outer.height}));
    std::string error;
    auto screen = X11Screen::Open(nullptr, &error);
    ASSERT_TRUE(screen) << error;
    const TRect around{line.Left - g - 3, line.Top - g - 3, line.Right, line.Bottom + g + 3};
    const QScreen* shown = QGuiApplication::primaryScreen();
    const QRect screenRect(QPoint(0, 0), shown->geometry().size() * shown->devicePixelRatio());
    Bitmap copy;
    int wrong = 0;
    ASSERT_TRUE(WaitFor([&] {
      EXPECT_TRUE(screen->Copy(around, copy));
      wrong = 0;
      for (int y = around.Top; y < around.Bottom; ++y) {
        for (int x = around.Left; x < around.Right; ++x) {
          if (!screenRect.contains(x, y)) continue;  // copies show black there
          const uint32_t seen = copy.Pixel(x - around.Left, y - around.Top);
          const bool inLine = x >= line.Left && x < line.Right && y >= line.Top && y < line.Bottom;
          const bool inInside =
              x >= inside.Left && x < inside.Right && y >= inside.Top && y < inside.Bottom;
          const bool inGrip =
              !inLine && x >= line.Left - g && y >= line.Top - g && y < line.Bottom + g;
          bool ok;
          if (inInside || (!inLine && !inGrip)) {
            ok = seen == Backdrop::kRgb;
          } else if (inLine) {
            ok = seen == 0;
          } else {
            ok = seen == (FrameBorder::kGripColour & 0xffffff) ||
                 seen == (FrameBorder::kGripDotColour & 0xffffff);
          }
          wrong += ok ? 0 : 1;
        }
      }
      return wrong == 0;
    })) << wrong
        << " pixels wrong around " << line.Left << "," << line.Top;
    // A click inside reaches the window beneath; one on the line is ours.
    // (At scale 2 the frame and the panel are wider than the screen: the
    // corner looked at is the one on it.)
    EXPECT_EQ(WindowAt(std::max(inside.Left, 0), std::max(inside.Top, 0)), NativeId(backdrop_));
    EXPECT_EQ(WindowAt(inside.Right - 1, inside.Bottom - 1), NativeId(backdrop_));
    EXPECT_EQ(WindowAt(line.Left, line.Top + f + 5), NativeId(*Border("Border_left")));
  }

  // Drags the grip of `border` from `from` by `by`, logical pixels.
  void Drag(FrameBorder* border, QPoint from, QPoint by) {
    QTest::mousePress(border, Qt::LeftButton, {}, from);
    QTest::mouseMove(border, from + by);
    QTest::mouseRelease(border, Qt::LeftButton, {}, from + by);
    QGuiApplication::sync();
  }

  Backdrop backdrop_;
  TForm1 form_{nullptr, SeeThrough::kBorders};
  BorderFrame* frame_ = nullptr;
  qreal ratio_ = 1;
};

TEST_F(BorderFrameTest, PanelAloneWithTheFrameAtItsLeft) {
  EXPECT_TRUE(form_.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(form_.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(form_.size(), QSize(86, 382));
  EXPECT_EQ(form_.Panel1->geometry(), QRect(0, 0, 86, 382));
  EXPECT_FALSE(form_.Shape1->isVisible());
  // The recorded area is what a single window of the starting size gives.
  const QPoint panel = *NativeClientOrigin(form_);
  const int width = Device(646, ratio_) - Device(86, ratio_);
  const form::Rect outer = frame_->Outer();
  EXPECT_EQ(outer, (form::Rect{panel.x() - width, panel.y(), width, Device(382, ratio_)}));
  if (ratio_ == 1) {
    EXPECT_EQ(CaptureArea(form_.CaptureGeometry()),
              (TRect{outer.left + 2, outer.top + 2, outer.left + 556, outer.top + 378}));
  }
  ExpectDrawnAroundArea();
}

TEST_F(BorderFrameTest, BordersFollowThePanel) {
  form_.move(Logical(1100), Logical(260));
  const QPoint moved(Device(Logical(1100), ratio_), Device(Logical(260), ratio_));
  ASSERT_TRUE(WaitFor([&] { return NativeClientOrigin(form_) == moved; }));
  ASSERT_TRUE(WaitFor([&] { return FramePlaced(); }));
  EXPECT_EQ(frame_->Outer().left + frame_->Outer().width, moved.x());
  ExpectDrawnAroundArea();
}

TEST_F(BorderFrameTest, GripsResizeByTheDragAndNoSmallerThanTheLeast) {
  struct Case {
    const char* border;
    QPoint from;  // logical pixels in the border window
    QPoint by;
    int dLeft, dTop, dBottom;  // how far each edge moves, logical pixels
  };
  const int minInside = BorderFrame::kMinimumInside;
  const Case cases[] = {
      {"Border_left", {2, 100}, {-40, 30}, -40, 0, 0},
      {"Border_top", {200, 2}, {25, -30}, 0, -30, 0},
      {"Border_bottom", {200, 4}, {0, 50}, 0, 0, 50},
      {"Border_top", {3, 3}, {-20, -10}, -20, -10, 0},   // the top-left corner
      {"Border_bottom", {3, 4}, {30, 20}, 30, 0, 20},    // the bottom-left corner
      {"Border_left", {2, 100}, {5000, 0}, 5000, 0, 0},  // stops at the least width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.border << " by " << c.by.x() << "," << c.by.y());
    const form::Rect before = frame_->Outer();
    Drag(Border(c.border), c.from, c.by);
    ASSERT_TRUE(WaitFor([&] { return FramePlaced(); }));
    const form::Rect after = frame_->Outer();
    const int right = before.left + before.width;
    EXPECT_EQ(after.left + after.width, right);  // against the panel
    const int least = Device(minInside, ratio_) + 2 * frame_->Sizes().line;
    const int wantLeft = std::min(before.left + Device(c.dLeft, ratio_), right - least);
    EXPECT_EQ(after.left, wantLeft);
    EXPECT_EQ(after.top, before.top + Device(c.dTop, ratio_));
    EXPECT_EQ(after.top + after.height, before.top + before.height + Device(c.dBottom, ratio_));
    ExpectDrawnAroundArea();
  }
}

}  // namespace
}  // namespace tlvr
