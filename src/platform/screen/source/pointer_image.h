#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/bitmap.h"
#include "platform/screen/source/rect.h"

namespace tlvr {

// The mouse pointer as the screen shows it: its picture and where it lies.
struct PointerImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotX = 0;  // the hot spot, in the picture
  int32_t hotY = 0;
  int32_t x = 0;  // where the hot spot lies, in screen coordinates
  int32_t y = 0;
  // Row by row from the top, each pixel 0xAARRGGBB with its colour already
  // multiplied by its alpha (as X, Windows and PipeWire hand cursors over).
  std::vector<uint32_t> pixels;

  bool Empty() const { return width <= 0 || height <= 0; }
};

// Draws `pointer` over `frame`, a 32-bit copy of `area`: its hot spot at
// its place, each pixel blended over the picture by its alpha, the parts
// outside the area left out. A pointer wholly outside draws nothing. The
// frame stays opaque.
void DrawPointer(const PointerImage& pointer, const TRect& area, Bitmap& frame);

// `pointer` scaled by `scale` (2: twice as large), its hot spot and pixels
// with it, for a screen whose copies are that many pixels to one of the
// pointer's picture. Nearest pixel; the place is left as it is.
PointerImage ScalePointer(const PointerImage& pointer, double scale);

}  // namespace tlvr
