#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"
#include "platform/rect.h"

namespace tlvr::testing {

// A known picture on the X server at a known place, for tests that copy the
// screen: an override-redirect window (no window manager moves or frames
// it) whose background is a pattern chosen by a seed. The pattern repaints
// itself whenever the window is uncovered.
//
// Tests that run at the same time on one X server should use areas that do
// not overlap. Use from one thread.
class X11Pattern {
 public:
  // Connects to $DISPLAY and shows pattern `seed` over `area` (screen
  // coordinates; parts off the screen are simply not seen). Returns once
  // the server has drawn it. nullptr with `error` filled when there is no
  // display or the window cannot be made.
  static std::unique_ptr<X11Pattern> Show(const TRect& area, uint32_t seed = 0,
                                          std::string* error = nullptr);
  ~X11Pattern();  // removes the window
  X11Pattern(const X11Pattern&) = delete;
  X11Pattern& operator=(const X11Pattern&) = delete;

  // Shows pattern `seed` instead, on top of other windows, and returns once
  // the server has drawn it.
  void Redraw(uint32_t seed);

  const TRect& Area() const { return area_; }
  uint32_t Seed() const { return seed_; }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }

  // Colour 0x00RRGGBB of pattern `seed` at (dx, dy) from the top-left corner
  // of the pattern. Neighbouring pixels always differ in red and green.
  static uint32_t Colour(int32_t dx, int32_t dy, uint32_t seed);

  // The 32-bit picture a copy of `capture` must give when all of `capture`
  // that lies on the screen lies inside Area(): the current pattern where
  // it is, black where `capture` leaves the screen.
  Bitmap Expected(const TRect& capture) const;

  struct Impl;

 private:
  X11Pattern(std::unique_ptr<Impl> impl, const TRect& area);
  std::unique_ptr<Impl> impl_;
  TRect area_;
  uint32_t seed_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

// Why screen tests cannot run here ("DISPLAY is not set", ...), or "" when
// an X server answers on $DISPLAY. For GTEST_SKIP().
std::string NoDisplayReason();

// "" when both bitmaps have the same size and the same colours (the fourth
// byte of a 32-bit pixel is not compared); otherwise what differs first.
std::string BitmapDifference(const Bitmap& expected, const Bitmap& actual);

}  // namespace tlvr::testing
