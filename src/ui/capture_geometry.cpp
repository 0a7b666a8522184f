#include "ui/capture_geometry.h"

#include <cmath>

#include "ui/frame_shape.h"

namespace tlvr {
namespace {

int32_t ToDevice(qreal logical, qreal ratio) {
  return static_cast<int32_t>(std::lround(logical * ratio));
}

}  // namespace

WindowGeometry DeviceGeometry(const ClientPlacement& p) {
  const qreal r = p.devicePixelRatio;
  // How many more screen pixels the frame covers than the 2 the capture
  // area's margins allow for.
  const int32_t extra = ToDevice(TShape::kFrameWidth, r) - TShape::kFrameWidth;
  WindowGeometry g;
  g.left = p.deviceOrigin.x() + extra;
  g.top = p.deviceOrigin.y() + extra;
  g.clientWidth = ToDevice(p.size.width(), r) - 2 * extra;
  g.clientHeight = ToDevice(p.size.height(), r) - 2 * extra;
  g.panelWidth = ToDevice(p.panelWidth, r);
  return g;
}

}  // namespace tlvr
