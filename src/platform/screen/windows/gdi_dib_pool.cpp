#include "platform/screen/windows/gdi_dib_pool.h"

#include "platform/os/windows_text.h"

namespace tlvr {

std::string GdiFailure(const std::string& call) {
  const DWORD error = GetLastError();
  if (error == 0) return call + " failed (the system gave no reason)";
  return call + " failed: " + Win32ErrorText(error) + " (error " + std::to_string(error) + ")";
}

std::unique_ptr<DibSection> DibSection::Create(int width, int height, std::string* error) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  SetLastError(0);
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    if (error) *error = GdiFailure("CreateCompatibleDC");
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows from the top down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  SetLastError(0);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (error) *error = GdiFailure("CreateDIBSection of " + size);
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(dc);
    return nullptr;
  }
  SetLastError(0);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  if (previous == nullptr || previous == HGDI_ERROR) {
    if (error) *error = GdiFailure("SelectObject of a DIB section of " + size);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return nullptr;
  }
  return std::unique_ptr<DibSection>(
      new DibSection(dc, bitmap, previous, static_cast<const uint8_t*>(bits), width, height));
}

DibSection::~DibSection() {
  SelectObject(dc_, previous_);  // a bitmap still selected into a DC is not freed
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

DibPool::Lease DibPool::Acquire(int width, int height, std::string* error) {
  std::unique_ptr<DibSection> tooSmall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The smallest free section that fits keeps big ones for big copies.
    auto best = free_.end();
    auto pixels = [](const DibSection& s) { return int64_t{s.Width()} * s.Height(); };
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if ((*it)->Width() >= width && (*it)->Height() >= height &&
          (best == free_.end() || pixels(**it) < pixels(**best))) {
        best = it;
      }
    }
    if (best != free_.end()) {
      Lease lease(this, std::move(*best));
      free_.erase(best);
      return lease;
    }
    // None fits: replace one, so the number of sections stays the number
    // of copies that ran at once.
    if (!free_.empty()) {
      tooSmall = std::move(free_.back());
      free_.pop_back();
    }
  }
  tooSmall.reset();  // outside the lock: freeing is a call into GDI
  std::unique_ptr<DibSection> section = DibSection::Create(width, height, error);
  if (!section) return Lease();
  return Lease(this, std::move(section));
}

void DibPool::Keep(bool keep) {
  std::vector<std::unique_ptr<DibSection>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  keep_ = keep;
  if (!keep) dropped.swap(free_);
}

void DibPool::Return(std::unique_ptr<DibSection> section) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep_) free_.push_back(std::move(section));
  }
  section.reset();  // one not kept is freed outside the lock
}

}  // namespace tlvr
