#pragma once

#include <cstdint>

#include "platform/image/bitmap.h"
#include "platform/screen/wayland/shm_buffer.h"

namespace tlvr {

// How an output's buffer lies relative to the layout (wl_output's
// transform): which of the piece's axes runs along each axis of the buffer,
// and whether it runs backwards there. Rotated outputs give their pixels
// unrotated, as they go to the screen.
struct Axes {
  bool swapped;        // the buffer's x runs along the piece's y
  bool reverseAlongX;  // the buffer's x runs backwards
  bool reverseAlongY;  // the buffer's y runs backwards
};

Axes AxesFor(int32_t transform);

// True for the wl_shm formats a copy can be read from: 32 bits a pixel,
// little-endian, B, G, R or R, G, B order, with alpha or padding.
bool IsReadableFormat(uint32_t format);

// What the buffer holds along one axis: `total` layout pixels a side, of
// which the piece starts at `first` and runs `count` pixels.
struct Span {
  int32_t first;
  int32_t count;
  int32_t total;
};

// Copies the piece of the frame in `buffer` given by `across` and `down`
// (layout pixels) into `out` at (`atX`, `atY`), opaque. `yInvert`: the
// buffer's rows run bottom up. At scale 1 the buffer has one pixel per
// layout pixel. At other scales it holds the output's own pixels (the
// layout pixels times the scale, rounded by the compositor); the area is
// measured in layout pixels, so each layout pixel takes the buffer pixel
// under its centre: no blending, and nothing lost or made up at scale 1.
void ConvertPiece(const ShmBuffer& buffer, bool yInvert, int32_t transform, const Span& across,
                  const Span& down, Bitmap& out, int32_t atX, int32_t atY);

}  // namespace tlvr
