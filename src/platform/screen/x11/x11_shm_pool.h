#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tlvr {

// One System V shared-memory segment, attached both here and in the X
// server (MIT-SHM), so the server can write an image straight into it.
// Destroying it detaches it from both sides; the segment itself is already
// marked for removal, so the kernel frees it once both have let go. The
// server's answer to the detach is dropped unread: a segment it no longer
// knows leaves no error behind on the connection.
class ShmSegment {
 public:
  // Creates and attaches a segment of at least `bytes`. Returns nullptr and
  // says why in `error` when the kernel or the server refuses.
  static std::unique_ptr<ShmSegment> Create(xcb_connection_t* connection, size_t bytes,
                                            std::string* error);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  xcb_shm_seg_t Id() const { return id_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  ShmSegment(xcb_connection_t* connection, xcb_shm_seg_t id, uint8_t* data, size_t size)
      : connection_(connection), id_(id), data_(data), size_(size) {}

  xcb_connection_t* connection_;
  xcb_shm_seg_t id_;
  uint8_t* data_;
  size_t size_;
};

// Segments kept for reuse across copies, so that a copy touches no fresh
// memory: each copier borrows one for the length of its request and gives
// it back. As many segments exist as copies ran at the same time; one that
// is too small is replaced by a bigger one.
//
// Acquire() and the Lease's release are safe from any thread; the pool must
// outlive its leases and must be destroyed before the connection is closed.
class ShmPool {
 public:
  explicit ShmPool(xcb_connection_t* connection) : connection_(connection) {}

  class Lease;

  // A segment of at least `bytes`, or an empty lease with `error` filled.
  Lease Acquire(size_t bytes, std::string* error);

  // Frees every segment not lent out.
  void Clear();

 private:
  void Return(std::unique_ptr<ShmSegment> segment);

  xcb_connection_t* connection_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ShmSegment>> free_;  // guarded by mutex_
};

// A borrowed segment; goes back to its pool when destroyed.
class ShmPool::Lease {
 public:
  Lease() = default;
  Lease(ShmPool* pool, std::unique_ptr<ShmSegment> segment)
      : pool_(pool), segment_(std::move(segment)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      GiveBack();
      pool_ = other.pool_;
      segment_ = std::move(other.segment_);
    }
    return *this;
  }
  ~Lease() { GiveBack(); }

  explicit operator bool() const { return segment_ != nullptr; }
  const ShmSegment* operator->() const { return segment_.get(); }

  // Frees the segment instead of giving it back, for one the server
  // refused to use: a fresh one is made when one is needed again.
  void Discard() { segment_.reset(); }

 private:
  void GiveBack() {
    if (segment_) pool_->Return(std::move(segment_));
  }

  ShmPool* pool_ = nullptr;
  std::unique_ptr<ShmSegment> segment_;
};

}  // namespace tlvr
