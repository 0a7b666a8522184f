#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct wl_buffer;
struct wl_shm;

namespace tlvr {

// A wl_shm buffer in a memory file of its own, kept between copies of the
// same output while the compositor keeps asking for the same layout. Used
// by one thread at a time (the one holding the connection's lock).
struct ShmBuffer {
  uint32_t format = 0;  // a wl_shm format
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;  // bytes a row
  size_t bytes = 0;
  void* data = MAP_FAILED;
  wl_buffer* buffer = nullptr;

  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { Release(); }

  bool Fits(uint32_t f, uint32_t w, uint32_t h, uint32_t s) const {
    return buffer && format == f && width == w && height == h && stride == s;
  }

  void Release();

  // Makes a buffer of this layout on `shm`; says why not on failure ("" on
  // success).
  std::string Make(wl_shm* shm, uint32_t f, uint32_t w, uint32_t h, uint32_t s);
};

}  // namespace tlvr
