#pragma once

// Synthetic frames for the codec and writer tests, and ways to compare a
// frame with what ffmpeg decoded from it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/image/bitmap.h"

namespace tlvr::testing {

inline void PutPixel(Bitmap& frame, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  uint8_t* pixel = frame.RowFromTop(y) + static_cast<size_t>(x) * (frame.BitsPerPixel() / 8);
  pixel[0] = b;
  pixel[1] = g;
  pixel[2] = r;
  if (frame.BitsPerPixel() == 32) pixel[3] = 0;
}

// Glyphs of a 5 x 7 bitmap font, one row of 5 bits per byte, top row first.
inline constexpr uint8_t kGlyphs[][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
};

// Screen content: lines of dark text in a sharp 5 x 7 font (one-pixel
// strokes, no smoothing) on a white page, and a pale blue status bar with a
// framed button at the bottom. (Thin coloured strokes are left out: 4:2:0
// chroma, which every MPEG-4 Part 2 stream has, blurs them whatever the
// quantizer.)
inline Bitmap ScreenTextFrame(int width, int height, uint16_t bitsPerPixel, uint32_t seed) {
  Bitmap frame(width, height, bitsPerPixel);
  std::mt19937 random(seed);
  const int barTop = height - 24;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (y >= barTop) {
        PutPixel(frame, x, y, 0xF0, 0xE0, 0xD8);
      } else {
        PutPixel(frame, x, y, 0xFF, 0xFF, 0xFF);
      }
    }
  }
  for (int x = 8; x < 58 && x < width; ++x) {  // a button frame in the bar
    PutPixel(frame, x, barTop + 4, 0, 0, 0);
    PutPixel(frame, x, height - 5, 0, 0, 0);
  }
  const int glyphCount = static_cast<int>(sizeof kGlyphs / sizeof kGlyphs[0]);
  for (int top = 6; top + 7 < barTop; top += 16) {
    for (int left = 6; left + 5 < width - 6; left += 6) {
      if (random() % 6 == 0) continue;  // a space between words
      const uint8_t* glyph = kGlyphs[random() % glyphCount];
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if ((glyph[row] >> (4 - col) & 1) == 0) continue;
          PutPixel(frame, left + col, top + row, 0x10, 0x10, 0x10);
        }
      }
    }
  }
  return frame;
}

// Natural-looking content: smooth colour gradients, a few flat shapes and
// mild noise.
inline Bitmap NaturalFrame(int width, int height, uint16_t bitsPerPixel, uint32_t seed) {
  Bitmap frame(width, height, bitsPerPixel);
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double cx = width * (0.3 + 0.1 * (seed % 4)), cy = height * 0.4;
  const double radius = std::min(width, height) * 0.2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double b = 40 + 150.0 * x / width, g = 60 + 120.0 * y / height, r = 200 - 100.0 * x / width;
      if (std::hypot(x - cx, y - cy) < radius) b = 50, g = 160, r = 60;
      if (x > width * 0.6 && x < width * 0.85 && y > height * 0.2 && y < height * 0.7) {
        b = 60, g = 60, r = 210;
      }
      auto level = [&](double v) {
        return static_cast<uint8_t>(std::clamp(v + noise(random), 0.0, 255.0));
      };
      PutPixel(frame, x, y, level(b), level(g), level(r));
    }
  }
  return frame;
}

// The frame's rows packed without padding, bottom row first.
inline std::vector<uint8_t> PackedRows(const Bitmap& frame) {
  const size_t rowBytes = static_cast<size_t>(frame.Width()) * (frame.BitsPerPixel() / 8);
  std::vector<uint8_t> packed(rowBytes * frame.Height());
  for (int row = 0; row < frame.Height(); ++row) {
    std::memcpy(packed.data() + rowBytes * row, frame.Bits() + frame.StrideBytes() * row, rowBytes);
  }
  return packed;
}

// PSNR over the B, G and R of every pixel between `frame` and ffmpeg's
// decoded top-down BGRA picture of it; 99 when they are equal.
inline double PsnrBgr(const Bitmap& frame, const std::vector<uint8_t>& decodedBgra) {
  const int bytesPerPixel = frame.BitsPerPixel() / 8;
  double squares = 0;
  for (int y = 0; y < frame.Height(); ++y) {
    const uint8_t* source = frame.RowFromTop(y);
    const uint8_t* decoded = decodedBgra.data() + static_cast<size_t>(y) * frame.Width() * 4;
    for (int x = 0; x < frame.Width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(source[x * bytesPerPixel + c]) - decoded[x * 4 + c];
        squares += d * d;
      }
    }
  }
  if (squares == 0) return 99.0;
  const double mse = squares / (3.0 * frame.Width() * frame.Height());
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// True when the decoded picture holds exactly the frame's pixels.
inline bool SamePixels(const Bitmap& frame, const std::vector<uint8_t>& decodedBgra) {
  return PsnrBgr(frame, decodedBgra) == 99.0;
}

}  // namespace tlvr::testing
