#include "ui/client_pixels.h"

#include "ui/form_table.h"

namespace tlvr {

WindowGeometry CaptureGeometryOf(const ClientPixels& c) {
  // How many more screen pixels the frame covers than the capture area's
  // margins allow for.
  const int32_t extra = c.frameWidth - form::kFrameWidth;
  WindowGeometry g;
  g.left = c.left + extra;
  g.top = c.top + extra;
  g.clientWidth = c.width - 2 * extra;
  g.clientHeight = c.height - 2 * extra;
  g.panelWidth = c.panelWidth;
  return g;
}

}  // namespace tlvr
