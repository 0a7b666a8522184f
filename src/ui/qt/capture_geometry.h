#pragma once

#include <QPoint>
#include <QSize>

#include "recording/capture_area.h"

namespace tlvr {

// Where the window's client area is: its corner on the screen in the
// screen's pixels, its sizes in logical (device-independent) pixels, and the
// scale factor between the two.
struct ClientPlacement {
  QPoint deviceOrigin;  // the client area's top-left corner, screen pixels
  QSize size;           // the client area, logical pixels
  int panelWidth = 0;   // the panel right of the client area, logical pixels
  qreal devicePixelRatio = 1.0;
};

// The window geometry a recording starts from, in the screen's pixels, so
// that CaptureArea() of it lies inside the see-through part wherever the
// window manager put the client area. `left` and `top` are the client area's
// own screen position, so the caption and frame offsets are zero.
//
// At a scale factor of 1 this is exactly the client area. At larger factors
// the 2-pixel frame is drawn 2 logical pixels wide, which is more screen
// pixels: the rectangle is then moved in by the difference on every side so
// that the captured pixels stay clear of the frame by the same margins.
WindowGeometry DeviceGeometry(const ClientPlacement& placement);

}  // namespace tlvr
