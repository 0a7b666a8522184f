// The window as it starts, its see-through part on a real X server, its layout after resizing, and
// the Qt platform the program asks for.

#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "qt_app.h"
#include "recording/capture_area.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/see_through.h"

namespace tlvr {
namespace {

using testing::Backdrop;
using testing::WaitFor;
using testing::WidgetTest;

void ShowAt(QWidget& w, QPoint where) {
  w.move(where);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.raise();
}

class MainWindowTest : public WidgetTest {};

TEST_F(MainWindowTest, StartsAsDesigned) {
  TForm1 form;
  EXPECT_EQ(form.windowTitle(), "TLVR");
  EXPECT_EQ(form.size(), QSize(646, 382));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(QFontInfo(form.font()).pixelSize(), 11);

  struct Control {
    QWidget* widget;
    QWidget* parent;
    QRect geometry;
  };
  const Control controls[] = {
      {form.Shape1, &form, {0, 0, 560, 382}},
      {form.Panel1, &form, {560, 0, 86, 382}},
      {form.btIniciar, form.Panel1, {5, 8, 75, 25}},
      {form.btParar, form.Panel1, {5, 39, 75, 25}},
      {form.ckCompress, form.Panel1, {6, 70, 97, 17}},
      {form.ckCursor, form.Panel1, {6, 93, 75, 17}},
      {form.prog, form.Panel1, {6, 358, 73, 17}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->parentWidget(), c.parent);
    EXPECT_EQ(c.widget->geometry(), c.geometry);
  }

  EXPECT_EQ(form.btIniciar->text(), "Iniciar");
  EXPECT_EQ(form.btParar->text(), "Parar");
  EXPECT_EQ(form.ckCompress->text(), "Compactado");
  EXPECT_TRUE(form.ckCompress->isChecked());
  EXPECT_EQ(form.ckCursor->text(), "Cursor");
  EXPECT_FALSE(form.ckCursor->isChecked());
  // Every caption shows whole, whatever font the desktop supplies.
  for (const QPushButton* button : {form.btIniciar, form.btParar}) {
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), 75 - 12);
  }
  EXPECT_LE(form.ckCompress->sizeHint().width(), 86 - 6);
  EXPECT_LE(form.ckCursor->sizeHint().width(), 75);
  EXPECT_EQ(form.ckCursor->font(), form.ckCompress->font());  // the boxes look alike
  EXPECT_TRUE(form.prog->isHidden());
  EXPECT_TRUE(form.btIniciar->isEnabled());
  EXPECT_TRUE(form.btParar->isEnabled());

