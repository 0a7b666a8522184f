#pragma once

#include <memory>
#include <string>

#include "platform/screen/source/screen_source.h"

namespace tlvr {

// Copies parts of the Windows desktop with GDI: BitBlt (with CAPTUREBLT, so
// that layered windows are in the picture) from the screen's device context
// into a 32-bit DIB section, and from there into the Bitmap.
//
// Areas are in virtual-screen coordinates, those of window positions: (0, 0)
// is the top-left corner of the primary monitor and monitors left of or
// above it have negative coordinates. Parts of an area outside the virtual
// screen (the rectangle around every monitor, read at each copy, so it
// follows monitors coming and going) come out opaque black; parts inside it
// come as the screen's device context gives them. Copies set the fourth byte
// of every pixel to 255. Coordinates are the screen's pixels when the
// process is DPI aware (telvrin.exe is, per monitor, by its manifest), as
// are the pointer's place and size; otherwise Windows scales window
// positions and copies alike, and the pointer may not line up.
//
// DIB sections and the memory DCs that hold them are kept and reused across
// copies: one per copy running at the same moment, so that a recording
// allocates nothing per frame. The screen's DC is taken and given back by
// each copy, on the copying thread.
//
// Threading: Copy() is safe to call from several threads at once, each with
// its own Bitmap; so is every other member.
class GdiScreen : public ScreenSource {
 public:
  // Checks that the screen's DC can be had and a DIB section made. Returns
  // nullptr and fills `error`, with the system's reason, when not.
  static std::unique_ptr<GdiScreen> Open(std::string* error = nullptr);
  ~GdiScreen() override;

  // Fills `out` with `area` as a 32-bit picture, every pixel opaque and
  // parts off the virtual screen opaque black. Fails (and `out`
  // unspecified) when the area is empty or has a side over 32768 pixels,
  // or GDI refused (no screen DC, no memory for a DIB section, BitBlt
  // failed), saying which call and the system's reason. Never SourceLost:
  // on Windows the screen does not go away, and a copy refused for a while
  // (a secure desktop in front) may work again.
  CopyResult Copy(const TRect& area, Bitmap& out) override;
  // Copy() without drawing the pointer (BitBlt never copies it).
  CopyResult CopyWithoutPointer(const TRect& area, Bitmap& out) override;

  // With `show`, later copies have the mouse pointer drawn over them where
  // it lies, as the screen shows it: GetCursorInfo's pointer, by DrawIconEx
  // at its natural size, its hot spot at the pointer's place, clipped to
  // the part of the area on the virtual screen. A hidden pointer is left
  // out. Always Done. Safe while copies run; copies already under way may
  // go either way.
  PointerAnswer ShowPointer(bool show) override;

  // The virtual screen as it is now.
  TRect VirtualScreen() const;

  // For benchmarks: with `keep` false, each copy makes its own DIB section
  // and memory DC and frees them after, as without reuse. Default true.
  void KeepDibSections(bool keep);

  struct Impl;

 private:
  explicit GdiScreen(std::unique_ptr<Impl> impl);
  // Copy(), drawing the pointer over the area `withPointer`.
  CopyResult CopyDrawing(const TRect& area, Bitmap& out, bool withPointer);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tlvr
