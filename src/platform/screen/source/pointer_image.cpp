#include "platform/screen/source/pointer_image.h"

#include <algorithm>
#include <cmath>

namespace tlvr {

namespace {

// One channel of a premultiplied pixel over an opaque one: src + dst × (1 − α).
uint8_t Over(uint32_t src, uint32_t dst, uint32_t alpha) {
  const uint32_t kept = dst * (255 - alpha);
  // Division by 255 rounded to nearest, exact over 0..255 × 0..255.
  const uint32_t scaled = (kept + 128 + ((kept + 128) >> 8)) >> 8;
  return static_cast<uint8_t>(std::min<uint32_t>(255, src + scaled));
}

}  // namespace

void DrawPointer(const PointerImage& pointer, const TRect& area, Bitmap& frame) {
  if (pointer.Empty() || frame.Empty() || frame.BitsPerPixel() != 32) return;
  if (pointer.pixels.size() < static_cast<size_t>(pointer.width) * pointer.height) return;
  // The picture's top left corner in the frame.
  const int64_t left = int64_t{pointer.x} - pointer.hotX - area.Left;
  const int64_t top = int64_t{pointer.y} - pointer.hotY - area.Top;
  const int64_t x0 = std::max<int64_t>(0, left);
  const int64_t y0 = std::max<int64_t>(0, top);
  const int64_t x1 = std::min<int64_t>(frame.Width(), left + pointer.width);
  const int64_t y1 = std::min<int64_t>(frame.Height(), top + pointer.height);
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t* src = pointer.pixels.data() + (y - top) * pointer.width + (x0 - left);
    uint8_t* dst = frame.RowFromTop(static_cast<int32_t>(y)) + x0 * 4;
    for (int64_t x = x0; x < x1; ++x, ++src, dst += 4) {
      const uint32_t p = *src;
      const uint32_t alpha = p >> 24;
      if (alpha == 0 && (p & 0xFFFFFF) == 0) continue;
      dst[0] = Over(p & 0xFF, dst[0], alpha);
      dst[1] = Over((p >> 8) & 0xFF, dst[1], alpha);
      dst[2] = Over((p >> 16) & 0xFF, dst[2], alpha);
      dst[3] = 255;
    }
  }
}

PointerImage ScalePointer(const PointerImage& pointer, double scale) {
  if (pointer.Empty() || !(scale > 0) || scale == 1.0) return pointer;
  PointerImage out = pointer;
  out.width = std::max(1, static_cast<int32_t>(std::lround(pointer.width * scale)));
  out.height = std::max(1, static_cast<int32_t>(std::lround(pointer.height * scale)));
  out.hotX = static_cast<int32_t>(std::lround(pointer.hotX * scale));
  out.hotY = static_cast<int32_t>(std::lround(pointer.hotY * scale));
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
  for (int32_t y = 0; y < out.height; ++y) {
    const int32_t sy = std::min(pointer.height - 1, static_cast<int32_t>(y / scale));
    for (int32_t x = 0; x < out.width; ++x) {
      const int32_t sx = std::min(pointer.width - 1, static_cast<int32_t>(x / scale));
      out.pixels[static_cast<size_t>(y) * out.width + x] =
          pointer.pixels[static_cast<size_t>(sy) * pointer.width + sx];
    }
  }
  return out;
}

}  // namespace tlvr
