#include "recording/start_mark.h"

namespace tlvr {
namespace {

bool ShowsOnly(const Bitmap& picture, uint32_t rgb) {
  for (int32_t y = 0; y < picture.Height(); ++y) {
    for (int32_t x = 0; x < picture.Width(); ++x) {
      if (picture.Pixel(x, y) != rgb) return false;
    }
  }
  return true;
}

}  // namespace

bool ShowsMark(ScreenSource& screen, const StartMark& mark, Bitmap& scratch) {
  for (const TRect& place : mark.places) {
    if (!screen.Copy(place, scratch) || !ShowsOnly(scratch, mark.rgb)) return false;
  }
  return true;
}

}  // namespace tlvr
