#include "ui/qt/start_mark_places.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

namespace tlvr {
namespace {

// The device pixel under the middle of a side that starts at window
// coordinate `sideStart`: well inside the side at any ratio, clear of the
// edges a fractional ratio may blend.
int32_t MiddlePixel(qreal sideStart, int frameWidth, qreal ratio) {
  const qreal middle = (sideStart + frameWidth / 2.0) * ratio;
  return static_cast<int32_t>(std::floor(middle - 0.5));
}

void AddCut(StartMark& mark, const QRect& line, const std::vector<QRect>& screens) {
  for (const QRect& screen : screens) {
    const QRect part = line.intersected(screen);
    if (part.isEmpty()) continue;
    mark.places.push_back(
        {part.left(), part.top(), part.left() + part.width(), part.top() + part.height()});
  }
}

}  // namespace

std::vector<QRect> DeviceScreenRects() {
  std::vector<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // A screen's corner is in device pixels already; its size is not.
    const QRect g = screen->geometry();
    screens.emplace_back(g.topLeft(), g.size() * screen->devicePixelRatio());
  }
  return screens;
}

StartMark FrameMarkPlaces(QPoint origin, QSize size, qreal ratio, int frameWidth,
                          const std::vector<QRect>& screens, uint32_t rgb) {
  StartMark mark;
  mark.rgb = rgb;
  if (size.width() < 2 * frameWidth || size.height() < 2 * frameWidth) return mark;
  const int32_t left = origin.x() + MiddlePixel(0, frameWidth, ratio);
  const int32_t right = origin.x() + MiddlePixel(size.width() - frameWidth, frameWidth, ratio);
  const int32_t top = origin.y() + MiddlePixel(0, frameWidth, ratio);
  const int32_t bottom = origin.y() + MiddlePixel(size.height() - frameWidth, frameWidth, ratio);
  const int32_t width = right - left + 1, height = bottom - top + 1;
  AddCut(mark, QRect(left, top, width, 1), screens);
  AddCut(mark, QRect(left, bottom, width, 1), screens);
  AddCut(mark, QRect(left, top, 1, height), screens);
  AddCut(mark, QRect(right, top, 1, height), screens);
  return mark;
}

}  // namespace tlvr
