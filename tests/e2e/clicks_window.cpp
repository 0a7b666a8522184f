// A native Wayland window that says which clicks it gets: an xdg-shell
// toplevel (app_id "tlvr-clicks") of one plain colour, WIDTH x HEIGHT
// pixels, or whatever size the compositor gives it. It prints "ready" once
// its first frame is on the screen, then "press X Y" for each button press
// and "release X Y" for each release, at the pointer's place in the window
// rounded to whole pixels, one flushed line each. It runs until its
// standard input closes, the compositor closes it, or SIGTERM.
//
//   tlvr_clicks_window TITLE WIDTH HEIGHT

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr uint32_t kColour = 0xff3060a0;

struct Window {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  uint32_t seatVersion = 0;
  wl_pointer* pointer = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  // Done once the frame drawn for the latest configure is on the screen.
  wl_callback* readyFrame = nullptr;

  int width = 0;
  int height = 0;
  // The size of the toplevel's last configure, 0 where the compositor
  // leaves it to us.
  int askedWidth = 0;
  int askedHeight = 0;
  bool drawn = false;
  bool ready = false;
  bool closed = false;
  double pointerX = 0;
  double pointerY = 0;
};

// A buffer of the window's colour at its size; nullptr when the memory for
// it cannot be had.
wl_buffer* MakeBuffer(Window& window) {
  const int stride = window.width * 4;
  const size_t size = static_cast<size_t>(stride) * window.height;
  const int fd = memfd_create("tlvr-clicks", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  wl_buffer* buffer = nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED) {
      auto* pixels = static_cast<uint32_t*>(data);
      for (size_t i = 0; i < size / 4; ++i) pixels[i] = kColour;
      munmap(data, size);
      wl_shm_pool* pool = wl_shm_create_pool(window.shm, fd, static_cast<int32_t>(size));
      buffer = wl_shm_pool_create_buffer(pool, 0, window.width, window.height, stride,
                                         WL_SHM_FORMAT_XRGB8888);
      wl_shm_pool_destroy(pool);
    }
  }
  close(fd);
  return buffer;
}

void Draw(Window& window) {
  wl_buffer* buffer = MakeBuffer(window);
  if (buffer == nullptr) {
    std::fprintf(stderr, "no memory for a %d x %d picture\n", window.width, window.height);
    std::exit(1);
  }
  wl_surface_attach(window.surface, buffer, 0, 0);
  wl_surface_damage(window.surface, 0, 0, window.width, window.height);
  // The compositor has the one attached now; the memory of the old one is
  // never written again, so it may go before the compositor lets go of it.
  if (window.buffer != nullptr) wl_buffer_destroy(window.buffer);
  window.buffer = buffer;
  window.drawn = true;
}

void OnPointerEnter(void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  auto* window = static_cast<Window*>(data);
  window->pointerX = wl_fixed_to_double(x);
  window->pointerY = wl_fixed_to_double(y);
}

void OnPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}

void OnPointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto* window = static_cast<Window*>(data);
  window->pointerX = wl_fixed_to_double(x);
  window->pointerY = wl_fixed_to_double(y);
}

void OnPointerButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
  const auto* window = static_cast<Window*>(data);
  std::printf("%s %ld %ld\n", state == WL_POINTER_BUTTON_STATE_PRESSED ? "press" : "release",
              std::lround(window->pointerX), std::lround(window->pointerY));
  std::fflush(stdout);
}

void OnPointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}

// Value-initialised first: the events of later versions than the one bound
// never come, and the headers of later libwayland versions list more.
wl_pointer_listener MakePointerListener() {
  wl_pointer_listener listener{};
  listener.enter = OnPointerEnter;
  listener.leave = OnPointerLeave;
  listener.motion = OnPointerMotion;
  listener.button = OnPointerButton;
  listener.axis = OnPointerAxis;
  listener.frame = OnPointerFrame;
  listener.axis_source = OnPointerAxisSource;
  listener.axis_stop = OnPointerAxisStop;
  listener.axis_discrete = OnPointerAxisDiscrete;
  return listener;
}

const wl_pointer_listener kPointerListener = MakePointerListener();

void LetGoOfPointer(Window& window) {
  if (window.pointer == nullptr) return;
  if (wl_pointer_get_version(window.pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
    wl_pointer_release(window.pointer);
  } else {
    wl_pointer_destroy(window.pointer);
  }
  window.pointer = nullptr;
}

void OnSeatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto* window = static_cast<Window*>(data);
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && window->pointer == nullptr) {
    window->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(window->pointer, &kPointerListener, window);
  } else if (!hasPointer) {
    LetGoOfPointer(*window);
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {OnSeatCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* wmBase, uint32_t serial) {
  xdg_wm_base_pong(wmBase, serial);
}

const xdg_wm_base_listener kWmBaseListener = {OnPing};

void OnReadyFrameShown(void* data, wl_callback* callback, uint32_t) {
  auto* window = static_cast<Window*>(data);
  wl_callback_destroy(callback);
  window->readyFrame = nullptr;
  window->ready = true;
  std::printf("ready\n");
  std::fflush(stdout);
}

const wl_callback_listener kReadyFrameListener = {OnReadyFrameShown};

void OnSurfaceConfigure(void* data, xdg_surface* xdgSurface, uint32_t serial) {
  auto* window = static_cast<Window*>(data);
  xdg_surface_ack_configure(xdgSurface, serial);
  const bool resized =
      window->askedWidth > 0 && window->askedHeight > 0 &&
      (window->askedWidth != window->width || window->askedHeight != window->height);
  if (resized) {
    window->width = window->askedWidth;
    window->height = window->askedHeight;
  }
  if (resized || !window->drawn) {
    std::fprintf(stderr, "drawn at %d x %d\n", window->width, window->height);
    Draw(*window);
  }
  // "ready" waits for the frame of the last configure before it: a tiling
  // compositor maps the window at the size it drew first, then asks for the
  // tile's size at once, before it shows either.
  if (!window->ready) {
    if (window->readyFrame) wl_callback_destroy(window->readyFrame);
    window->readyFrame = wl_surface_frame(window->surface);
    wl_callback_add_listener(window->readyFrame, &kReadyFrameListener, window);
  }
  wl_surface_commit(window->surface);
}

const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto* window = static_cast<Window*>(data);
  window->askedWidth = width;
  window->askedHeight = height;
}

