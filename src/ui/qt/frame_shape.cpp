#include "ui/qt/frame_shape.h"

#include <QPainter>

namespace tlvr {

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetMarked(bool marked) {
  if (marked == marked_) return;
  marked_ = marked;
  update();
}

QRect TShape::Inside(const QRect& outer) {
  return outer.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
}

void TShape::paintEvent(QPaintEvent*) {
  // Four filled strips rather than a stroked rectangle: a pen would be
  // antialiased or rounded differently at other scale factors, and the
  // border must cover exactly the pixels the window's shape keeps.
  QPainter painter(this);
  const int w = width();
  const int h = height();
  const int f = kFrameWidth;
  const QColor colour = marked_ ? QColor(kMarkColor) : QColor(Qt::black);
  painter.fillRect(0, 0, w, f, colour);
  painter.fillRect(0, h - f, w, f, colour);
  painter.fillRect(0, 0, f, h, colour);
  painter.fillRect(w - f, 0, f, h, colour);
}

}  // namespace tlvr
