#pragma once

#include <QWidget>

#include "ui/form_table.h"
#include "ui/start_mark_layout.h"

namespace tlvr {

// The frame around the see-through part of the window: a black border of
// kFrameWidth pixels along every edge of the widget. The inside is left
// unpainted; the window cuts it out of its shape. (Where the frame is made
// of border windows, they draw it instead.)
class TShape : public QWidget {
 public:
  static constexpr int kFrameWidth = form::kFrameWidth;

  // The frame's colour while it shows the start mark (kStartMarkRgb).
  static constexpr QRgb kMarkColor = 0xff000000u | kStartMarkRgb;

  explicit TShape(QWidget* parent);

  // Paints the frame in kMarkColor (true) or black (false).
  void SetMarked(bool marked);
  bool Marked() const { return marked_; }

  // The part of `outer` inside the frame; empty when the frame fills it.
  static QRect Inside(const QRect& outer);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool marked_ = false;
};

}  // namespace tlvr
