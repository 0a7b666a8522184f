/*
 * Keeps a Wayland connection and a list of outputs that follows the compositor's events. Connect
 * binds the globals through the registry listener, and the output listeners then fill in each
 * Output through the pointer they were registered with. After that, events are handled only inside
 * DispatchOnce, which WaitFor and TakeInNews call in a loop. A lost connection is recorded once in
 * lost_ and reported from there on.
 */
#include "platform/screen/wayland/wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/screen/wayland/output_pixels.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tlvr {
namespace {

// How long flushing requests may wait for the socket to take them.
constexpr int kFlushTimeoutMs = 5000;

std::string Errno(int code) {
  return std::strerror(code);
}

const wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
           const char*, int32_t transform) {
          auto* o = static_cast<Output*>(data);
          o->x = x;
          o->y = y;
          o->transform = transform;
        },
    .mode =
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
          // An output may list several modes; only the current one gives its size.
          if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
          auto* o = static_cast<Output*>(data);
          o->modeWidth = width;
          o->modeHeight = height;
        },
    .done = [](void* data, wl_output*) { static_cast<Output*>(data)->described = true; },
    .scale = [](void* data, wl_output*,
                int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    .name = [](void* data, wl_output*,
               const char* name) { static_cast<Output*>(data)->name = name; },
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
          auto* o = static_cast<Output*>(data);
          o->logicalX = x;
          o->logicalY = y;
          o->hasLogicalPosition = true;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
          auto* o = static_cast<Output*>(data);
          o->logicalWidth = width;
          o->logicalHeight = height;
          o->hasLogicalSize = true;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name =
        [](void* data, zxdg_output_v1*, const char* name) {
          // wl_output's own name (version 4) says the same where both come.
          auto* o = static_cast<Output*>(data);
          if (o->name.empty()) o->name = name;
        },
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
          static_cast<WaylandConnection*>(data)->OnGlobal(name, interface, version);
        },
    .global_remove =
        [](void* data, wl_registry*, uint32_t name) {
          static_cast<WaylandConnection*>(data)->OnGlobalRemove(name);
        },
};

}  // namespace

// The buffer and the xdg-output go before the wl_output they belong to. All of this sends
// requests, so the display must still be connected.
Output::~Output() {
  buffer.Release();
  if (xdgOutput) zxdg_output_v1_destroy(xdgOutput);
  if (!output) return;
  // From version 3 the compositor is told, so that it can let go of its side.
  if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output);
  } else {
    wl_output_destroy(output);
  }
}

TRect Output::Layout() const {
  TRect r;
  if (gone) return r;
  r.Left = hasLogicalPosition ? logicalX : x;
  r.Top = hasLogicalPosition ? logicalY : y;
  if (hasLogicalSize) {
    r.Right = r.Left + logicalWidth;
    r.Bottom = r.Top + logicalHeight;
  } else if (described) {
    // Without xdg-output the size is the mode divided by the scale, rounded up: 1367 pixels at
    // scale 2 give 684. A quarter turn swaps the sides, so a 1920 x 1080 mode becomes 1080 x 1920.
    const int32_t s = std::max(scale, 1);
    const bool turned = AxesFor(transform).swapped;
    r.Right = r.Left + ((turned ? modeHeight : modeWidth) + s - 1) / s;
    r.Bottom = r.Top + ((turned ? modeWidth : modeHeight) + s - 1) / s;
  } else {
    r.Right = r.Left;
    r.Bottom = r.Top;
  }
  return r;
}

WaylandConnection::~WaylandConnection() {
  // Cleared by hand because the list would otherwise be destroyed after this body, when the
  // display its proxies need is already disconnected.
  outputs_.clear();
  if (xdgManager_) zxdg_output_manager_v1_destroy(xdgManager_);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

std::string WaylandConnection::Connect(const char* name) {
  where_ = name;
  // Cleared so that an old error is not reported as the reason when the connect call sets none.
  errno = 0;
  display_ = wl_display_connect(name);
  if (!display_) {
    return "no Wayland compositor answers at " + where_ +
           (errno ? " (" + Errno(errno) + ")" : std::string());
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The first round trip lists the globals; the second brings the outputs'
  // descriptions, and the third their places from xdg-output, asked for
  // once both the manager and the outputs were known.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(display_) < 0) {
      NoteLost();
      return "the compositor at " + where_ + " closed the connection while listing " +
             "what it offers: " + lost_;
    }
  }
  return {};
}

