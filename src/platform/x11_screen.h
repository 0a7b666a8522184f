#pragma once

#include <memory>
#include <string>

#include "platform/screen_source.h"

namespace tlvr {

// Copies parts of an X11 screen's root window. Uses MIT-SHM when the server
// offers it and can attach our memory (shared-memory segments are kept and
// reused across copies: one per copy running at the same moment), and the
// plain GetImage request otherwise.
//
// Works with true-colour screens whose images are 32 bits per pixel in
// B, G, R, X byte order (depth 24 or 32, as Xvfb and usual desktops have);
// Open() refuses others. The screen size is read once, at Open().
//
// One X connection per object; XCB serialises its use, so Copy() is safe
// to call from several threads at once, each with its own Bitmap.
// DisableSharedMemory() may be called at any time; copies under way finish
// as they started.
class X11Screen : public ScreenSource {
 public:
  // Connects to `display` (nullptr: $DISPLAY). Returns nullptr and fills
  // `error` when no connection can be made.
  static std::unique_ptr<X11Screen> Open(const char* display = nullptr,
                                         std::string* error = nullptr);
  ~X11Screen() override;

  // Fills `out` with `area` as a 32-bit picture, every pixel opaque and
  // parts off the screen black. Fails (and `out` unspecified) when the area
  // is empty, has a side over 32768 pixels, or the server failed or went away.
  CopyResult Copy(const TRect& area, Bitmap& out) override;

  bool UsesSharedMemory() const;
  int ScreenWidth() const;
  int ScreenHeight() const;

  // Disables MIT-SHM for this connection, to exercise the plain path.
  void DisableSharedMemory();

  struct Impl;

 private:
  explicit X11Screen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
