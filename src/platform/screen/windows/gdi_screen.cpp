#include "platform/screen/windows/gdi_screen.h"

#include <algorithm>
#include <atomic>

#include "platform/image/opaque_pixels.h"
#include "platform/screen/source/place_image.h"
#include "platform/screen/windows/gdi_dib_pool.h"

namespace tlvr {

namespace {

// Sides longer than this are refused rather than allocated.
constexpr int64_t kMaxSide = 32768;

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// The screen's DC for the length of one copy, given back on the thread that
// took it.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

std::string Describe(const TRect& clip) {
  return std::to_string(clip.Width()) + " x " + std::to_string(clip.Height()) + " at (" +
         std::to_string(clip.Left) + ", " + std::to_string(clip.Top) + ")";
}

// Draws the mouse pointer as the screen shows it now into `dc`, which holds
// the copy of `clip`: its hot spot where the pointer lies, colour cursors
// blended by their alpha, monochrome ones inverting what they cover as on
// the screen; whatever falls outside the DC's bitmap is clipped by it.
// Nothing when the pointer is hidden, or the system describes no pointer
// (no mouse, a secure desktop in front): the copy is good without it.
void DrawPointerOver(HDC dc, const TRect& clip) {
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  if (!GetCursorInfo(&cursor) || (cursor.flags & CURSOR_SHOWING) == 0 ||
      cursor.hCursor == nullptr) {
    return;
  }
  ICONINFO icon{};
  if (!GetIconInfo(cursor.hCursor, &icon)) return;
  // Only the hot spot is wanted; the bitmaps are copies made for the caller.
  if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
  if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
  const int x = cursor.ptScreenPos.x - static_cast<int>(icon.xHotspot) - clip.Left;
  const int y = cursor.ptScreenPos.y - static_cast<int>(icon.yHotspot) - clip.Top;
  DrawIconEx(dc, x, y, cursor.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace

struct GdiScreen::Impl {
  DibPool dibs;
  std::atomic<bool> pointer{false};  // read by every copy, on whichever thread
};

std::unique_ptr<GdiScreen> GdiScreen::Open(std::string* error) {
  {
    SetLastError(0);
    ScreenDc screen;
    if (screen.Get() == nullptr) {
      SetError(error, GdiFailure("GetDC of the screen"));
      return nullptr;
    }
  }
  auto impl = std::make_unique<Impl>();
  // Copies need DIB sections: make sure one can be had, and keep it.
  std::string why;
  if (!impl->dibs.Acquire(1, 1, &why)) {
    SetError(error, "cannot copy the screen: " + why);
    return nullptr;
  }
  return std::unique_ptr<GdiScreen>(new GdiScreen(std::move(impl)));
}

GdiScreen::GdiScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GdiScreen::~GdiScreen() = default;

TRect GdiScreen::VirtualScreen() const {
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN),
          top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

PointerAnswer GdiScreen::ShowPointer(bool show) {
  impl_->pointer.store(show, std::memory_order_relaxed);
  return PointerAnswer::Ok();
}

void GdiScreen::KeepDibSections(bool keep) {
  impl_->dibs.Keep(keep);
}

CopyResult GdiScreen::Copy(const TRect& area, Bitmap& out) {
  return CopyDrawing(area, out, impl_->pointer.load(std::memory_order_relaxed));
}

CopyResult GdiScreen::CopyWithoutPointer(const TRect& area, Bitmap& out) {
  return CopyDrawing(area, out, false);
}

CopyResult GdiScreen::CopyDrawing(const TRect& area, Bitmap& out, bool withPointer) {
  if (std::string problem = AreaProblem(area, kMaxSide); !problem.empty()) {
    return CopyResult::Failure(std::move(problem));
  }
  out.Resize(area.Width(), area.Height(), 32);

  // BitBlt leaves what lies off the virtual screen to the driver: it is
  // never asked for, and blackened here.
  const TRect screen = VirtualScreen();
  const TRect clip{std::max(area.Left, screen.Left), std::max(area.Top, screen.Top),
                   std::min(area.Right, screen.Right), std::min(area.Bottom, screen.Bottom)};
  if (clip.Width() <= 0 || clip.Height() <= 0) {
    FillOpaqueBlack(out.Bits(), out.ImageBytes() / 4);
    return CopyResult::Ok();
  }

  std::string why;
  DibPool::Lease dib = impl_->dibs.Acquire(clip.Width(), clip.Height(), &why);
  if (!dib) {
    return CopyResult::Failure("no DIB section for a copy of " + Describe(clip) + ": " + why);
  }
  {
    SetLastError(0);
    ScreenDc screenDc;
    if (screenDc.Get() == nullptr) return CopyResult::Failure(GdiFailure("GetDC of the screen"));
    SetLastError(0);
    if (!BitBlt(dib->Dc(), 0, 0, clip.Width(), clip.Height(), screenDc.Get(), clip.Left, clip.Top,
                SRCCOPY | CAPTUREBLT)) {
      return CopyResult::Failure(GdiFailure("BitBlt of " + Describe(clip) + " from the screen"));
    }
  }
  // Drawn into the DIB section rather than onto the frame, so that GDI
  // draws it as it draws it on the screen; what it leaves in the fourth
  // byte is made opaque with the rest below.
  if (withPointer) DrawPointerOver(dib->Dc(), clip);
  GdiFlush();  // the DIB section's pixels are read directly: GDI must be done drawing
  PlaceOpaqueImage(area, clip, dib->Bits(), dib->Stride(), out);
  return CopyResult::Ok();
}

}  // namespace tlvr
