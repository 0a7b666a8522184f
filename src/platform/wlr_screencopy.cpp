#include "platform/wlr_screencopy.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/opaque_pixels.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tlvr {
namespace {

// Areas with a longer side are refused, as by the X11 source.
constexpr int64_t kMaxSide = 32767;
// How long one answer of the compositor may take before a copy gives up.
constexpr int kAnswerTimeoutMs = 5000;

// wl_shm pixel formats we can read: 32 bits, little-endian.
constexpr uint32_t kArgb8888 = WL_SHM_FORMAT_ARGB8888;  // B, G, R, A in memory
constexpr uint32_t kXrgb8888 = WL_SHM_FORMAT_XRGB8888;  // B, G, R, X
constexpr uint32_t kAbgr8888 = WL_SHM_FORMAT_ABGR8888;  // R, G, B, A
constexpr uint32_t kXbgr8888 = WL_SHM_FORMAT_XBGR8888;  // R, G, B, X

std::string Errno(int code) {
  return std::strerror(code);
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// How an output's buffer lies relative to the layout (wl_output's
// transform): which of the piece's axes runs along each axis of the buffer,
// and whether it runs backwards there. Rotated outputs give their pixels
// unrotated, as they go to the screen.
struct Axes {
  bool swapped;        // the buffer's x runs along the piece's y
  bool reverseAlongX;  // the buffer's x runs backwards
  bool reverseAlongY;  // the buffer's y runs backwards
};

Axes AxesFor(int32_t transform) {
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
      return {true, false, true};
    case WL_OUTPUT_TRANSFORM_180:
      return {false, true, true};
    case WL_OUTPUT_TRANSFORM_270:
      return {true, true, false};
    case WL_OUTPUT_TRANSFORM_FLIPPED:
      return {false, true, false};
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
      return {true, false, false};
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
      return {false, false, true};
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
      return {true, true, true};
    default:
      return {false, false, false};
  }
}

// A wl_shm buffer in a memory file of its own, kept between copies of the
// same output while the compositor keeps asking for the same layout.
struct ShmBuffer {
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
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

  void Release() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data != MAP_FAILED) munmap(data, bytes);
    buffer = nullptr;
    data = MAP_FAILED;
    bytes = 0;
  }

  // Makes a buffer of this layout; says why not on failure.
  std::string Make(wl_shm* shm, uint32_t f, uint32_t w, uint32_t h, uint32_t s) {
    Release();
    const size_t size = static_cast<size_t>(s) * h;
    if (w == 0 || h == 0 || s < w * 4u || size > INT32_MAX) {
      return "the compositor asked for a buffer of " + SizeText(w, h) + " with " +
             std::to_string(s) + " bytes a row";
    }
    const int fd = memfd_create("tlvr-screencopy", MFD_CLOEXEC);
    if (fd < 0) return "could not make a shared-memory file: " + Errno(errno);
    std::string why;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      why = "could not size a shared-memory file to " + std::to_string(size) +
            " bytes: " + Errno(errno);
    } else {
      data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (data == MAP_FAILED) {
        why = "could not map a shared-memory file: " + Errno(errno);
      } else {
        bytes = size;
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
        buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(w),
                                           static_cast<int32_t>(h), static_cast<int32_t>(s), f);
        // The buffer keeps the memory; the pool is only needed to make it.
        wl_shm_pool_destroy(pool);
        format = f;
        width = w;
        height = h;
        stride = s;
      }
    }
    close(fd);
    return why;
  }
};

// One wl_output and where it lies in the compositor's layout.
struct Output {
  uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;

  // From wl_output; wlroots puts every output at 0, 0 there, so the place
  // from xdg-output wins when the compositor offers it.
  int32_t x = 0, y = 0;
  int32_t modeWidth = 0, modeHeight = 0;
  int32_t scale = 1;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  bool described = false;  // wl_output.done came
  bool gone = false;       // the compositor removed it; dropped between copies

  bool hasLogicalPosition = false, hasLogicalSize = false;
  int32_t logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;

