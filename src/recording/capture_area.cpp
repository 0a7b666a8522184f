/*
 * Computes the recorded screen rectangle by plain arithmetic on a window snapshot.
 */
#include "recording/capture_area.h"

namespace tlvr {

TRect CaptureArea(const WindowGeometry& w) {
  TRect area{w.left + 2, w.top + 2, w.left + w.clientWidth - w.panelWidth - 4,
             w.top + w.clientHeight - 4};
  // Shifting opposite edges equally keeps the size: clientWidth 800 and panelWidth 200 give width
  // 594.
  const int32_t dx = w.frameWidth;
  const int32_t dy = w.captionHeight + w.frameHeight;
  return TRect{area.Left + dx, area.Top + dy, area.Right + dx, area.Bottom + dy};
}

}  // namespace tlvr
