#pragma once

// The names of gdi.h taken from the system's GDI and heaps, for a Windows
// build configured with TLVR_SYSTEM_VFW. Included by gdi.h only.
//
// Device contexts and heaps are the system's own. A bitmap handed to the
// movie writer is still a tlvr::Bitmap, as the frames are held everywhere
// else; GetObject and GetDIBits put it into a GDI bitmap of the system's (a
// DIB section of the same size and depth) and ask the system's GDI about
// that one, so the writer reads every frame through GDI.
//
// Thread safety: as the system's calls. Each thread keeps the last DIB
// section it made, for the next frame of the same size and depth, until the
// thread ends; threads share none.

#include "movie/vfw/vfw.h"
#include "platform/image/bitmap.h"

namespace tlvr::vfw {

using ::BITMAP;
using ::BOOL;
using ::HANDLE;
using ::HDC;
using HBITMAP = const tlvr::Bitmap*;

using ::CreateCompatibleDC;
using ::DeleteDC;
using ::HeapAlloc;
using ::HeapCreate;
using ::HeapDestroy;
using ::HeapFree;

// The system's BITMAP record of a GDI bitmap made from `hbm`, its first
// `cbBuffer` bytes at most. 0 for a null or empty bitmap.
int BitmapRecord(HBITMAP hbm, int cbBuffer, void* lpvObject);

// GetObject is a macro naming GetObjectA or GetObjectW; the adapter is
// declared through it, as the callers' calls are made.
inline int GetObject(HBITMAP hbm, int cbBuffer, void* lpvObject) {
  return BitmapRecord(hbm, cbBuffer, lpvObject);
}

// The system's GetDIBits on a GDI bitmap made from `hbm`. 0 for a null or
// empty bitmap.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cLines, void* lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage);

}  // namespace tlvr::vfw