  ShmBuffer buffer;

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    buffer.Release();
    if (xdgOutput) zxdg_output_v1_destroy(xdgOutput);
    if (output) wl_output_destroy(output);
  }

  // The output's rectangle in layout coordinates; empty until described
  // and once gone.
  TRect Layout() const {
    TRect r;
    if (gone) return r;
    r.Left = hasLogicalPosition ? logicalX : x;
    r.Top = hasLogicalPosition ? logicalY : y;
    if (hasLogicalSize) {
      r.Right = r.Left + logicalWidth;
      r.Bottom = r.Top + logicalHeight;
    } else if (described) {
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
};

// What the compositor said about one frame.
struct FrameState {
  bool hasBuffer = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

TRect Intersect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

bool Contains(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

void FillWithBlack(Bitmap& out) {
  for (int32_t y = 0; y < out.Height(); ++y) {
    FillOpaqueBlack(out.RowFromTop(y), static_cast<size_t>(out.Width()));
  }
}

// What the buffer holds: `total` layout pixels a side, of which the piece
// starts at `first` and runs `count` pixels.
struct Span {
  int32_t first;
  int32_t count;
  int32_t total;
};

// For each pixel of the piece along one axis, the buffer pixel under its
// centre along the buffer axis of `size` pixels that it runs along.
void MapAxis(const Span& span, uint32_t size, bool reverse, std::vector<uint32_t>& to) {
  to.resize(static_cast<size_t>(span.count));
  for (int32_t i = 0; i < span.count; ++i) {
    const int64_t at = int64_t{span.first} + i;
    const int64_t along = reverse ? span.total - 1 - at : at;
    to[static_cast<size_t>(i)] =
        static_cast<uint32_t>((2 * along + 1) * size / (2 * int64_t{span.total}));
  }
}

// Copies the piece of the frame in `buffer` given by `across` and `down`
// (layout pixels) into `out` at (`atX`, `atY`), opaque. At scale 1 the
// buffer has one pixel per layout pixel. At other scales it holds the
// output's own pixels (the layout pixels times the scale, rounded by the
// compositor); the area is measured in layout pixels, so each layout pixel
// takes the buffer pixel under its centre: no blending, and nothing lost or
// made up at scale 1.
void Convert(const ShmBuffer& buffer, bool yInvert, int32_t transform, const Span& across,
             const Span& down, Bitmap& out, int32_t atX, int32_t atY) {
  const bool swapRedBlue = buffer.format == kAbgr8888 || buffer.format == kXbgr8888;
  const Axes axes = AxesFor(transform);
  const auto* pixels = static_cast<const uint8_t*>(buffer.data);
  const auto row = [&](uint32_t y) {
    if (yInvert) y = buffer.height - 1 - y;
    return reinterpret_cast<const uint32_t*>(pixels + size_t{y} * buffer.stride);
  };
  const int32_t pieceWidth = across.count;
  const int32_t pieceHeight = down.count;
  if (!axes.swapped && !axes.reverseAlongX && !axes.reverseAlongY && across.first == 0 &&
      down.first == 0 && buffer.width == static_cast<uint32_t>(across.total) &&
      buffer.height == static_cast<uint32_t>(down.total)) {
    for (int32_t y = 0; y < pieceHeight; ++y) {
      const uint32_t* from = row(static_cast<uint32_t>(y));
      uint32_t* to = reinterpret_cast<uint32_t*>(out.RowFromTop(atY + y)) + atX;
      for (int32_t x = 0; x < pieceWidth; ++x) to[x] = OpaquePixel(from[x], swapRedBlue);
    }
    return;
  }
  // byX[x] and byY[y]: the buffer pixel along the buffer axis that the
  // piece's x or y runs along.
  std::vector<uint32_t> byX, byY;
  if (axes.swapped) {
    MapAxis(across, buffer.height, axes.reverseAlongY, byX);
    MapAxis(down, buffer.width, axes.reverseAlongX, byY);
  } else {
    MapAxis(across, buffer.width, axes.reverseAlongX, byX);
    MapAxis(down, buffer.height, axes.reverseAlongY, byY);
  }
  for (int32_t y = 0; y < pieceHeight; ++y) {
    uint32_t* to = reinterpret_cast<uint32_t*>(out.RowFromTop(atY + y)) + atX;
    const uint32_t by = byY[static_cast<size_t>(y)];
    if (axes.swapped) {
      for (int32_t x = 0; x < pieceWidth; ++x) {
        to[x] = OpaquePixel(row(byX[static_cast<size_t>(x)])[by], swapRedBlue);
      }
    } else {
      const uint32_t* from = row(by);
      for (int32_t x = 0; x < pieceWidth; ++x) {
        to[x] = OpaquePixel(from[byX[static_cast<size_t>(x)]], swapRedBlue);
      }
    }
  }
}

}  // namespace

struct WlrScreencopy::Impl {
  // Everything below is used only with `mutex` held: a copy needs the
  // connection's events to itself from its request to its answer, so copies
  // run one at a time.
  std::mutex mutex;
  std::string where;  // the socket, for messages
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  zxdg_output_manager_v1* xdgManager = nullptr;
  std::list<Output> outputs;  // a list: listeners keep pointers to them
  std::string lost;           // why the connection is gone; empty while it works

  ~Impl() {
    outputs.clear();
    if (xdgManager) zxdg_output_manager_v1_destroy(xdgManager);
    if (manager) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void AddOutput(uint32_t name, uint32_t version);
  void WatchLogicalPlace(Output& output);
  bool NoteLost();
  enum class Wait { Answered, TimedOut, Lost };
  Wait DispatchOnce(int timeoutMs);
  Wait WaitFor(const bool& a, const bool& b);
  CopyResult CopyPiece(Output& output, const TRect& piece, const TRect& layout, Bitmap& out,
                       int32_t atX, int32_t atY);
};

namespace {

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
          if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
          auto* o = static_cast<Output*>(data);
          o->modeWidth = width;
          o->modeHeight = height;
        },
    .done = [](void* data, wl_output*) { static_cast<Output*>(data)->described = true; },
    .scale = [](void* data, wl_output*,
                int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    .name = nullptr,         // version 4: not bound
    .description = nullptr,  // version 4: not bound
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
    .name = nullptr,         // version 2: not bound
    .description = nullptr,  // version 2: not bound
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
           uint32_t stride) {
          auto* f = static_cast<FrameState*>(data);
          f->format = format;
          f->width = width;
          f->height = height;
          f->stride = stride;
          f->hasBuffer = true;
        },
    .flags = [](void* data, zwlr_screencopy_frame_v1*,
                uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; },
    .ready = [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                uint32_t) { static_cast<FrameState*>(data)->ready = true; },
    .failed = [](void* data,
                 zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* impl = static_cast<WlrScreencopy::Impl*>(data);
  const std::string_view kind = interface;
  if (kind == wl_shm_interface.name && !impl->shm) {
    impl->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == zwlr_screencopy_manager_v1_interface.name && !impl->manager) {
    impl->manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  } else if (kind == zxdg_output_manager_v1_interface.name && !impl->xdgManager) {
    impl->xdgManager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 1));
    for (Output& o : impl->outputs) impl->WatchLogicalPlace(o);
  } else if (kind == wl_output_interface.name) {
    impl->AddOutput(name, version);
  }
}

void OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
  // A copy may be using the output right now: it is only marked here.
  for (Output& o : static_cast<WlrScreencopy::Impl*>(data)->outputs) {
    if (o.globalName == name) o.gone = true;
  }
}

