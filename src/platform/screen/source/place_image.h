#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/bitmap.h"
#include "platform/screen/source/rect.h"

namespace tlvr {

// Fills `out` (already of the size of `area`) from the image of `clip`, the
// part of `area` that lies on the screen: B, G, R, X pixels, top row first,
// `stride` bytes a row. Every pixel comes out opaque, and what lies off the
// screen opaque black.
void PlaceOpaqueImage(const TRect& area, const TRect& clip, const uint8_t* image, size_t stride,
                      Bitmap& out);

}  // namespace tlvr
