// The start mark as the window paints it: where the window says it shows,
// a copy of the real screen shows it, at the scale factor the test runs at
// (QT_SCALE_FACTOR), also with the window partly off the screen, for the
// single window and for the frame as border windows; and the frame is black
// again once the mark is taken away.

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "platform/screen/x11/x11_screen.h"
#include "qt_app.h"
#include "recording/start_mark.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/main_window.h"
#include "ui/qt/see_through.h"

namespace tlvr {
namespace {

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

TEST_F(StartMarkTest, ShowsWhereTheWindowSaysAndGoesAway) {
  std::string error;
  auto screen = X11Screen::Open(nullptr, &error);
  ASSERT_TRUE(screen) << error;
  // A backdrop that is neither black nor the mark, so that a place off the
  // frame line cannot pass.
  QWidget backdrop(nullptr, Qt::Window | Qt::FramelessWindowHint);
  QPalette palette = backdrop.palette();
  palette.setColor(QPalette::Window, QColor(255, 0, 255));
  backdrop.setPalette(palette);
  backdrop.setAutoFillBackground(true);
  backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  backdrop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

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
    form.move(at);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.raise();
    QTest::qWait(200);

    const StartMark mark = form.MarkFrame(true);
    ASSERT_FALSE(mark.Empty());
    EXPECT_TRUE(Shows(*screen, mark));
    EXPECT_TRUE(form.MarkFrame(false).Empty());
    StartMark black = mark;
    black.rgb = 0;
    EXPECT_TRUE(Shows(*screen, black));
  }
}

}  // namespace
}  // namespace tlvr
