#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/image/bitmap.h"

namespace tlvr {

// The two headers in front of the pixel rows of a BMP file as this program
// writes it: BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes).
inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr size_t kBmpInfoHeaderSize = 40;
inline constexpr size_t kBmpHeadersSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;

// Enough of the start of a file to check every header variant that is read
// (up to the 124-byte BITMAPV5HEADER).
inline constexpr size_t kBmpHeadBytes = kBmpFileHeaderSize + 124;

// Sides longer than this are taken for a damaged file.
inline constexpr int32_t kBmpMaxSide = 32768;

// Where and how the pixel rows of a checked BMP file lie.
struct BmpLayout {
  int32_t width = 0;
  int32_t height = 0;  // always positive; see topDown
  uint16_t bitsPerPixel = 0;
  bool topDown = false;  // the file stores the top row first
  uint64_t pixelOffset = 0;
  uint64_t pixelBytes = 0;  // stride * height, all inside the file
};

// The headers for a 24- or 32-bit, non-empty `bitmap`.
std::array<uint8_t, kBmpHeadersSize> MakeBmpHeaders(const Bitmap& bitmap);

// Checks the headers at the start of a BMP file of `fileSize` bytes. `head`
// is the start of the file: its first kBmpHeadBytes bytes, or all of it when
// shorter. Accepted: 'BM', a 40-, 108- or 124-byte info header, one plane,
// 24 or 32 bits per pixel, BI_RGB (or BI_BITFIELDS at 32 bits with the
// plain 8-8-8 masks), sides from 1 to kBmpMaxSide, rows stored bottom-up or
// top-down (negative height), and pixel rows that lie wholly inside the
// file after the headers. On success fills `layout`; otherwise says why in
// `error` (which may be null).
bool ParseBmpHeaders(std::span<const uint8_t> head, uint64_t fileSize, BmpLayout& layout,
                     std::string* error);

}  // namespace tlvr
