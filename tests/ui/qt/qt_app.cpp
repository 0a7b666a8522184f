#include "qt_app.h"

#include <cstdlib>
#include <memory>

#include <QElapsedTimer>
#include <QPalette>
#include <QScreen>
#include <QTest>

namespace tlvr::testing {
namespace {

std::unique_ptr<QApplication> app;

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    // Always the X11 platform: the window's shape and the screen copies the
    // tests compare against are X11's.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "tlvr_ui_test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication* TestApp() {
  return app.get();
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QTest::qWait(20);
  return done();
}

Backdrop::Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(kRgb));
  setPalette(colours);
  setAutoFillBackground(true);
}

bool Backdrop::ShowOverScreen() {
  setGeometry(QGuiApplication::primaryScreen()->geometry());
  show();
  return QTest::qWaitForWindowExposed(this);
}

}  // namespace tlvr::testing
