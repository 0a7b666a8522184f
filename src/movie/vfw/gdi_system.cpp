// The bitmap adapters of gdi_system.h: a tlvr::Bitmap is put into a DIB
// section, which the system's GDI is then asked about.

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include "movie/vfw/gdi.h"

namespace tlvr::vfw {
namespace {

struct GdiObjectDeleter {
  void operator()(::HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using SystemBitmap = std::unique_ptr<std::remove_pointer_t<::HBITMAP>, GdiObjectDeleter>;

// The DIB section last made on a thread, kept for the next call there. The
// writer asks about every frame twice (its description, then its pixels),
// and every frame of a movie has one size and depth; making a section costs
// far more than filling one.
class SectionCache {
 public:
  // A bottom-up DIB section of the bitmap's size and depth, holding its
  // pixels when `withPixels`; null when the bitmap is empty or GDI refuses.
  // Valid until the next call on this thread.
  ::HBITMAP For(const tlvr::Bitmap& bitmap, bool withPixels) {
    if (bitmap.Empty()) return nullptr;
    if (!section_ || bitmap.Width() != width_ || bitmap.Height() != height_ ||
        bitmap.BitsPerPixel() != depth_) {
      section_.reset();
      if (!Make(bitmap)) return nullptr;
    }
    if (withPixels) {
      ::GdiFlush();  // GDI is done with the pixels before they are written
      // Same layout on both sides: bottom-up rows padded to 4 bytes.
      std::memcpy(bits_, bitmap.Bits(), bitmap.ImageBytes());
    }
    return section_.get();
  }

 private:
  bool Make(const tlvr::Bitmap& bitmap) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bitmap.Width();
    info.bmiHeader.biHeight = bitmap.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bitmap.BitsPerPixel();
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    SystemBitmap made(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!made || bits == nullptr) return false;
    section_ = std::move(made);
    bits_ = bits;
    width_ = bitmap.Width();
    height_ = bitmap.Height();
    depth_ = bitmap.BitsPerPixel();
    return true;
  }

  SystemBitmap section_;
  void* bits_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint16_t depth_ = 0;
};

thread_local SectionCache sections;

}  // namespace

int BitmapRecord(HBITMAP hbm, int cbBuffer, void* lpvObject) {
  if (hbm == nullptr || lpvObject == nullptr || cbBuffer <= 0) return 0;
  const ::HBITMAP section = sections.For(*hbm, false);
  // The whole record first: the system fills none of it when asked for
  // less than all of it.
  BITMAP record{};
  if (section == nullptr || ::GetObjectW(section, sizeof record, &record) == 0) return 0;
  record.bmBits = nullptr;  // the section's, not the bitmap's
  const size_t bytes = std::min(static_cast<size_t>(cbBuffer), sizeof record);
  std::memcpy(lpvObject, &record, bytes);
  return static_cast<int>(bytes);
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cLines, void* lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage) {
  if (hbm == nullptr) return 0;
  const ::HBITMAP section = sections.For(*hbm, lpvBits != nullptr);
  if (section == nullptr) return 0;
  return ::GetDIBits(hdc, section, uStartScan, cLines, lpvBits, lpbmi, uUsage);
}

}  // namespace tlvr::vfw
