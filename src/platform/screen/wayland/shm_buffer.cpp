/*
 * Makes and frees the shared memory that the compositor writes a screen copy into. Make sizes an
 * anonymous memory file, maps it for this process and wraps the same file in a wl_buffer, so both
 * sides see the same bytes. Release undoes both and leaves the struct empty, ready for another
 * Make or for destruction.
 */
#include "platform/screen/wayland/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tlvr {

void ShmBuffer::Release() {
  if (buffer) wl_buffer_destroy(buffer);
  // A failed mmap gives MAP_FAILED, not null, so that value marks "nothing mapped". Resetting the
  // fields below makes a second Release harmless.
  if (data != MAP_FAILED) munmap(data, bytes);
  buffer = nullptr;
  data = MAP_FAILED;
  bytes = 0;
}

std::string ShmBuffer::Make(wl_shm* shm, uint32_t f, uint32_t w, uint32_t h, uint32_t s) {
  // The old buffer goes first, so after a failure Fits is false for every layout.
  Release();
  const size_t size = static_cast<size_t>(s) * h;
  // In 64 bits: a width past 2^30 would wrap 4 x width around in 32, and a
  // short row pass the check.
  if (w == 0 || h == 0 || uint64_t{s} < uint64_t{w} * 4 || size > INT32_MAX) {
    return "the compositor asked for a buffer of " + std::to_string(w) + " x " + std::to_string(h) +
           " with " + std::to_string(s) + " bytes a row";
  }
  const int fd = memfd_create("tlvr-screencopy", MFD_CLOEXEC);
  if (fd < 0) return std::string("could not make a shared-memory file: ") + std::strerror(errno);
  std::string why;
  // A new memory file is empty, and touching mapped pages past its end would raise SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    why = "could not size a shared-memory file to " + std::to_string(size) +
          " bytes: " + std::strerror(errno);
  } else {
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      why = std::string("could not map a shared-memory file: ") + std::strerror(errno);
    } else {
      bytes = size;
      wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
      buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                         static_cast<int32_t>(s), f);
      // The buffer keeps the memory; the pool is only needed to make it.
      wl_shm_pool_destroy(pool);
      format = f;
      width = w;
      height = h;
      stride = s;
    }
  }
  // The mapping and the pool hold the memory on their own, so the descriptor is closed on success
  // and failure alike.
  close(fd);
  return why;
}

}  // namespace tlvr
