#pragma once

// Where a window's frame shows the start mark (recording/start_mark.h),
// and in which colour. The Qt window and the Win32 window both take their
// places from here. Plain C++: no toolkit's headers.

#include <cstdint>
#include <vector>

#include "recording/start_mark.h"

namespace tlvr {

// The frame's colour while it shows the start mark: one step above black,
// which no eye tells from it. 0x00RRGGBB.
inline constexpr uint32_t kStartMarkRgb = 0x010101;

// A frame as a window draws it.
struct DrawnFrame {
  int32_t left = 0;  // its top-left corner on the screen, in the screen's pixels
  int32_t top = 0;
  int32_t width = 0;  // its size, in the window's pixels
  int32_t height = 0;
  int32_t lineWidth = 0;  // the width of its sides, in the window's pixels
  double ratio = 1.0;     // the screen's pixels per window pixel
};

// The middle pixel line of each of the frame's four sides, in the screen's
// pixels, cut to `screens` (the monitors, in the same pixels) so that no
// place lies off the desktop, where copies come out black. Empty when the
// frame is too small to have four sides.
StartMark FrameMarkPlaces(const DrawnFrame& frame, const std::vector<TRect>& screens,
                          uint32_t rgb = kStartMarkRgb);

}  // namespace tlvr