  EXPECT_EQ(form.Salvar->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(form.Salvar->nameFilters(), QStringList{"Arquivos AVI (*.avi)"});
  EXPECT_EQ(form.Salvar->defaultSuffix(), "avi");
}

// On the real X server: with a solid window behind it, the inside of the
// frame shows that window, the frame is black, the panel is the window's
// own, and the capture area a recording would take lies in the see-through
// part, 2 pixels in from the frame on the left and top.
TEST_F(MainWindowTest, InsideOfFrameIsSeeThroughOnScreen) {
  const QColor behind(Backdrop::kRgb);
  Backdrop backdrop;
  backdrop.resize(900, 600);
  ShowAt(backdrop, QPoint(20, 20));

  TForm1 form;
  ShowAt(form, QPoint(100, 90));
  QTest::qWait(300);

  EXPECT_EQ(form.mask(), QRegion(0, 0, 646, 382).subtracted(QRegion(2, 2, 556, 378)));

  const QPoint origin = form.mapToGlobal(QPoint(0, 0));
  const QImage screen = form.screen()->grabWindow(0).toImage();
  ASSERT_GE(screen.width(), origin.x() + 646);
  const QRect hole(2, 2, 556, 378);
  const QRect panel(560, 0, 86, 382);
  int wrong = 0;
  for (int y = 0; y < 382; ++y) {
    for (int x = 0; x < 646; ++x) {
      const QColor seen = screen.pixelColor(origin + QPoint(x, y));
      bool ok;
      if (hole.contains(x, y)) {
        ok = seen == behind;
      } else if (panel.contains(x, y)) {
        ok = seen != behind;
      } else {
        ok = seen == QColor(Qt::black);
      }
      if (!ok && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);

  const TRect area = CaptureArea(form.CaptureGeometry());
  EXPECT_EQ(area, (TRect{origin.x() + 2, origin.y() + 2, origin.x() + 556, origin.y() + 378}));
}

// On plain X11 the window stays opaque: with no compositor, a translucent
// window's see-through part would show black.
TEST_F(MainWindowTest, ShapedWindowIsOpaque) {
  TForm1 form(nullptr, SeeThrough::kShape);
  EXPECT_FALSE(form.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(form.mask(), QRegion(0, 0, 646, 382).subtracted(QRegion(2, 2, 556, 378)));
}

TEST_F(MainWindowTest, ResizingKeepsPanelWidthAndProgressBarAnchored) {
  TForm1 form;
  ShowAt(form, QPoint(0, 0));
  const QSize sizes[] = {{1000, 700}, {300, 200}, {646, 382}, {120, 90}, {90, 70}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    form.resize(size);
    ASSERT_TRUE(WaitFor([&] { return form.size() == size; }));
    const int w = size.width();
    const int h = size.height();
    EXPECT_EQ(form.Panel1->geometry(), QRect(w - 86, 0, 86, h));
    EXPECT_EQ(form.Shape1->geometry(), QRect(0, 0, w - 86, h));
    EXPECT_EQ(form.prog->geometry(), QRect(6, h - 24, 73, 17));
    EXPECT_EQ(form.btIniciar->geometry(), QRect(5, 8, 75, 25));
    const QRect hole = TShape::Inside(QRect(0, 0, w - 86, h));
    QRegion expected(0, 0, w, h);
    if (hole.isValid()) expected -= hole;
    EXPECT_EQ(form.mask(), expected);
  }
}

struct PlatformCase {
  const char* name;
  PlatformSettings settings;
  const char* platform;  // asked for; "" for Qt's own choice
  bool refused;
};

// Only a Wayland session where the user chose nothing changes the platform:
// to xcb (XWayland), or a refusal when XWayland is not there.
TEST(ChoosePlatformTest, AsksForXWaylandOnlyWhenTheUserChoseNothing) {
  const PlatformCase cases[] = {
      {"X11 session", {nullptr, nullptr, ":0", false}, "", false},
      {"no display at all", {nullptr, nullptr, nullptr, false}, "", false},
      {"Wayland session with XWayland", {nullptr, "wayland-1", ":0", false}, "xcb", false},
      {"empty WAYLAND_DISPLAY", {nullptr, "", ":0", false}, "", false},
      {"empty QT_QPA_PLATFORM", {"", "wayland-1", ":0", false}, "xcb", false},
      {"user chose wayland", {"wayland", "wayland-1", ":0", false}, "", false},
      {"user chose xcb", {"xcb", "wayland-1", ":0", false}, "", false},
      {"-platform on the command line", {nullptr, "wayland-1", ":0", true}, "", false},
      {"Wayland session without XWayland", {nullptr, "wayland-1", nullptr, false}, "", true},
      {"empty DISPLAY", {nullptr, "wayland-1", "", false}, "", true},
      {"user chose wayland, no XWayland", {"wayland", "wayland-1", nullptr, false}, "", false},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PlatformChoice choice = ChoosePlatform(c.settings);
    EXPECT_EQ(choice.platform, c.platform);
    EXPECT_EQ(!choice.problem.empty(), c.refused) << choice.problem;
    if (c.refused) {
      EXPECT_NE(choice.problem.find("DISPLAY"), std::string::npos) << choice.problem;
    }
  }
}

TEST(ChoosePlatformTest, SeesPlatformOnTheCommandLine) {
  for (const char* option : {"-platform", "--platform"}) {
    SCOPED_TRACE(option);
    char program[] = "telvrin";
    std::string copy = option;
    char name[] = "wayland";
    char* argv[] = {program, copy.data(), name, nullptr};
    EXPECT_TRUE(CurrentPlatformSettings(3, argv).onCommandLine);
  }
  char program[] = "telvrin";
  char* argv[] = {program, nullptr};
  EXPECT_FALSE(CurrentPlatformSettings(1, argv).onCommandLine);
}

}  // namespace
}  // namespace tlvr
