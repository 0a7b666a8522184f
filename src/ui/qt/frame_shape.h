#pragma once

#include <QWidget>

#include "ui/form_table.h"

namespace tlvr {

// The frame around the see-through part of the window: a black border of
// kFrameWidth pixels along every edge of the widget. The inside is left
// unpainted; the window cuts it out of its shape, and in a translucent
// window it stays transparent.
class TShape : public QWidget {
 public:
  static constexpr int kFrameWidth = form::kFrameWidth;

  explicit TShape(QWidget* parent);

  // The part of `outer` inside the frame; empty when the frame fills it.
  static QRect Inside(const QRect& outer);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tlvr
