#pragma once

#include <cstdint>

#include "recording/capture_area.h"

namespace tlvr {

// The window's client area as it lies on the screen, every figure in the
// screen's own pixels.
struct ClientPixels {
  int32_t left = 0;  // the client area's top-left corner on the screen
  int32_t top = 0;
  int32_t width = 0;  // the client area
  int32_t height = 0;
  int32_t panelWidth = 0;  // the panel of controls at its right
  int32_t frameWidth = 2;  // the black frame around the see-through part, as drawn
};

// The window geometry a recording starts from. `left` and `top` are the
// client area's own screen position, so the caption and frame offsets are
// zero. The capture area allows for a frame of 2 pixels; a frame drawn wider
// (at a scale factor above 1) moves the rectangle in by the difference on
// every side, so that the captured pixels stay clear of the frame by the
// same margins.
WindowGeometry CaptureGeometryOf(const ClientPixels& client);

}  // namespace tlvr
