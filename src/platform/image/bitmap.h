#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlvr {

// An uncompressed picture laid out exactly as a device-independent bitmap:
// rows from the bottom of the picture to its top, each row padded to a
// multiple of 4 bytes, pixels in B, G, R(, X) byte order. Keeping that layout
// in memory lets a BMP file or an uncompressed movie frame be written from
// it, and read into it, without converting anything.
//
// A Bitmap keeps its allocation when resized to the same or a smaller size,
// so one Bitmap reused across frames touches no new memory.
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int32_t width, int32_t height, uint16_t bitsPerPixel = 32) {
    Resize(width, height, bitsPerPixel);
  }

  // Bytes in one stored row of a bitmap of this width and depth.
  static size_t Stride(int32_t width, uint16_t bitsPerPixel) {
    return ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4;
  }

  // Sets the size and depth (24 or 32 bits per pixel). Pixel contents are
  // unspecified afterwards. Non-positive sizes give an empty bitmap.
  void Resize(int32_t width, int32_t height, uint16_t bitsPerPixel = 32);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  uint16_t BitsPerPixel() const { return bitsPerPixel_; }
  size_t StrideBytes() const { return Stride(width_, bitsPerPixel_); }
  size_t ImageBytes() const { return StrideBytes() * static_cast<size_t>(height_); }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  // All rows, bottom row first.
  uint8_t* Bits() { return pixels_.data(); }
  const uint8_t* Bits() const { return pixels_.data(); }

  // Row y counted from the top of the picture (y = 0 is the top row).
  uint8_t* RowFromTop(int32_t y) { return Bits() + StrideBytes() * (height_ - 1 - y); }
  const uint8_t* RowFromTop(int32_t y) const { return Bits() + StrideBytes() * (height_ - 1 - y); }

  // The 32-bit pixel at (x, y), y from the top, as 0x00RRGGBB. 32-bit only.
  uint32_t Pixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t rgb);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint16_t bitsPerPixel_ = 32;
  std::vector<uint8_t> pixels_;
};

}  // namespace tlvr
