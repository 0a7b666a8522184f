#pragma once

#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// Copies parts of an X11 screen's root window. Uses MIT-SHM when the server
// offers it and can attach our memory (shared-memory segments are kept and
// reused across copies: one per copy running at the same moment), and the
// plain GetImage request otherwise.
//
// Works with true-colour screens whose images are 32 bits per pixel in
// B, G, R, X byte order (depth 24 or 32, as Xvfb and usual desktops have);
// Open() refuses others, naming the screen's depth. Copies set the fourth
// byte of every pixel to 255 (opaque), whatever the server sent there.
//
// The screen's size follows xrandr and monitors coming and going. It is read
// at Open() and asked again by a copy whose area reaches past the edge last
// seen (a grown screen shows something there) or whose area the server
// refuses as leaving the screen (it shrank); that copy then goes ahead with
// the new size, so copies across an edge never fail for it. An area wholly
// inside the screen costs no extra request.
//
// A copy whose MIT-SHM request fails gets the same image through the plain
// request, so the frame is not lost. After three such failures in a row the
// connection stops using MIT-SHM for good.
//
// Threading: one X connection per object; XCB serialises its use, so Copy()
// is safe to call from several threads at once, each with its own Bitmap.
// Every other member is safe from any thread at any time. Switching MIT-SHM
// off (by DisableSharedMemory() or by failures) lets copies under way finish
// as they started.
class X11Screen : public ScreenSource {
 public:
  // Connects to `display` (nullptr: $DISPLAY). Returns nullptr and fills
  // `error` when no connection can be made or the screen's pixels are of a
  // kind that cannot be copied (16-bit colour, colour maps, ...).
  static std::unique_ptr<X11Screen> Open(const char* display = nullptr,
                                         std::string* error = nullptr);
  ~X11Screen() override;

  // Fills `out` with `area` as a 32-bit picture, every pixel opaque and
  // parts off the screen opaque black. Fails (and `out` unspecified) when
  // the area is empty or has a side over 32768 pixels, or the server refused
  // the image, saying which request and X error; SourceLost when the
  // connection to the server is gone.
  CopyResult Copy(const TRect& area, Bitmap& out) override;
  // Copy() without drawing the pointer (the server's own images never hold it).
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override;

  // With `show`, copies draw the pointer over the area as the server shows
  // it (XFixes). Cannot, saying why, on a server without XFixes.
  PointerAnswer ShowPointer(bool show) override;
  // How many times the pointer's image was fetched (it is fetched only
  // when the server says the cursor changed).
  uint64_t PointerImagesFetched() const;

  bool UsesSharedMemory() const;
  // The screen's size as last seen (at Open() or by a copy, see above).
  int ScreenWidth() const;
  int ScreenHeight() const;

  // Disables MIT-SHM for this connection, to exercise the plain path.
  void DisableSharedMemory();

  // For tests: while `broken`, each MIT-SHM request names a segment that was
  // detached from the server just before, so it fails as when the server
  // loses our shared memory.
  void BreakSharedMemory(bool broken);

  struct Impl;

 private:
  explicit X11Screen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