void OnToplevelClose(void* data, xdg_toplevel*) {
  static_cast<Window*>(data)->closed = true;
}

// As the pointer's: of xdg_wm_base version 1, no later events come.
xdg_toplevel_listener MakeToplevelListener() {
  xdg_toplevel_listener listener{};
  listener.configure = OnToplevelConfigure;
  listener.close = OnToplevelClose;
  return listener;
}

const xdg_toplevel_listener kToplevelListener = MakeToplevelListener();

template <typename T>
T* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t version) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* window = static_cast<Window*>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !window->compositor) {
    window->compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface, 1);
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !window->shm) {
    window->shm = Bind<wl_shm>(registry, name, wl_shm_interface, 1);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !window->seat) {
    window->seatVersion = version < 5 ? version : 5;
    window->seat = Bind<wl_seat>(registry, name, wl_seat_interface, window->seatVersion);
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !window->wmBase) {
    window->wmBase = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, 1);
  }
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void LetGoOfAll(Window& window) {
  LetGoOfPointer(window);
  if (window.readyFrame) wl_callback_destroy(window.readyFrame);
  if (window.toplevel) xdg_toplevel_destroy(window.toplevel);
  if (window.xdgSurface) xdg_surface_destroy(window.xdgSurface);
  if (window.surface) wl_surface_destroy(window.surface);
  if (window.buffer) wl_buffer_destroy(window.buffer);
  if (window.wmBase) xdg_wm_base_destroy(window.wmBase);
  if (window.seat) {
    if (window.seatVersion >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(window.seat);
    } else {
      wl_seat_destroy(window.seat);
    }
  }
  if (window.shm) wl_shm_destroy(window.shm);
  if (window.compositor) wl_compositor_destroy(window.compositor);
  if (window.registry) wl_registry_destroy(window.registry);
  if (window.display) wl_display_disconnect(window.display);
}

// Runs until standard input closes, SIGTERM, the compositor closes the
// window or the connection fails; the exit status.
int Run(Window& window, int signals) {
  pollfd fds[3] = {{wl_display_get_fd(window.display), POLLIN, 0},
                   {STDIN_FILENO, POLLIN, 0},
                   {signals, POLLIN, 0}};
  while (!window.closed) {
    while (wl_display_prepare_read(window.display) != 0) {
      if (wl_display_dispatch_pending(window.display) < 0) return 1;
    }
    wl_display_flush(window.display);
    if (poll(fds, 3, -1) < 0) {
      wl_display_cancel_read(window.display);
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(window.display) < 0) return 1;
    } else {
      wl_display_cancel_read(window.display);
    }
    if (wl_display_dispatch_pending(window.display) < 0) return 1;
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
      char bytes[256];
      const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return 0;
    }
    if (fds[2].revents & POLLIN) return 0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[2]) <= 0 || std::atoi(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: %s TITLE WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  // SIGTERM comes through a file, polled with the rest, so that the window
  // lets go of everything as it does at the end of its input.
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_BLOCK, &terminate, nullptr);
  const int signals = signalfd(-1, &terminate, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("signalfd");
    return 1;
  }

  Window window;
  window.width = std::atoi(argv[2]);
  window.height = std::atoi(argv[3]);
  int status = 1;
  window.display = wl_display_connect(nullptr);
  if (window.display == nullptr) {
    std::fprintf(stderr, "cannot connect to the Wayland compositor\n");
  } else {
    window.registry = wl_display_get_registry(window.display);
    wl_registry_add_listener(window.registry, &kRegistryListener, &window);
    wl_display_roundtrip(window.display);
    if (!window.compositor || !window.shm || !window.wmBase) {
      std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    } else {
      xdg_wm_base_add_listener(window.wmBase, &kWmBaseListener, &window);
      if (window.seat) wl_seat_add_listener(window.seat, &kSeatListener, &window);
      window.surface = wl_compositor_create_surface(window.compositor);
      window.xdgSurface = xdg_wm_base_get_xdg_surface(window.wmBase, window.surface);
      xdg_surface_add_listener(window.xdgSurface, &kSurfaceListener, &window);
      window.toplevel = xdg_surface_get_toplevel(window.xdgSurface);
      xdg_toplevel_add_listener(window.toplevel, &kToplevelListener, &window);
      xdg_toplevel_set_title(window.toplevel, argv[1]);
      xdg_toplevel_set_app_id(window.toplevel, "tlvr-clicks");
      // No buffer until the compositor's first configure.
      wl_surface_commit(window.surface);
      status = Run(window, signals);
    }
  }
  LetGoOfAll(window);
  close(signals);
  return status;
}
