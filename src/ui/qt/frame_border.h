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
//
// While its grip is dragged the window covers the whole desktop, drawing
// the border where it belongs and nothing elsewhere: a compositor that
// keeps no implicit grab for X11 windows (sway) sends the pointer's moves
// to whatever surface lies under it, and XWayland lets go of the button
// when the pointer enters another of its windows, so a thin window of its
// own would lose the drag at the first quick move.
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

  // Where the border goes now: the frame's line outer edge, the sizes, and
  // the line's colour; and the window it is drawn in, in the screen's own
  // pixels: its own rectangle, or the whole desktop while its grip is
  // dragged. Places the window and repaints when any of them changed.
  void SetLayout(const form::Rect& outer, BorderSizes sizes, QColor line, const QRect& window);

  // Whether the user is dragging this border's grip.
  bool Dragging() const { return dragging_ != 0; }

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
  // The edges a press at `position` (logical, in the window) would move.
  unsigned EdgesUnder(QPointF position) const;
  // The border's own rectangle, in the screen's own pixels.
  QRect Piece() const;

  BorderSide side_;
  DragHandler dragged_;
  DragEdgeHandler pressed_;
  form::Rect outer_;
  BorderSizes sizes_;
  QRect window_;  // where the window is, the screen's own pixels
  QColor line_ = Qt::black;
  unsigned dragging_ = 0;  // the edges a drag moves; 0 while none runs
  QPointF pressedAt_;      // where the drag started, logical screen pixels
};

}  // namespace tlvr
