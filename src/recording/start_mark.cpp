#include "recording/start_mark.h"

#include <algorithm>

namespace tlvr {
namespace {

// The smallest rectangle around the pixels added to it.
class Extent {
 public:
  bool Empty() const { return box_.Width() <= 0; }
  const TRect& Box() const { return box_; }
  void Add(const TRect& r) {
    if (Empty()) {
      box_ = r;
      return;
    }
    box_ = {std::min(box_.Left, r.Left), std::min(box_.Top, r.Top), std::max(box_.Right, r.Right),
            std::max(box_.Bottom, r.Bottom)};
  }
  // True when it fits a square of kPointerSide.
  bool PointerSized() const {
    return box_.Width() <= kPointerSide && box_.Height() <= kPointerSide;
  }

 private:
  TRect box_;
};

// Adds to `off` every pixel of `picture`, a copy of `place`, that is not
// `rgb`.
void AddOtherColours(const Bitmap& picture, const TRect& place, uint32_t rgb, Extent& off) {
  for (int32_t y = 0; y < picture.Height(); ++y) {
    for (int32_t x = 0; x < picture.Width(); ++x) {
      if (picture.Pixel(x, y) == rgb) continue;
      const int32_t left = place.Left + x, top = place.Top + y;
      off.Add({left, top, left + 1, top + 1});
    }
  }
}

std::string Describe(const TRect& box) {
  const auto point = [](int32_t x, int32_t y) {
    std::string text = "(";
    text += std::to_string(x);
    text += ", ";
    text += std::to_string(y);
    text += ")";
    return text;
  };
  const std::string at =
      box.Width() == 1 && box.Height() == 1
          ? "at " + point(box.Left, box.Top)
          : "from " + point(box.Left, box.Top) + " to " + point(box.Right - 1, box.Bottom - 1);
  return "it showed other colours " + at + ", as when a window lies over it";
}

}  // namespace

MarkSeen ShowsMark(ScreenSource& screen, const StartMark& mark, Bitmap& scratch) {
  // Over a mark whose places all fit a pointer's square, the pointer and a
  // frame line without the mark look alike.
  Extent places;
  for (const TRect& place : mark.places) places.Add(place);
  const bool pointerMayShow = screen.DesktopDrawsPointer() && !places.PointerSized();
  Extent off;
  for (const TRect& place : mark.places) {
    const CopyResult copied = screen.CopyWithoutPointer(place, scratch);
    if (!copied) return {false, "the screen could not be copied: " + copied.reason};
    AddOtherColours(scratch, place, mark.rgb, off);
    if (!off.Empty() && !(pointerMayShow && off.PointerSized())) {
      return {false, Describe(off.Box())};
    }
  }
  return {true, ""};
}

}  // namespace tlvr
