// telvrin: records the part of the screen under its see-through frame.

#include <cstdio>

#include <QApplication>
#include <QIcon>

#include "platform/os/thread_pool.h"
#include "recording/recording_state.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_platform.h"

int main(int argc, char* argv[]) {
  // In a Wayland session the window is an X11 client of XWayland, so that
  // it can learn where it is (see qt_platform.h). Qt reads the platform when
  // the application is made.
  const tlvr::PlatformChoice platform =
      tlvr::ChoosePlatform(tlvr::CurrentPlatformSettings(argc, argv));
  if (!platform.problem.empty()) {
    std::fprintf(stderr, "telvrin: %s\n", platform.problem.c_str());
    return 1;
  }
  if (!platform.platform.empty()) qputenv("QT_QPA_PLATFORM", platform.platform.c_str());

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("telvrin"));
  QApplication::setApplicationVersion(QStringLiteral(TLVR_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/telvrin/telvrin.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral("telvrin"));

  tlvr::TForm1 form1;
  form1.show();
  const int status = app.exec();

  // The window only closes once a recording has been stopped and built, but
  // the event loop can also end by other means (a session ending): lower the
  // flag so that a loop still polling ends, and let every capture finish
  // before the pool and the X connection go away.
  tlvr::Recording = false;
  tlvr::DefaultThreadPool().Drain();
  return status;
}
