#include "platform/screen/wlroots/wlr_screencopy.h"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/image/opaque_pixels.h"
#include "platform/screen/wayland/output_pixels.h"
#include "platform/screen/wayland/wayland_connection.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace tlvr {

struct WlrScreencopy::Impl {
  // The connection is used only with `mutex` held: a copy needs the
  // connection's events to itself from its request to its answer, so copies
  // run one at a time.
  std::mutex mutex;
  WaylandConnection connection;
  std::atomic<bool> showPointer{false};
};

namespace {

// Areas with a longer side are refused, as by the X11 source.
constexpr int64_t kMaxSide = 32767;
// How long one answer of the compositor may take before a copy gives up.
constexpr int kAnswerTimeoutMs = 5000;

// What the compositor said about one frame.
struct FrameState {
  bool hasBuffer = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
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

// Copies `piece` (layout coordinates, inside `layout`, the output's
// rectangle) into `out` at (`atX`, `atY`).
// With `pointer`, the compositor draws the pointer into the copy.
CopyResult CopyPiece(WaylandConnection& connection, Output& output, const TRect& piece,
                     const TRect& layout, bool pointer, Bitmap& out, int32_t atX, int32_t atY) {
  using Wait = WaylandConnection::Wait;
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
  zwlr_screencopy_manager_v1* manager = connection.screencopy();
  std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frame(
      whole ? zwlr_screencopy_manager_v1_capture_output(manager, pointer ? 1 : 0, output.output)
            : zwlr_screencopy_manager_v1_capture_output_region(
                  manager, pointer ? 1 : 0, output.output, across.first, down.first, across.count,
                  down.count),
      zwlr_screencopy_frame_v1_destroy);
  if (!whole) across.first = down.first = 0;  // the buffer starts where the piece does
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);

  const std::string& where = connection.where();
  const auto waited = [&](Wait w, const char* what) {
    return w == Wait::Lost
               ? CopyResult::Lost(connection.lost())
               : CopyResult::Failure("the compositor at " + where + " did not answer within " +
                                     std::to_string(kAnswerTimeoutMs / 1000) + " s " + what);
  };
  if (const Wait w = connection.WaitFor(state.hasBuffer, state.failed, kAnswerTimeoutMs);
      w != Wait::Answered) {
    return waited(w, "with a buffer layout");
  }
  if (state.failed) return CopyResult::Failure("the compositor at " + where + " refused the copy");
  if (!IsReadableFormat(state.format)) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "the compositor offers its pixels in shared-memory format 0x%08X, not a 32-bit "
                  "RGB one",
                  state.format);
    return CopyResult::Failure(text);
  }
  if (!output.buffer.Fits(state.format, state.width, state.height, state.stride)) {
    if (std::string why = output.buffer.Make(connection.shm(), state.format, state.width,
                                             state.height, state.stride);
        !why.empty()) {
      return CopyResult::Failure(why);
    }
  }
  zwlr_screencopy_frame_v1_copy(frame.get(), output.buffer.buffer);
  if (const Wait w = connection.WaitFor(state.ready, state.failed, kAnswerTimeoutMs);
      w != Wait::Answered) {
    return waited(w, "with the pixels");
  }
  if (state.failed) {
    return CopyResult::Failure("the compositor at " + where + " could not copy the area");
  }
  ConvertPiece(output.buffer, (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0,
               output.transform, across, down, out, atX, atY);
  return CopyResult::Ok();
}

}  // namespace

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
  WaylandConnection& connection = impl->connection;
  if (std::string why = connection.Connect(named); !why.empty()) return fail(std::move(why));
  if (!connection.screencopy()) {
    return fail("the compositor at " + connection.where() +
                " does not offer wlroots' screen copy (zwlr_screencopy_manager_v1); "
                "sway, Hyprland, labwc, river and Wayfire do");
  }
  if (!connection.shm()) {
    return fail("the compositor at " + connection.where() + " offers no shared memory (wl_shm)");
  }
  return std::unique_ptr<WlrScreencopy>(new WlrScreencopy(std::move(impl)));
}

WlrScreencopy::WlrScreencopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrScreencopy::~WlrScreencopy() = default;

CopyResult WlrScreencopy::Copy(const TRect& area, Bitmap& out) {
  return CopyDrawing(area, out, impl_->showPointer.load());
}

CopyResult WlrScreencopy::CopyWithoutPointer(const TRect& area, Bitmap& out) {
  return CopyDrawing(area, out, false);
}

CopyResult WlrScreencopy::CopyDrawing(const TRect& area, Bitmap& out, bool pointer) {
  if (std::string problem = AreaProblem(area, kMaxSide); !problem.empty()) {
    return CopyResult::Failure(std::move(problem));
  }
  std::lock_guard lock(impl_->mutex);
  WaylandConnection& connection = impl_->connection;
  // Take in what the compositor said since the last copy (outputs added,
  // resized, moved or gone), without waiting for anything more.
  if (!connection.TakeInNews()) return CopyResult::Lost(connection.lost());
  out.Resize(area.Width(), area.Height(), 32);

  bool covered = false;
  for (const Output& o : connection.outputs()) covered = covered || Contains(o.Layout(), area);
  if (!covered) FillWithBlack(out);
  for (Output& o : connection.outputs()) {
    const TRect layout = o.Layout();
    const TRect piece = Intersect(area, layout);
    if (piece.Width() <= 0 || piece.Height() <= 0) continue;
    CopyResult r = CopyPiece(connection, o, piece, layout, pointer, out, piece.Left - area.Left,
                             piece.Top - area.Top);
    if (!r) return r;
    if (Contains(layout, area)) break;  // mirrored outputs would only repeat it
  }
  return CopyResult::Ok();
}

PointerAnswer WlrScreencopy::ShowPointer(bool show) {
  impl_->showPointer = show;
  return PointerAnswer::Ok();
}

}  // namespace tlvr
