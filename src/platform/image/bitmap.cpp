/*
 * Keeps the pixel buffer at the size that width, height and depth imply, and reads or writes
 * single pixels in it.
 */
#include "platform/image/bitmap.h"

#include <cstring>

namespace tlvr {

void Bitmap::Resize(int32_t width, int32_t height, uint16_t bitsPerPixel) {
  bitsPerPixel_ = bitsPerPixel;
  if (width <= 0 || height <= 0) {
    width_ = height_ = 0;
    pixels_.clear();
    return;
  }
  width_ = width;
  height_ = height;
  pixels_.resize(ImageBytes());
}

uint32_t Bitmap::Pixel(int32_t x, int32_t y) const {
  uint32_t value;
  std::memcpy(&value, RowFromTop(y) + static_cast<size_t>(x) * 4, 4);
  // Clears the fourth byte, so a stored 0xFF102030 comes back as 0x00102030.
  return value & 0x00FFFFFFu;
}

void Bitmap::SetPixel(int32_t x, int32_t y, uint32_t rgb) {
  std::memcpy(RowFromTop(y) + static_cast<size_t>(x) * 4, &rgb, 4);
}

}  // namespace tlvr
