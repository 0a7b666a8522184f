#include "ui/qt/border_frame.h"

#include <cmath>

#include <QGuiApplication>
#include <QWidget>

#include "ui/client_pixels.h"
#include "ui/qt/frame_border.h"
#include "ui/qt/frame_shape.h"
#include "ui/qt/native_origin.h"
#include "ui/qt/native_window.h"
#include "ui/qt/start_mark_places.h"
#include "ui/start_mark_layout.h"

namespace tlvr {
namespace {

int ToDevice(int logical, qreal ratio) {
  return static_cast<int>(std::lround(logical * ratio));
}

QRect ToQRect(const form::Rect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

}  // namespace

BorderFrame::BorderFrame(QWidget& panel) : QObject(&panel), panel_(panel) {
  const qreal ratio = panel.devicePixelRatioF();
  sizes_ = {ToDevice(form::kFrameWidth, ratio), ToDevice(kGripWidth, ratio)};
  // As large as the see-through part of a single window of the form's
  // starting size would be, level with the panel.
  const int width = ToDevice(form::kClientWidth, ratio) - ToDevice(form::kPanelWidth, ratio);
  relative_ = {-width, 0, width, ToDevice(form::kClientHeight, ratio)};
  for (const BorderSide side : kBorderSides) {
    auto* border = new FrameBorder(
        &panel, side, [this](unsigned edges, int dx, int dy) { Dragged(edges, dx, dy); },
        [this](bool started) { DragStartedOrEnded(started); });
    borders_[static_cast<size_t>(side)] = border;
  }
}

BorderFrame::~BorderFrame() = default;

void BorderFrame::DragStartedOrEnded(bool started) {
  if (started) dragStart_ = relative_;
  Place(true);
}

void BorderFrame::Show() {
  const form::Rect outer = Outer();
  const qreal ratio = panel_.devicePixelRatioF();
  for (FrameBorder* border : borders_) {
    // Near its place before the native window exists; placed exactly below.
    const QRect r = ToQRect(BorderRect(border->Side(), outer, sizes_));
    border->setGeometry(QRectF(QPointF(r.topLeft()) / ratio, QSizeF(r.size()) / ratio).toRect());
    SetUtilityWindowType(*border);
    border->show();
  }
  Place(true);
}

void BorderFrame::Hide() {
  for (FrameBorder* border : borders_) border->hide();
}

void BorderFrame::Follow() {
  Place(false);
}

QPoint BorderFrame::PanelOrigin() const {
  const qreal ratio = panel_.devicePixelRatioF();
  return NativeClientOrigin(panel_).value_or(
      (QPointF(panel_.mapToGlobal(QPoint(0, 0))) * ratio).toPoint());
}

int BorderFrame::PanelWidth() const {
  return ToDevice(panel_.width(), panel_.devicePixelRatioF());
}

form::Rect BorderFrame::Outer() const {
  const QPoint origin = PanelOrigin();
  return {origin.x() + relative_.left, origin.y() + relative_.top, relative_.width,
          relative_.height};
}

void BorderFrame::Place(bool force) {
  if (!borders_[0]->isVisible()) return;
  const form::Rect outer = Outer();
  if (!force && outer == placed_) return;
  placed_ = outer;
  const QColor line = marked_ ? QColor(TShape::kMarkColor) : QColor(Qt::black);
  QRect desktop;
  for (const QRect& screen : DeviceScreenRects()) desktop |= screen;
  for (FrameBorder* border : borders_) {
    const QRect own = ToQRect(BorderRect(border->Side(), outer, sizes_));
    border->SetLayout(outer, sizes_, line, border->Dragging() ? desktop | own : own);
  }
}

void BorderFrame::Dragged(unsigned edges, int dx, int dy) {
  const int minimum = ToDevice(kMinimumInside, panel_.devicePixelRatioF()) + 2 * sizes_.line;
  relative_ = Resized(dragStart_, edges, dx, dy, minimum);
  Place(false);
}

WindowGeometry BorderFrame::CaptureGeometry() const {
  const form::Rect outer = Outer();
  ClientPixels c;
  c.left = outer.left;
  c.top = outer.top;
  c.width = outer.width + PanelWidth();
  c.height = outer.height;
  c.panelWidth = PanelWidth();
  c.frameWidth = sizes_.line;
  return CaptureGeometryOf(c);
}

StartMark BorderFrame::Mark(bool marked) {
  marked_ = marked;
  Place(true);
  for (FrameBorder* border : borders_) border->repaint();
  QGuiApplication::sync();
  if (!marked) return {};
  const form::Rect outer = Outer();
  return FrameMarkPlaces({outer.left, outer.top, outer.width, outer.height, sizes_.line, 1.0},
                         DeviceScreens());
}

}  // namespace tlvr
