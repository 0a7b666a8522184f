#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlvr {

// "<call> failed: <the system's reason>", from the thread's last error;
// GDI calls often set none, which is said too. Clear the last error
// (SetLastError(0)) before the call.
std::string GdiFailure(const std::string& call);

// A 32-bit top-down DIB section selected into a memory DC of its own, so
// that BitBlt can draw into it and its pixels can be read in place: row y
// (from the top) starts at Bits() + y * Stride(), pixels in B, G, R, X order.
// Destroying it frees both.
class DibSection {
 public:
  // A DIB section of `width` x `height` (both positive). Returns nullptr and
  // says which call failed, and why, in `error`.
  static std::unique_ptr<DibSection> Create(int width, int height, std::string* error);
  ~DibSection();
  DibSection(const DibSection&) = delete;
  DibSection& operator=(const DibSection&) = delete;

  HDC Dc() const { return dc_; }
  const uint8_t* Bits() const { return bits_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  size_t Stride() const { return static_cast<size_t>(width_) * 4; }

 private:
  DibSection(HDC dc, HBITMAP bitmap, HGDIOBJ previous, const uint8_t* bits, int width, int height)
      : dc_(dc),
        bitmap_(bitmap),
        previous_(previous),
        bits_(bits),
        width_(width),
        height_(height) {}

  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;  // what the DC held before, put back before the DC is freed
  const uint8_t* bits_;
  int width_;
  int height_;
};

// DIB sections kept for reuse across copies, so that a copy allocates
// nothing: each copier borrows one for the length of its copy and gives it
// back. As many exist as copies ran at the same time; when none free is
// large enough, one free section is replaced by a new one of the size asked
// for.
//
// Acquire(), Keep() and the Lease's release are safe from any thread; the
// pool must outlive its leases. A section is used by one thread at a time,
// the one holding its lease.
class DibPool {
 public:
  class Lease;

  // A section of at least `width` x `height`, or an empty lease with
  // `error` filled.
  Lease Acquire(int width, int height, std::string* error);

  // With `keep` false, sections given back are freed (and those kept so far
  // too), so each copy makes its own. Default true.
  void Keep(bool keep);

 private:
  void Return(std::unique_ptr<DibSection> section);

  std::mutex mutex_;
  bool keep_ = true;                               // guarded by mutex_
  std::vector<std::unique_ptr<DibSection>> free_;  // guarded by mutex_
};

// A borrowed section; goes back to its pool when destroyed.
class DibPool::Lease {
 public:
  Lease() = default;
  Lease(DibPool* pool, std::unique_ptr<DibSection> section)
      : pool_(pool), section_(std::move(section)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (section_) pool_->Return(std::move(section_));
  }

  explicit operator bool() const { return section_ != nullptr; }
  const DibSection* operator->() const { return section_.get(); }

 private:
  DibPool* pool_ = nullptr;
  std::unique_ptr<DibSection> section_;
};

}  // namespace tlvr
