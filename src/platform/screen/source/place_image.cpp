#include "platform/screen/source/place_image.h"

#include "platform/image/opaque_pixels.h"

namespace tlvr {

void PlaceOpaqueImage(const TRect& area, const TRect& clip, const uint8_t* image, size_t stride,
                      Bitmap& out) {
  const auto rowPixels = static_cast<size_t>(out.Width());
  const auto left = static_cast<size_t>(clip.Left - area.Left);
  const auto inside = static_cast<size_t>(clip.Width());
  const size_t right = rowPixels - left - inside;
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.RowFromTop(y);
    const int32_t screenY = area.Top + y;
    if (screenY < clip.Top || screenY >= clip.Bottom) {
      FillOpaqueBlack(row, rowPixels);
      continue;
    }
    FillOpaqueBlack(row, left);
    CopyOpaque(row + 4 * left, image + stride * static_cast<size_t>(screenY - clip.Top), inside);
    FillOpaqueBlack(row + 4 * (left + inside), right);
  }
}

}  // namespace tlvr
