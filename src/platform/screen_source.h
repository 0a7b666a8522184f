#pragma once

#include "platform/bitmap.h"
#include "platform/rect.h"

namespace tlvr {

// Something that can copy a rectangle of the screen. The recording code sees
// only this, so it runs against the real X server or a fake in tests.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // Copies `area` (screen coordinates) into `out` as a 32-bit picture of the
  // area's size; parts of the area outside the screen come out black.
  // Returns false when nothing could be copied (area empty, server gone).
  // Implementations must be safe to call from several threads at once.
  virtual bool Copy(const TRect& area, Bitmap& out) = 0;
};

}  // namespace tlvr
