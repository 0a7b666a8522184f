#pragma once

#include <cstdint>

#include "platform/screen/source/rect.h"

namespace tlvr {

// What the capture area is computed from: one snapshot of the window taken
// when a recording starts. `left` and `top` are the window's outer corner on
// the screen; `captionHeight`, `frameWidth` and `frameHeight` the distance
// from that corner to the client area (a caller that knows the client
// area's screen position directly gives that position and zero offsets).
struct WindowGeometry {
  int32_t left = 0;
  int32_t top = 0;
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
  int32_t panelWidth = 0;
  int32_t captionHeight = 0;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
};

// The screen rectangle inside the 2-pixel frame drawn around the see-through
// part of the window: the client area left of the panel, less 2 pixels at
// the left and top and 4 at the right and bottom. Zero or negative sizes are
// passed on as they come.
TRect CaptureArea(const WindowGeometry& window);

}  // namespace tlvr
