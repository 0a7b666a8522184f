#include "ui/start_mark_layout.h"

#include <algorithm>
#include <cmath>

namespace tlvr {
namespace {

// The screen pixel under the middle of a side that starts at window
// coordinate `sideStart`: well inside the side at any ratio, clear of the
// edges a fractional ratio may blend.
int32_t MiddlePixel(double sideStart, int32_t lineWidth, double ratio) {
  const double middle = (sideStart + lineWidth / 2.0) * ratio;
  return static_cast<int32_t>(std::floor(middle - 0.5));
}

void AddCut(StartMark& mark, const TRect& line, const std::vector<TRect>& screens) {
  for (const TRect& screen : screens) {
    const TRect part{std::max(line.Left, screen.Left), std::max(line.Top, screen.Top),
                     std::min(line.Right, screen.Right), std::min(line.Bottom, screen.Bottom)};
    if (part.Width() > 0 && part.Height() > 0) mark.places.push_back(part);
  }
}

}  // namespace

StartMark FrameMarkPlaces(const DrawnFrame& frame, const std::vector<TRect>& screens,
                          uint32_t rgb) {
  StartMark mark;
  mark.rgb = rgb;
  if (frame.width < 2 * frame.lineWidth || frame.height < 2 * frame.lineWidth) return mark;
  const int32_t left = frame.left + MiddlePixel(0, frame.lineWidth, frame.ratio);
  const int32_t right =
      frame.left + MiddlePixel(frame.width - frame.lineWidth, frame.lineWidth, frame.ratio);
  const int32_t top = frame.top + MiddlePixel(0, frame.lineWidth, frame.ratio);
  const int32_t bottom =
      frame.top + MiddlePixel(frame.height - frame.lineWidth, frame.lineWidth, frame.ratio);
  AddCut(mark, {left, top, right + 1, top + 1}, screens);
  AddCut(mark, {left, bottom, right + 1, bottom + 1}, screens);
  AddCut(mark, {left, top, left + 1, bottom + 1}, screens);
  AddCut(mark, {right, top, right + 1, bottom + 1}, screens);
  return mark;
}

}  // namespace tlvr
