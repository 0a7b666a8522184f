#pragma once

#include <cstdint>

#include "platform/image/bitmap.h"

namespace tlvr::bench {

// A picture with detail at every scale, from broad colour clouds down to
// grain that changes from one pixel to the next, like a photograph or a
// plasma fractal: the slow case for an intra-frame encoder, where a screen
// of flat areas is the quick one. Fractal value noise, one field per
// colour, the same pixels for the same size and `seed` in every run.
// 32 bits a pixel.
Bitmap DetailedPicture(int32_t width, int32_t height, uint32_t seed = 1);

}  // namespace tlvr::bench
