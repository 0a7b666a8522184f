// The pointer drawn over a frame: placed by its hot spot, blended by its
// alpha, cut at the frame's edges.

#include "platform/screen/source/pointer_image.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tlvr {
namespace {

constexpr uint32_t kGrey = 0x808080;

Bitmap Grey(int w, int h) {
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(x, y, kGrey);
      b.RowFromTop(y)[4 * x + 3] = 255;  // opaque, as copies of the screen are
    }
  }
  return b;
}

// A 4 x 3 pointer, hot spot (1, 2): its left column opaque white, the next
// one opaque red, then half-transparent black (premultiplied: 0), then
// fully transparent.
PointerImage Pointer(int x, int y) {
  PointerImage p;
  p.width = 4;
  p.height = 3;
  p.hotX = 1;
  p.hotY = 2;
  p.x = x;
  p.y = y;
  for (int row = 0; row < 3; ++row) {
    for (uint32_t pixel : {0xFFFFFFFFu, 0xFFFF0000u, 0x80000000u, 0x00000000u}) {
      p.pixels.push_back(pixel);
    }
  }
  return p;
}

// What each column of the pointer leaves over grey: white, red, grey at
// half (0x80 × 127 / 255, rounded), grey.
constexpr uint32_t kColumn[] = {0xFFFFFF, 0xFF0000, 0x404040, kGrey};

TEST(DrawPointer, BlendsEachPixelAtItsHotSpotAndCutsAtTheEdges) {
  const TRect area{100, 200, 110, 208};  // 10 x 8
  struct Case {
    const char* name;
    int x, y;  // the hot spot, in screen coordinates
  };
  const Case cases[] = {
      {"inside", 104, 203},
      {"top left corner", 100, 200},
      {"top right corner", 109, 201},
      {"bottom left corner", 99, 208},
      {"bottom right corner", 110, 209},
      {"left edge", 98, 204},
      {"right edge", 108, 204},
      {"top edge", 104, 200},
      {"bottom edge", 104, 208},
      {"left of it", 95, 204},
      {"below it", 104, 211},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap frame = Grey(10, 8);
    DrawPointer(Pointer(c.x, c.y), area, frame);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const int px = x + area.Left - (c.x - 1);  // in the pointer's picture
        const int py = y + area.Top - (c.y - 2);
        const bool under = px >= 0 && px < 4 && py >= 0 && py < 3;
        const uint32_t expected = under ? kColumn[px] : kGrey;
        ASSERT_EQ(frame.Pixel(x, y), expected) << "at (" << x << ", " << y << ")";
        ASSERT_EQ(frame.RowFromTop(y)[4 * x + 3], 255) << "opaque at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(DrawPointer, LeavesTheFrameAloneWithoutAPointer) {
  Bitmap frame = Grey(6, 6);
  PointerImage none;
  DrawPointer(none, {0, 0, 6, 6}, frame);
  PointerImage short_pixels = Pointer(2, 2);
  short_pixels.pixels.resize(5);  // fewer pixels than its size says
  DrawPointer(short_pixels, {0, 0, 6, 6}, frame);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(frame.Pixel(x, y), kGrey);
  }
}

// At twice the size the picture, its hot spot and so its place double.
TEST(ScalePointer, ScalesThePictureAndTheHotSpot) {
  const PointerImage twice = ScalePointer(Pointer(0, 0), 2.0);
  EXPECT_EQ(twice.width, 8);
  EXPECT_EQ(twice.height, 6);
  EXPECT_EQ(twice.hotX, 2);
  EXPECT_EQ(twice.hotY, 4);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(twice.pixels[5 * 8 + x], Pointer(0, 0).pixels[x / 2]);
  const PointerImage half = ScalePointer(twice, 0.5);
  EXPECT_EQ(half.pixels, Pointer(0, 0).pixels);
}

}  // namespace
}  // namespace tlvr
