#pragma once

#include <cstddef>
#include <cstdint>

namespace tlvr {

// 32-bit pixels as every screen source hands them on: B, G, R, A in memory,
// always opaque (A = 255), since players that read the fourth byte as alpha
// would show anything else as see-through.

constexpr uint32_t kOpaqueAlpha = 0xFF000000u;  // the fourth byte, as a little-endian word

// One pixel read as a little-endian word, made opaque; `swapRedBlue` turns
// R, G, B order into B, G, R.
constexpr uint32_t OpaquePixel(uint32_t pixel, bool swapRedBlue = false) {
  if (swapRedBlue) pixel = (pixel & 0x0000FF00u) | (pixel >> 16 & 0xFFu) | (pixel & 0xFFu) << 16;
  return pixel | kOpaqueAlpha;
}

// Copies `count` pixels of B, G, R, X order, making each opaque. Four pixels
// at a time: this runs over every pixel of every frame, and a pixel at a
// time costs several times a plain memcpy.
void CopyOpaque(uint8_t* to, const uint8_t* from, size_t count);

// The same for pixels of R, G, B, X order, turned into B, G, R, A.
void CopyOpaqueSwappingRedBlue(uint8_t* to, const uint8_t* from, size_t count);

// Fills `count` pixels with opaque black.
void FillOpaqueBlack(uint8_t* to, size_t count);

}  // namespace tlvr
