#pragma once

#include <array>

#include <QObject>

#include "recording/capture_area.h"
#include "recording/start_mark.h"
#include "ui/border_layout.h"

class QWidget;

namespace tlvr {

class FrameBorder;

// The frame around the recorded area as four border windows, for desktops
// whose compositor hands every click on an X11 window's rectangle to that
// window, whatever its input shape says (GNOME, wlroots compositors and
// KDE under Wayland). The inside is then no window at all: clicks there
// reach whatever lies beneath, and nothing of ours is recorded.
//
// The frame hangs on the left of `panel`, the window with the controls,
// which the window manager moves (the user drags it); the borders follow it
// whenever it has moved. The user resizes the frame by its grips: its left,
// top and bottom edges and the corners between them. Everything here runs
// on the UI thread.
class BorderFrame : public QObject {
 public:
  explicit BorderFrame(QWidget& panel);
  ~BorderFrame() override;

  void Show();
  void Hide();

  // Puts the borders where the panel now is.
  void Follow();

  // The frame line's outer edge on the screen, in the screen's own pixels.
  form::Rect Outer() const;
  BorderSizes Sizes() const { return sizes_; }

  // Where the recorded area is: the inside of the frame, as a window of
  // the frame's size with the panel at its right would give it.
  WindowGeometry CaptureGeometry() const;

  // Paints the line with the start mark (true) or black (false), waits
  // until the display server has it, and says where the mark shows.
  StartMark Mark(bool marked);

  // No side of the frame's inside gets shorter than this, logical pixels.
  static constexpr int kMinimumInside = 32;
  // The grip outside the line, logical pixels.
  static constexpr int kGripWidth = 8;

 private:
  void Dragged(unsigned edges, int dx, int dy);
  void DragStartedOrEnded(bool started);
  void Place(bool force);
  QPoint PanelOrigin() const;
  int PanelWidth() const;

  QWidget& panel_;
  std::array<FrameBorder*, 4> borders_{};
  BorderSizes sizes_;
  form::Rect relative_;   // the line's outer edge, from the panel's corner
  form::Rect dragStart_;  // `relative_` when the running drag started
  form::Rect placed_;     // where the borders were last put
  bool marked_ = false;
};

}  // namespace tlvr
