#include "ui/qt/frame_border.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

#include "ui/qt/native_window.h"

namespace tlvr {
namespace {

constexpr Qt::WindowFlags kBorderFlags = Qt::Window | Qt::FramelessWindowHint |
                                         Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;

const char* SideName(BorderSide side) {
  switch (side) {
    case BorderSide::kTop:
      return "top";
    case BorderSide::kBottom:
      return "bottom";
    case BorderSide::kLeft:
      return "left";
    case BorderSide::kRight:
      break;
  }
  return "right";
}

Qt::CursorShape ShapeFor(unsigned edges) {
  const bool left = (edges & kMovesLeft) != 0;
  if (left && (edges & kMovesTop)) return Qt::SizeFDiagCursor;
  if (left && (edges & kMovesBottom)) return Qt::SizeBDiagCursor;
  if (left) return Qt::SizeHorCursor;
  if (edges != 0) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

QRect ToQRect(const form::Rect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

}  // namespace

FrameBorder::FrameBorder(QWidget* owner, BorderSide side, DragHandler dragged,
                         DragEdgeHandler pressed)
    : QWidget(owner, kBorderFlags),
      side_(side),
      dragged_(std::move(dragged)),
      pressed_(std::move(pressed)) {
  setObjectName(QStringLiteral("Border_%1").arg(QLatin1String(SideName(side))));
  // Found by name from outside (tests, accessibility tools); never shown as
  // a title, since nothing decorates these windows.
  setWindowTitle(QStringLiteral("TLVR frame %1").arg(QLatin1String(SideName(side))));
  // Transparent where it draws nothing, while it covers the desktop.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setMouseTracking(true);
  ShowEdgeShape(EdgesAt(side, sizes_.grip * 2, 0, outer_, sizes_));
}

void FrameBorder::SetLayout(const form::Rect& outer, BorderSizes sizes, QColor line,
                            const QRect& window) {
  if (window != window_) {
    window_ = window;
    PlaceNativeWindow(*this, window);
  }
  if (outer == outer_ && sizes.line == sizes_.line && sizes.grip == sizes_.grip && line == line_) {
    return;
  }
  outer_ = outer;
  sizes_ = sizes;
  line_ = line;
  update();
}

QRect FrameBorder::Piece() const {
  const form::Rect r = BorderRect(side_, outer_, sizes_);
  return QRect(r.left, r.top, r.width, r.height);
}

unsigned FrameBorder::EdgesUnder(QPointF position) const {
  const QPointF at =
      position * devicePixelRatioF() + QPointF(window_.topLeft() - Piece().topLeft());
  return EdgesAt(side_, static_cast<int>(at.x()), static_cast<int>(at.y()), outer_, sizes_);
}

void FrameBorder::paintEvent(QPaintEvent*) {
  // In the screen's own pixels, so that the line covers exactly the pixels
  // around the recorded area at any scale factor.
  QPainter painter(this);
  const qreal ratio = devicePixelRatioF();
  painter.scale(1 / ratio, 1 / ratio);
  painter.translate(Piece().topLeft() - window_.topLeft());
  const form::Rect r = BorderRect(side_, outer_, sizes_);
  painter.fillRect(0, 0, r.width, r.height, QColor(kGripColour));
  // A row of dots along the middle of the grip.
  const int g = sizes_.grip;
  const int dot = std::max(1, g / 3);
  const bool across = side_ == BorderSide::kLeft;
  const int length = across ? r.height : r.width;
  for (int at = g / 2; at + dot <= length; at += 2 * dot) {
    const int middle = (g - dot) / 2;
    const int offset = side_ == BorderSide::kBottom ? sizes_.line : 0;
    if (across) {
      painter.fillRect(middle, at, dot, dot, QColor(kGripDotColour));
    } else {
      painter.fillRect(at, offset + middle, dot, dot, QColor(kGripDotColour));
    }
  }
  painter.fillRect(ToQRect(LineInBorder(side_, outer_, sizes_)), line_);
}

void FrameBorder::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = EdgesUnder(event->position());
  if (dragging_ == 0) return;
  pressedAt_ = event->globalPosition();
  pressed_(true);
}

void FrameBorder::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ == 0) {
    ShowEdgeShape(EdgesUnder(event->position()));
    return;
  }
  const QPointF moved = (event->globalPosition() - pressedAt_) * devicePixelRatioF();
  dragged_(dragging_, static_cast<int>(std::lround(moved.x())),
           static_cast<int>(std::lround(moved.y())));
}

void FrameBorder::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragging_ == 0) return;
  dragging_ = 0;
  pressed_(false);
}

void FrameBorder::ShowEdgeShape(unsigned edges) {
  const Qt::CursorShape shape = ShapeFor(edges);
  if (cursor().shape() != shape) setCursor(shape);
}

}  // namespace tlvr
