#pragma once

#include <functional>

#include <QPointF>
#include <QWidget>

#include "ui/border_layout.h"

namespace tlvr {

// One side of the frame as a window of its own, which the window manager
// leaves alone (override-redirect) and keeps above every other window: the
// black line along the inside and, outside it, the grip the user resizes
// the frame by, with the pointer's shape for the edges it moves.
class FrameBorder : public QWidget {
  Q_OBJECT

 public:
  // Called while the user drags the grip: the edges it moves and how far
  // the pointer went since the press, in the screen's own pixels.
  using DragHandler = std::function<void(unsigned edges, int dx, int dy)>;
  // Called when a press starts a drag, and when it ends.
  using DragEdgeHandler = std::function<void(bool started)>;

  FrameBorder(QWidget* owner, BorderSide side, DragHandler dragged, DragEdgeHandler pressed);

  BorderSide Side() const { return side_; }

  // Where the window goes now: the frame's line outer edge, the sizes, and
  // the line's colour. Repaints when any of them changed.
  void SetLayout(const form::Rect& outer, BorderSizes sizes, QColor line);

  // The grip's colours: a light band with a row of dark dots along it, which
  // shows on dark and light screens alike.
  static constexpr QRgb kGripColour = qRgb(0xc8, 0xc8, 0xc8);
  static constexpr QRgb kGripDotColour = qRgb(0x50, 0x50, 0x50);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ShowEdgeShape(unsigned edges);

  BorderSide side_;
  DragHandler dragged_;
  DragEdgeHandler pressed_;
  form::Rect outer_;
  BorderSizes sizes_;
  QColor line_ = Qt::black;
  unsigned dragging_ = 0;  // the edges a drag moves; 0 while none runs
  QPointF pressedAt_;      // where the drag started, logical screen pixels
};

}  // namespace tlvr