// For shared memory, screencopy and the xdg-output manager the first global of a kind is kept and
// later ones are ignored, while each wl_output gets its own entry. Binding asks for no more than
// the offered version, since a higher one is a protocol error.
void WaylandConnection::OnGlobal(uint32_t name, const char* interface, uint32_t version) {
  const std::string_view kind = interface;
  if (kind == wl_shm_interface.name && !shm_) {
    shm_ = static_cast<wl_shm*>(wl_registry_bind(registry_, name, &wl_shm_interface, 1));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name && !screencopy_) {
    screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry_, name, &zwlr_screencopy_manager_v1_interface, 1));
  } else if (kind == zxdg_output_manager_v1_interface.name && !xdgManager_) {
    xdgManager_ = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry_, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 2)));
    // Globals come in no fixed order: outputs announced before the manager are caught up here,
    // later ones in AddOutput.
    for (Output& o : outputs_) WatchLogicalPlace(o);
  } else if (kind == wl_output_interface.name) {
    AddOutput(name, version);
  }
}

void WaylandConnection::OnGlobalRemove(uint32_t name) {
  // A copy may be using the output right now: it is only marked here.
  for (Output& o : outputs_) {
    if (o.globalName == name) o.gone = true;
  }
}

void WaylandConnection::AddOutput(uint32_t name, uint32_t version) {
  Output& o = outputs_.emplace_back();
  o.globalName = name;
  // Version 2 brings the scale and the end of each description, 4 the
  // output's name.
  o.output = static_cast<wl_output*>(
      wl_registry_bind(registry_, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
  wl_output_add_listener(o.output, &kOutputListener, &o);
  // Until the mode event arrives the sizes are 0, so Layout() stays empty even though this is set.
  if (version < 2) o.described = true;  // no done event will come
  WatchLogicalPlace(o);
}

void WaylandConnection::WatchLogicalPlace(Output& o) {
  // Called from both sides of the announcement order, so it does nothing while the manager is
  // absent or once the output is already watched.
  if (!xdgManager_ || o.xdgOutput) return;
  o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgManager_, o.output);
  zxdg_output_v1_add_listener(o.xdgOutput, &kXdgOutputListener, &o);
}

bool WaylandConnection::NoteLost() {
  // The first reason is kept; later calls only confirm the loss.
  if (!lost_.empty()) return true;
  const int code = wl_display_get_error(display_);
  if (code == 0) return false;
  lost_ = "the connection to the compositor at " + where_ + " is gone (" + Errno(code) + ")";
  // EPROTO means the compositor rejected a request, and only then are there an error number and an
  // interface to name.
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t error = wl_display_get_protocol_error(display_, &interface, &id);
    lost_ += ": it reported error " + std::to_string(error) + " on " +
             (interface ? interface->name : "an unknown object");
  }
  return true;
}

WaylandConnection::Wait WaylandConnection::DispatchOnce(int timeoutMs) {
  // Reading can't be announced while events are still queued, so those are dispatched first. Once
  // prepare_read succeeds, it must be matched by wl_display_read_events or wl_display_cancel_read,
  // or other readers of the display would block.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return NoteLost() ? Wait::Lost : Wait::Answered;
  }
  // EAGAIN means the socket is full, so wait until it takes more. Other flush errors leave the
  // loop, and the read below gets to find out why the connection failed.
  while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
    pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
    if (poll(&out, 1, kFlushTimeoutMs) <= 0) break;
  }
  pollfd in{wl_display_get_fd(display_), POLLIN, 0};
  int ready;
  do {
    // A signal restarts the wait with the full timeout.
    ready = poll(&in, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    wl_display_cancel_read(display_);
    return Wait::TimedOut;
  }
  // Reading only queues the events; the listeners run in wl_display_dispatch_pending.
  if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
    if (NoteLost()) return Wait::Lost;
    // The display recorded no error of its own, so errno supplies the reason and lost_ is still
    // never empty after a Lost from here.
    lost_ = "the connection to the compositor at " + where_ + " is gone (" + Errno(errno) + ")";
    return Wait::Lost;
  }
  return NoteLost() ? Wait::Lost : Wait::Answered;
}

// The flags are references because listeners run by DispatchOnce change them during the loop. If
// one is already set, nothing is sent or read.
WaylandConnection::Wait WaylandConnection::WaitFor(const bool& a, const bool& b, int timeoutMs) {
  while (!a && !b) {
    if (const Wait w = DispatchOnce(timeoutMs); w != Wait::Answered) return w;
  }
  return Wait::Answered;
}

bool WaylandConnection::TakeInNews() {
  if (NoteLost()) return false;
  Wait news;
  // A zero timeout makes TimedOut the normal end: nothing more is waiting to be read.
  while ((news = DispatchOnce(0)) == Wait::Answered) {
  }
  if (news == Wait::Lost) return false;
  // Outputs marked by OnGlobalRemove are destroyed here, so pointers to them must not be kept
  // across this call. The others keep their addresses, which their listeners rely on.
  outputs_.remove_if([](const Output& o) { return o.gone; });
  return true;
}

}  // namespace tlvr
