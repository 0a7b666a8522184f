#include "ui/qt/build_window.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

namespace tlvr {

BuildWindow MakeBuildWindow(QProgressBar* prog, QWidget* owner, bool compress,
                            std::string fileName) {
  BuildWindow w;
  w.showProgress = [prog](int32_t maximum) {
    prog->setMaximum(maximum);
    prog->setValue(0);
    prog->show();
  };
  w.setProgress = [prog](int32_t position) { prog->setValue(position); };
  w.hideProgress = [prog] { prog->hide(); };
  w.processMessages = [] { QCoreApplication::processEvents(); };
  w.showMessage = [owner](const std::string& text) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, owner);
    // Selectable, so that the figures can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
  };
  w.compress = compress;
  w.fileName = std::move(fileName);
  return w;
}

BuildServices MakeBuildServices() {
  BuildServices s;
  s.wait = WaitProcessingEvents;
  return s;
}

void WaitProcessingEvents(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace tlvr
