// The start mark as the window paints it: where the window says it shows,
// a copy of the real screen shows it, at the scale factor the test runs at
// (QT_SCALE_FACTOR), also with the window partly off the screen, for the
// single window and for the frame as border windows; and the frame is black
// again once the mark is taken away. A pointer resting on the frame line,
// drawn into the copies, does not hide it.

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "platform/screen/x11/x11_screen.h"
#include "platform/screen/x11/xcb_handles.h"
#include "qt_app.h"
#include "recording/start_mark.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/main_window.h"
#include "ui/qt/see_through.h"

namespace tlvr {
namespace {

using testing::Backdrop;
using testing::WidgetTest;

// Copies of the screen show `mark`, within two seconds.
bool Shows(ScreenSource& screen, const StartMark& mark) {
  Bitmap scratch;
  QElapsedTimer timer;
  timer.start();
  while (!ShowsMark(screen, mark, scratch)) {
    if (timer.elapsed() > 2000) return false;
    QTest::qWait(20);
  }
  return true;
}

class StartMarkTest : public WidgetTest {};

// Shows `form` at `at`, above the others, once the window manager has it.
void ShowAt(TForm1& form, QPoint at) {
  form.move(at);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.raise();
  QTest::qWait(200);
}

TEST_F(StartMarkTest, ShowsWhereTheWindowSaysAndGoesAway) {
  std::string error;
  auto screen = X11Screen::Open(nullptr, &error);
  ASSERT_TRUE(screen) << error;
  // A backdrop that is neither black nor the mark, so that a place off the
  // frame line cannot pass.
  Backdrop backdrop;
  ASSERT_TRUE(backdrop.ShowOverScreen());

  // The window, or with border windows the panel, at two places: the
  // second puts the frame partly off the screen.
  const struct {
    SeeThrough seeThrough;
    QPoint at;
  } places[] = {{SeeThrough::kShape, {100, 90}},
                {SeeThrough::kShape, {-120, -40}},
                {SeeThrough::kBorders, {700, 90}},
                {SeeThrough::kBorders, {300, -40}}};
  for (const auto& [seeThrough, at] : places) {
    SCOPED_TRACE(at.x());
    TForm1 form(nullptr, seeThrough);
    ASSERT_NO_FATAL_FAILURE(ShowAt(form, at));

    const StartMark mark = form.MarkFrame(true);
    ASSERT_FALSE(mark.Empty());
    EXPECT_TRUE(Shows(*screen, mark));
    EXPECT_TRUE(form.MarkFrame(false).Empty());
    StartMark black = mark;
    black.rgb = 0;
    EXPECT_TRUE(Shows(*screen, black));
  }
}

// Moves the X server's pointer to (x, y) of the screen and returns once
// the server has done so.
void WarpPointer(int x, int y) {
  int screenNumber = 0;
  XcbConnection connection = ConnectToX(nullptr, &screenNumber);
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
  XcbReply<xcb_get_input_focus_reply_t> synced(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// With "Cursor" checked, copies draw the pointer; one resting on the frame
// line, in the middle of a side or on a corner, must not hide the mark.
TEST_F(StartMarkTest, APointerOnTheFrameLineDoesNotHideIt) {
  std::string error;
  auto screen = X11Screen::Open(nullptr, &error);
  ASSERT_TRUE(screen) << error;
  ASSERT_TRUE(screen->ShowPointer(true));
  for (const SeeThrough seeThrough : {SeeThrough::kShape, SeeThrough::kBorders}) {
    for (const bool corner : {false, true}) {
      SCOPED_TRACE(std::string(seeThrough == SeeThrough::kShape ? "shape" : "borders") +
                   (corner ? ", on a corner" : ", on a side"));
      TForm1 form(nullptr, seeThrough);
      ASSERT_NO_FATAL_FAILURE(ShowAt(form, {100, 90}));

      const StartMark mark = form.MarkFrame(true);
      ASSERT_FALSE(mark.Empty());
      const TRect top = mark.places[0];
      WarpPointer(corner ? top.Left : (top.Left + top.Right) / 2, top.Top);
      EXPECT_TRUE(Shows(*screen, mark));
      // The mark shows now, and the pointer in the copies that record the
      // screen.
      Bitmap recorded;
      ASSERT_TRUE(screen->Copy(top, recorded));
      bool pointerShows = false;
      for (int32_t x = 0; x < recorded.Width(); ++x) {
        pointerShows = pointerShows || recorded.Pixel(x, 0) != mark.rgb;
      }
      EXPECT_TRUE(pointerShows) << "no pointer on the frame line: the test proves nothing";
      form.MarkFrame(false);
    }
  }
}

}  // namespace
}  // namespace tlvr