const wl_registry_listener kRegistryListener = {.global = OnGlobal,
                                                .global_remove = OnGlobalRemove};

}  // namespace

void WlrScreencopy::Impl::AddOutput(uint32_t name, uint32_t version) {
  Output& o = outputs.emplace_back();
  o.globalName = name;
  // Version 2 brings the scale and the end of each description.
  o.output = static_cast<wl_output*>(
      wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
  wl_output_add_listener(o.output, &kOutputListener, &o);
  if (version < 2) o.described = true;  // no done event will come
  WatchLogicalPlace(o);
}

void WlrScreencopy::Impl::WatchLogicalPlace(Output& o) {
  if (!xdgManager || o.xdgOutput) return;
  o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgManager, o.output);
  zxdg_output_v1_add_listener(o.xdgOutput, &kXdgOutputListener, &o);
}

// Records why the connection failed, if it did; true when it is gone.
bool WlrScreencopy::Impl::NoteLost() {
  if (!lost.empty()) return true;
  const int code = wl_display_get_error(display);
  if (code == 0) return false;
  lost = "the connection to the compositor at " + where + " is gone (" + Errno(code) + ")";
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t error = wl_display_get_protocol_error(display, &interface, &id);
    lost += ": it reported error " + std::to_string(error) + " on " +
            (interface ? interface->name : "an unknown object");
  }
  return true;
}

