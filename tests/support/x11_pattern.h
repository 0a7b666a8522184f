#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/image/bitmap.h"
#include "platform/screen/source/rect.h"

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
  // Connects to `display` (nullptr: $DISPLAY) and shows pattern `seed` over
  // `area` (screen coordinates; parts off the screen are simply not seen).
  // Returns once the server has drawn it. nullptr with `error` filled when
  // there is no display or the window cannot be made.
  static std::unique_ptr<X11Pattern> Show(const TRect& area, uint32_t seed = 0,
                                          std::string* error = nullptr,
                                          const char* display = nullptr);
  ~X11Pattern();  // removes the window
  X11Pattern(const X11Pattern&) = delete;
  X11Pattern& operator=(const X11Pattern&) = delete;

  // Shows pattern `seed` instead, on top of other windows, and returns once
  // the server has drawn it.
  void Redraw(uint32_t seed);

  const TRect& Area() const { return area_; }
  uint32_t Seed() const { return seed_; }
  // The screen's size now, asked from the server.
  int ScreenWidth() const;
  int ScreenHeight() const;

  // Colour 0x00RRGGBB of pattern `seed` at (dx, dy) from the top-left corner
  // of the pattern. Neighbouring pixels always differ in red and green.
  static uint32_t Colour(int32_t dx, int32_t dy, uint32_t seed);

  // The 32-bit picture a copy of `capture` must give when all of `capture`
  // that lies on the screen lies inside Area(): the current pattern where
  // it is, black where `capture` leaves the screen (at its size now), every
  // pixel opaque (fourth byte 255).
  Bitmap Expected(const TRect& capture) const;

  struct Impl;

 private:
  X11Pattern(std::unique_ptr<Impl> impl, const TRect& area);
  std::unique_ptr<Impl> impl_;
  TRect area_;
  uint32_t seed_ = 0;
};

// An Xvfb of our own, for tests that change the screen or need one of
// another depth without disturbing the shared test server. It runs with
// -noreset, so what a test sets up (a size, a mode) outlives the clients
// that set it.
class PrivateXServer {
 public:
  // Starts `Xvfb -screen 0 <screen>` (e.g. "1024x768x24") on a display
  // number it picks itself and returns once it takes connections. nullptr
  // with `error` filled when Xvfb is missing or does not start.
  static std::unique_ptr<PrivateXServer> Start(const std::string& screen, std::string* error);
  ~PrivateXServer();  // stops it
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& Display() const { return display_; }

  // Stops the server now, as when the X server goes away under its clients.
  void Stop();

  // Sets the screen's size with xrandr, as when a monitor is plugged in or
  // out; at most the size it started with. "" when done, else why not.
  std::string Resize(int width, int height);

 private:
  PrivateXServer(int pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  int pid_;
  std::string display_;
};

// "" when `program` can be run from PATH, else a reason for GTEST_SKIP()
// that names the Debian package holding it.
std::string MissingProgram(const std::string& program, const std::string& package);

// Why screen tests cannot run here ("DISPLAY is not set", ...), or "" when
// an X server answers on $DISPLAY. For GTEST_SKIP().
std::string NoDisplayReason();

// "" when both bitmaps have the same size and the same colours (the fourth
// byte of a 32-bit pixel is not compared); otherwise what differs first.
std::string BitmapDifference(const Bitmap& expected, const Bitmap& actual);

}  // namespace tlvr::testing
