#pragma once

// Our stand-in for the few GDI and heap services the movie writer uses:
// reading a bitmap's description and pixels through a memory device context,
// and a private heap for the frame buffer.
//
// A bitmap handle is a tlvr::Bitmap, which is already laid out as a
// device-independent bitmap (bottom-up rows padded to 4 bytes), so reading
// its pixels is a plain copy.
//
// Thread safety: none of these objects is locked. A device context or heap is
// used from one thread at a time; different ones may be used on different
// threads (HEAP_NO_SERIALIZE is accepted and changes nothing).
//
// A Windows build configured with TLVR_SYSTEM_VFW takes the system's GDI and
// heaps instead, through gdi_system.h.

#if defined(TLVR_SYSTEM_VFW)
#include "movie/vfw/gdi_system.h"
#else

#include <cstddef>

#include "movie/vfw/vfw.h"
#include "platform/image/bitmap.h"

namespace tlvr::vfw {

using BOOL = int;
using HBITMAP = const tlvr::Bitmap*;

class DeviceContext;
using HDC = DeviceContext*;

class Heap;
using HANDLE = Heap*;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The bitmap description GetObject gives. The first 24 bytes (all but
// bmBits) are laid out as in the 32-bit published structure, so a caller
// asking for 24 bytes gets the size and depth.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};
static_assert(offsetof(BITMAP, bmWidth) == 4);
static_assert(offsetof(BITMAP, bmHeight) == 8);
static_assert(offsetof(BITMAP, bmWidthBytes) == 12);
static_assert(offsetof(BITMAP, bmPlanes) == 16);
static_assert(offsetof(BITMAP, bmBitsPixel) == 18);
static_assert(offsetof(BITMAP, bmBits) >= 20);

// A memory device context. `hdcReference` must be null (the screen).
HDC CreateCompatibleDC(HDC hdcReference);
BOOL DeleteDC(HDC hdc);

// Copies up to `cbBuffer` bytes of the bitmap's BITMAP record to `lpvObject`.
// Returns the bytes copied, 0 for a null bitmap or buffer.
int GetObject(HBITMAP hbm, int cbBuffer, void* lpvObject);

// Without `lpvBits`: when lpbmi->bmiHeader.biBitCount is 0, fills the header
// from the bitmap (width, height, planes, depth, BI_RGB, image size with rows
// padded to 4 bytes) and returns nonzero; no colour table is written.
// With `lpvBits`: copies `cLines` rows from row `uStartScan` (counted from the
// bottom) as bottom-up rows padded to 4 bytes, and returns the rows copied.
// The header must ask for the bitmap's own width and depth, BI_RGB and a
// positive height; anything else copies nothing and returns 0. The buffer
// must hold cLines padded rows.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cLines, void* lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage);

// A private heap owning its allocations; destroying it frees them all.
// `dwMaximumSize` 0 makes it growable; otherwise allocations past that many
// bytes in total fail. Returns null when out of memory.
HANDLE HeapCreate(DWORD flOptions, size_t dwInitialSize, size_t dwMaximumSize);
// Null when out of memory or past the heap's maximum; zero-filled with
// HEAP_ZERO_MEMORY.
void* HeapAlloc(HANDLE hHeap, DWORD dwFlags, size_t dwBytes);
// False for null or for memory that is not this heap's.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, void* lpMem);
BOOL HeapDestroy(HANDLE hHeap);

}  // namespace tlvr::vfw

#endif  // TLVR_SYSTEM_VFW
