#include "platform/screen/x11/x11_shm_pool.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/screen/x11/xcb_handles.h"

namespace tlvr {

namespace {

size_t RoundToPages(size_t bytes) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

std::unique_ptr<ShmSegment> ShmSegment::Create(xcb_connection_t* connection, size_t bytes,
                                               std::string* error) {
  const size_t size = RoundToPages(bytes == 0 ? 1 : bytes);
  const int shmid = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shmid < 0) {
    if (error) *error = std::string("shmget: ") + std::strerror(errno);
    return nullptr;
  }
  void* data = ::shmat(shmid, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    if (error) *error = std::string("shmat: ") + std::strerror(errno);
    ::shmctl(shmid, IPC_RMID, nullptr);  // never attached anywhere: just drop it
    return nullptr;
  }
  const xcb_shm_seg_t id = xcb_generate_id(connection);
  const xcb_void_cookie_t cookie =
      xcb_shm_attach_checked(connection, id, static_cast<uint32_t>(shmid), /*read_only=*/0);
  XcbError attachError(xcb_request_check(connection, cookie));
  // Both sides are attached now (or the server refused); marking the segment
  // for removal here means no segment outlives this process.
  ::shmctl(shmid, IPC_RMID, nullptr);
  if (attachError) {
    if (error) {
      *error = "the X server cannot attach shared memory (error " +
               std::to_string(attachError->error_code) + ")";
    }
    ::shmdt(data);
    return nullptr;
  }
  return std::unique_ptr<ShmSegment>(
      new ShmSegment(connection, id, static_cast<uint8_t*>(data), size));
}

ShmSegment::~ShmSegment() {
  // Checked, so that an error (the server already forgot the segment) comes
  // back to this request, where it is dropped, and not among the events.
  const xcb_void_cookie_t cookie = xcb_shm_detach_checked(connection_, id_);
  xcb_discard_reply(connection_, cookie.sequence);
  xcb_flush(connection_);  // a failed flush means the connection is gone, which detaches too
  ::shmdt(data_);
}

ShmPool::Lease ShmPool::Acquire(size_t bytes, std::string* error) {
  std::unique_ptr<ShmSegment> tooSmall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The smallest free segment that fits keeps big ones for big copies.
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if ((*it)->Size() >= bytes && (best == free_.end() || (*it)->Size() < (*best)->Size())) {
        best = it;
      }
    }
    if (best != free_.end()) {
      Lease lease(this, std::move(*best));
      free_.erase(best);
      return lease;
    }
    // None fits: replace one, so the number of segments stays the number
    // of copies that ran at once.
    if (!free_.empty()) {
      tooSmall = std::move(free_.back());
      free_.pop_back();
    }
  }
  tooSmall.reset();  // outside the lock: detaching talks to the server
  std::unique_ptr<ShmSegment> segment = ShmSegment::Create(connection_, bytes, error);
  if (!segment) return Lease();
  return Lease(this, std::move(segment));
}

void ShmPool::Clear() {
  std::vector<std::unique_ptr<ShmSegment>> segments;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    segments.swap(free_);
  }
}

void ShmPool::Return(std::unique_ptr<ShmSegment> segment) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(segment));
}

}  // namespace tlvr