// Sends what is queued, waits up to `timeoutMs` for the compositor's next
// messages, and handles whatever arrived.
WlrScreencopy::Impl::Wait WlrScreencopy::Impl::DispatchOnce(int timeoutMs) {
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return NoteLost() ? Wait::Lost : Wait::Answered;
  }
  while (wl_display_flush(display) < 0 && errno == EAGAIN) {
    pollfd out{wl_display_get_fd(display), POLLOUT, 0};
    if (poll(&out, 1, kAnswerTimeoutMs) <= 0) break;
  }
  pollfd in{wl_display_get_fd(display), POLLIN, 0};
  int ready;
  do {
    ready = poll(&in, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    wl_display_cancel_read(display);
    return Wait::TimedOut;
  }
  if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
    if (NoteLost()) return Wait::Lost;
    lost = "the connection to the compositor at " + where + " is gone (" + Errno(errno) + ")";
    return Wait::Lost;
  }
  return NoteLost() ? Wait::Lost : Wait::Answered;
}

// Handles the compositor's messages until `a` or `b` is set.
WlrScreencopy::Impl::Wait WlrScreencopy::Impl::WaitFor(const bool& a, const bool& b) {
  while (!a && !b) {
    if (const Wait w = DispatchOnce(kAnswerTimeoutMs); w != Wait::Answered) return w;
  }
  return Wait::Answered;
}

// Copies `piece` (layout coordinates, inside `layout`, the output's
// rectangle) into `out` at (`atX`, `atY`).
CopyResult WlrScreencopy::Impl::CopyPiece(Output& output, const TRect& piece, const TRect& layout,
                                          Bitmap& out, int32_t atX, int32_t atY) {
  FrameState state;
  // Of a rotated or mirrored output the whole output is asked for and the
  // piece cut out here: sway 1.7 places the region of an output turned a
  // quarter elsewhere than the layout shows it.
  const bool whole = output.transform != WL_OUTPUT_TRANSFORM_NORMAL;
  Span across{piece.Left - layout.Left, piece.Width(), piece.Width()};
  Span down{piece.Top - layout.Top, piece.Height(), piece.Height()};
  if (whole) {
    across.total = layout.Width();
    down.total = layout.Height();
  }
  // The frame is destroyed on every way out; events still on their way for
  // it are then dropped by the client library.
  std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frame(
      whole ? zwlr_screencopy_manager_v1_capture_output(manager, 0, output.output)
            : zwlr_screencopy_manager_v1_capture_output_region(
                  manager, 0, output.output, across.first, down.first, across.count, down.count),
      zwlr_screencopy_frame_v1_destroy);
  if (!whole) across.first = down.first = 0;  // the buffer starts where the piece does
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);

  const auto waited = [&](Wait w, const char* what) {
    return w == Wait::Lost
               ? CopyResult::Lost(lost)
               : CopyResult::Failure("the compositor at " + where + " did not answer within " +
                                     std::to_string(kAnswerTimeoutMs / 1000) + " s " + what);
  };
  if (const Wait w = WaitFor(state.hasBuffer, state.failed); w != Wait::Answered) {
    return waited(w, "with a buffer layout");
  }
  if (state.failed) return CopyResult::Failure("the compositor at " + where + " refused the copy");
  if (state.format != kArgb8888 && state.format != kXrgb8888 && state.format != kAbgr8888 &&
      state.format != kXbgr8888) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "the compositor offers its pixels in shared-memory format 0x%08X, not a 32-bit "
                  "RGB one",
                  state.format);
    return CopyResult::Failure(text);
  }
  if (!output.buffer.Fits(state.format, state.width, state.height, state.stride)) {
    if (std::string why =
            output.buffer.Make(shm, state.format, state.width, state.height, state.stride);
        !why.empty()) {
      return CopyResult::Failure(why);
    }
  }
  zwlr_screencopy_frame_v1_copy(frame.get(), output.buffer.buffer);
  if (const Wait w = WaitFor(state.ready, state.failed); w != Wait::Answered) {
    return waited(w, "with the pixels");
  }
  if (state.failed) {
    return CopyResult::Failure("the compositor at " + where + " could not copy the area");
  }
  Convert(output.buffer, (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0,
          output.transform, across, down, out, atX, atY);
  return CopyResult::Ok();
}

