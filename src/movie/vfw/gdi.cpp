/*
 * Answers bitmap queries straight from the tlvr::Bitmap behind the handle, and hands out memory
 * from heaps that record each live block. GetDIBits works in two steps: a call without a buffer
 * fills the header, and a second call with that header copies rows. Device contexts and heaps are
 * made with new, so each is released once, through DeleteDC or HeapDestroy.
 */
#include "movie/vfw/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

namespace tlvr::vfw {

// A memory device context holds nothing here: bitmaps are read directly.
class DeviceContext {};

class Heap {
 public:
  explicit Heap(size_t maximumBytes) : maximumBytes_(maximumBytes) {}
  ~Heap() {
    for (const auto& [block, bytes] : blocks_) std::free(block);
  }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  void* Allocate(size_t bytes, bool zeroed) {
    // Written as a subtraction because usedBytes_ + bytes could overflow; usedBytes_ never passes
    // a nonzero maximum, so this cannot wrap. With a maximum of 100 and 60 in use, 40 bytes fit
    // and 41 fail.
    if (maximumBytes_ != 0 && bytes > maximumBytes_ - usedBytes_) return nullptr;
    // At least one byte, so that a zero-byte request still gives a distinct block.
    const size_t size = std::max<size_t>(bytes, 1);
    void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) return nullptr;
    try {
      // Records the bytes asked for, not the size allocated, so a zero-byte block uses up none of
      // the maximum and Free subtracts exactly what was added.
      blocks_.emplace(block, bytes);
    } catch (const std::bad_alloc&) {
      std::free(block);  // no memory for the bookkeeping: the allocation fails
      return nullptr;
    }
    usedBytes_ += bytes;
    return block;
  }

  bool Free(void* block) {
    // The lookup comes before std::free, so a pointer this heap does not hold is refused and
    // leaves the count unchanged.
    const auto found = blocks_.find(block);
    if (found == blocks_.end()) return false;
    usedBytes_ -= found->second;
    blocks_.erase(found);
    std::free(block);
    return true;
  }

 private:
  const size_t maximumBytes_;  // 0: no limit
  size_t usedBytes_ = 0;       // bytes in live blocks
  std::unordered_map<void*, size_t> blocks_;
};

HDC CreateCompatibleDC(HDC hdcReference) {
  if (hdcReference != nullptr) return nullptr;  // only the screen's is supported
  return new (std::nothrow) DeviceContext;
}

BOOL DeleteDC(HDC hdc) {
  if (hdc == nullptr) return 0;
  delete hdc;
  return 1;
}

int GetObject(HBITMAP hbm, int cbBuffer, void* lpvObject) {
  if (hbm == nullptr || lpvObject == nullptr || cbBuffer <= 0) return 0;
  BITMAP record{};
  record.bmType = 0;
  record.bmWidth = hbm->Width();
  record.bmHeight = hbm->Height();
  record.bmWidthBytes = static_cast<LONG>(hbm->StrideBytes());
  record.bmPlanes = 1;
  record.bmBitsPixel = hbm->BitsPerPixel();
  record.bmBits = const_cast<uint8_t*>(hbm->Bits());  // as GDI gives it: not const
  // A short buffer gets the record's leading bytes; a longer one is left untouched past the
  // record.
  const size_t bytes = std::min(static_cast<size_t>(cbBuffer), sizeof record);
  std::memcpy(lpvObject, &record, bytes);
  return static_cast<int>(bytes);
}

namespace {

void DescribeBitmap(HBITMAP hbm, BITMAPINFOHEADER& header) {
  header = BITMAPINFOHEADER{};
  header.biSize = sizeof header;
  header.biWidth = hbm->Width();
  header.biHeight = hbm->Height();
  header.biPlanes = 1;
  header.biBitCount = hbm->BitsPerPixel();
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(hbm->ImageBytes());
}

// A header from DescribeBitmap passes unchanged. The height need only be positive, not equal to
// the bitmap's, because GetDIBits limits the rows by the bitmap itself.
bool MatchesBitmap(HBITMAP hbm, const BITMAPINFOHEADER& header) {
  return header.biWidth == hbm->Width() && header.biHeight > 0 &&
         header.biBitCount == hbm->BitsPerPixel() && header.biCompression == BI_RGB;
}

}  // namespace

int GetDIBits(HDC hdc, HBITMAP hbm, UINT uStartScan, UINT cLines, void* lpvBits, BITMAPINFO* lpbmi,
              UINT uUsage) {
  if (hdc == nullptr || hbm == nullptr || lpbmi == nullptr || uUsage != DIB_RGB_COLORS) return 0;
  if (hbm->Empty()) return 0;
  if (lpvBits == nullptr) {
    if (lpbmi->bmiHeader.biBitCount != 0) return 0;  // colour tables are not supported
    DescribeBitmap(hbm, lpbmi->bmiHeader);
    return 1;
  }
  if (!MatchesBitmap(hbm, lpbmi->bmiHeader)) return 0;
  const UINT height = static_cast<UINT>(hbm->Height());
  if (uStartScan >= height) return 0;
  // The check above keeps this subtraction from wrapping. For a 100-row bitmap, asking for 20 rows
  // from row 90 copies 10.
  const UINT lines = std::min(cLines, height - uStartScan);
  const size_t stride = hbm->StrideBytes();
  std::memcpy(lpvBits, hbm->Bits() + stride * uStartScan, stride * lines);
  return static_cast<int>(lines);
}

HANDLE HeapCreate(DWORD /*flOptions*/, size_t /*dwInitialSize*/, size_t dwMaximumSize) {
  return new (std::nothrow) Heap(dwMaximumSize);
}

void* HeapAlloc(HANDLE hHeap, DWORD dwFlags, size_t dwBytes) {
  if (hHeap == nullptr) return nullptr;
  return hHeap->Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

BOOL HeapFree(HANDLE hHeap, DWORD /*dwFlags*/, void* lpMem) {
  if (hHeap == nullptr || lpMem == nullptr) return 0;
  return hHeap->Free(lpMem) ? 1 : 0;
}

BOOL HeapDestroy(HANDLE hHeap) {
  if (hHeap == nullptr) return 0;
  delete hHeap;
  return 1;
}

}  // namespace tlvr::vfw
