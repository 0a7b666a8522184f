#include "ui/qt/capture_geometry.h"

#include <cmath>

#include "ui/client_pixels.h"
#include "ui/qt/frame_shape.h"

namespace tlvr {
namespace {

int32_t ToDevice(qreal logical, qreal ratio) {
  return static_cast<int32_t>(std::lround(logical * ratio));
}

}  // namespace

WindowGeometry DeviceGeometry(const ClientPlacement& p) {
  const qreal r = p.devicePixelRatio;
  ClientPixels c;
  c.left = p.deviceOrigin.x();
  c.top = p.deviceOrigin.y();
  c.width = ToDevice(p.size.width(), r);
  c.height = ToDevice(p.size.height(), r);
  c.panelWidth = ToDevice(p.panelWidth, r);
  c.frameWidth = ToDevice(TShape::kFrameWidth, r);
  return CaptureGeometryOf(c);
}

}  // namespace tlvr