std::unique_ptr<WlrScreencopy> WlrScreencopy::Open(const char* display, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const char* named = display ? display : std::getenv("WAYLAND_DISPLAY");
  if (!named || !*named) {
    return fail("WAYLAND_DISPLAY is not set: there is no Wayland compositor to copy the screen of");
  }
  auto impl = std::make_unique<Impl>();
  impl->where = named;
  errno = 0;
  impl->display = wl_display_connect(named);
  if (!impl->display) {
    return fail("no Wayland compositor answers at " + impl->where +
                (errno ? " (" + Errno(errno) + ")" : std::string()));
  }
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &kRegistryListener, impl.get());
  // The first round trip lists the globals; the second brings the outputs'
  // descriptions, and the third their places from xdg-output, asked for
  // once both the manager and the outputs were known.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(impl->display) < 0) {
      impl->NoteLost();
      return fail("the compositor at " + impl->where + " closed the connection while listing " +
                  "what it offers: " + impl->lost);
    }
  }
  if (!impl->manager) {
    return fail("the compositor at " + impl->where +
                " does not offer wlroots' screen copy (zwlr_screencopy_manager_v1); "
                "sway, Hyprland, labwc, river and Wayfire do");
  }
  if (!impl->shm) {
    return fail("the compositor at " + impl->where + " offers no shared memory (wl_shm)");
  }
  return std::unique_ptr<WlrScreencopy>(new WlrScreencopy(std::move(impl)));
}

WlrScreencopy::WlrScreencopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrScreencopy::~WlrScreencopy() = default;

CopyResult WlrScreencopy::Copy(const TRect& area, Bitmap& out) {
  if (std::string problem = AreaProblem(area, kMaxSide); !problem.empty()) {
    return CopyResult::Failure(std::move(problem));
  }
  std::lock_guard lock(impl_->mutex);
  if (impl_->NoteLost()) return CopyResult::Lost(impl_->lost);
  // Take in what the compositor said since the last copy (outputs added,
  // resized, moved or gone), without waiting for anything more.
  Impl::Wait news;
  while ((news = impl_->DispatchOnce(0)) == Impl::Wait::Answered) {
  }
  if (news == Impl::Wait::Lost) return CopyResult::Lost(impl_->lost);
  impl_->outputs.remove_if([](const Output& o) { return o.gone; });
  out.Resize(area.Width(), area.Height(), 32);

  bool covered = false;
  for (const Output& o : impl_->outputs) covered = covered || Contains(o.Layout(), area);
  if (!covered) FillWithBlack(out);
  for (Output& o : impl_->outputs) {
    const TRect layout = o.Layout();
    const TRect piece = Intersect(area, layout);
    if (piece.Width() <= 0 || piece.Height() <= 0) continue;
    CopyResult r =
        impl_->CopyPiece(o, piece, layout, out, piece.Left - area.Left, piece.Top - area.Top);
    if (!r) return r;
    if (Contains(layout, area)) break;  // mirrored outputs would only repeat it
  }
  return CopyResult::Ok();
}

}  // namespace tlvr
