#include "tools/detailed_picture.h"

#include <algorithm>
#include <cmath>

namespace tlvr::bench {

namespace {

// How strong the grain of every pixel is, of the whole range.
constexpr float kGrain = 0.15f;

// A well-mixed 32-bit value for a lattice point.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
               static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

float LatticeValue(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) / static_cast<float>(1 << 24);
}

float Smooth(float t) {
  return t * t * (3 - 2 * t);
}

// Value noise in [0, 1) with lattice points `cell` pixels apart.
float ValueNoise(int32_t x, int32_t y, int32_t cell, uint32_t seed) {
  const int32_t cx = x / cell, cy = y / cell;
  const float tx = Smooth(static_cast<float>(x % cell) / static_cast<float>(cell));
  const float ty = Smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
  const float top = std::lerp(LatticeValue(cx, cy, seed), LatticeValue(cx + 1, cy, seed), tx);
  const float bottom =
      std::lerp(LatticeValue(cx, cy + 1, seed), LatticeValue(cx + 1, cy + 1, seed), tx);
  return std::lerp(top, bottom, ty);
}

// One colour channel: octaves from a cell as large as the picture down to
// a single pixel, each finer one 0.77 times as strong as the one above,
// and the grain. So much detail makes Xvid's frames at the movie's
// quantizer about 1 MiB at 1920 x 1080, some 50 ms a frame on one core
// here: as slow as the photos and videos that showed one encoder falling
// behind (a plasma fractal with Gaussian noise over it encodes the same).
uint8_t Channel(int32_t x, int32_t y, int32_t largestCell, uint32_t seed) {
  float sum = 0, weight = 0, amplitude = 1;
  for (int32_t cell = largestCell; cell >= 1; cell /= 2, amplitude *= 0.77f) {
    sum += amplitude * ValueNoise(x, y, cell, seed * 1000003u + static_cast<uint32_t>(cell));
    weight += amplitude;
  }
  // Spread the sum's narrow middle over the whole range, as a plasma's is,
  // and add a photograph's grain: noise of its own in every pixel.
  const float grain = (LatticeValue(x, y, seed ^ 0x5EEDu) - 0.5f) * kGrain;
  const float spread = (sum / weight - 0.5f) * 2.6f + 0.5f + grain;
  return static_cast<uint8_t>(std::clamp(spread, 0.0f, 1.0f) * 255.0f);
}

int32_t LargestCell(int32_t width, int32_t height) {
  int32_t cell = 1;
  while (cell * 2 <= std::max(width, height)) cell *= 2;
  return cell;
}

}  // namespace

Bitmap DetailedPicture(int32_t width, int32_t height, uint32_t seed) {
  Bitmap picture(width, height, 32);
  const int32_t largest = LargestCell(width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.RowFromTop(y);
    for (int32_t x = 0; x < width; ++x) {
      row[4 * x + 0] = Channel(x, y, largest, seed * 3 + 0);
      row[4 * x + 1] = Channel(x, y, largest, seed * 3 + 1);
      row[4 * x + 2] = Channel(x, y, largest, seed * 3 + 2);
      row[4 * x + 3] = 0;
    }
  }
  return picture;
}

}  // namespace tlvr::bench
