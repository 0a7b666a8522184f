#include "ui/qt/start_mark_places.h"

#include <QGuiApplication>
#include <QScreen>

namespace tlvr {

std::vector<QRect> DeviceScreenRects() {
  std::vector<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // A screen's corner is in device pixels already; its size is not.
    const QRect g = screen->geometry();
    screens.emplace_back(g.topLeft(), g.size() * screen->devicePixelRatio());
  }
  return screens;
}

std::vector<TRect> DeviceScreens() {
  std::vector<TRect> screens;
  for (const QRect& r : DeviceScreenRects()) {
    screens.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  }
  return screens;
}

}  // namespace tlvr
