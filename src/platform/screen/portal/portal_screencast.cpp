#include "platform/screen/portal/portal_screencast.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/opaque_pixels.h"
#include "platform/screen/portal/desktop_monitors.h"
#include "platform/screen/portal/pipewire_frames.h"
#include "platform/screen/portal/portal_session.h"
#include "platform/screen/source/pointer_image.h"

namespace tlvr {
namespace {

// How long Open() waits for the stream's first picture.
constexpr std::chrono::milliseconds kFirstFrameWait{2000};

// A window closed just before a recording starts (the save dialog) still
// shows in the pictures the desktop paints for a moment after: the closing
// travels through the display server to the compositor first. CatchUp()
// waits for a picture painted this long after it was called, or for a
// still screen: this long without a new picture.
constexpr std::chrono::milliseconds kCatchUpSettle{250};
constexpr std::chrono::milliseconds kCatchUpQuiet{150};

// Where a piece of the area goes in `out`, and where it starts in a
// monitor's own coordinates (layout pixels from the monitor's corner).
struct Piece {
  int32_t outX, outY;     // its top left corner in `out`
  int32_t width, height;  // in layout pixels
  int32_t fromX, fromY;   // its top left corner relative to the monitor
};

// Copies `piece` from `frame`, a monitor streamed at its layout size; what
// lies beyond the frame's edges comes out black.
void CopyPiece(const VideoFrame& frame, const Piece& piece, Bitmap& out) {
  const int32_t firstX = std::clamp(-piece.fromX, 0, piece.width);
  const int32_t endX = std::clamp(frame.width - piece.fromX, firstX, piece.width);
  for (int32_t y = 0; y < piece.height; ++y) {
    uint8_t* row = out.RowFromTop(piece.outY + y) + 4 * piece.outX;
    const int32_t frameY = piece.fromY + y;
    if (frameY < 0 || frameY >= frame.height) {
      FillOpaqueBlack(row, static_cast<size_t>(piece.width));
      continue;
    }
    FillOpaqueBlack(row, static_cast<size_t>(firstX));
    const uint8_t* from = frame.pixels + frame.stride * frameY + 4 * (piece.fromX + firstX);
    const auto count = static_cast<size_t>(endX - firstX);
    if (frame.rgbOrder) {
      CopyOpaqueSwappingRedBlue(row + 4 * firstX, from, count);
    } else {
      CopyOpaque(row + 4 * firstX, from, count);
    }
    FillOpaqueBlack(row + 4 * endX, static_cast<size_t>(piece.width - endX));
  }
}

// Monitor-relative layout coordinate `v` as a stream pixel, for a monitor
// `layoutSize` wide in the layout and `streamSize` pixels wide in the stream
// (rounded down, also left of or above the monitor).
int32_t ToStream(int32_t v, int32_t streamSize, int32_t layoutSize) {
  const int64_t scaled = static_cast<int64_t>(v) * streamSize;
  return static_cast<int32_t>(scaled >= 0 ? scaled / layoutSize
                                          : -((-scaled + layoutSize - 1) / layoutSize));
}

// CopyPiece() for a stream whose pixels are not the layout's: a monitor
// scaled by the desktop is streamed at its own pixel size. Each pixel of
// the piece takes the stream pixel it falls on.
template <bool kRedFirst>
void CopyScaledPiece(const VideoFrame& frame, const Piece& piece, int32_t layoutWidth,
                     int32_t layoutHeight, Bitmap& out) {
  std::vector<int32_t> columns(piece.width);
  for (int32_t x = 0; x < piece.width; ++x) {
    columns[x] = ToStream(piece.fromX + x, frame.width, layoutWidth);
  }
  for (int32_t y = 0; y < piece.height; ++y) {
    uint8_t* row = out.RowFromTop(piece.outY + y) + 4 * piece.outX;
    const int32_t frameY = ToStream(piece.fromY + y, frame.height, layoutHeight);
    if (frameY < 0 || frameY >= frame.height) {
      FillOpaqueBlack(row, static_cast<size_t>(piece.width));
      continue;
    }
    const uint8_t* from = frame.pixels + frame.stride * frameY;
    for (int32_t x = 0; x < piece.width; ++x) {
      uint32_t pixel = 0;
      if (columns[x] >= 0 && columns[x] < frame.width)
        std::memcpy(&pixel, from + 4 * columns[x], 4);
      pixel = OpaquePixel(pixel, kRedFirst);
      std::memcpy(row + 4 * x, &pixel, 4);
    }
  }
}

void FillBlack(Bitmap& out) {
  for (int32_t y = 0; y < out.Height(); ++y) {
    FillOpaqueBlack(out.RowFromTop(y), static_cast<size_t>(out.Width()));
  }
}

TRect Intersection(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.Width() <= 0 || r.Height() <= 0) return {};
  return r;
}

}  // namespace

// One shared monitor: its stream and where it lies.
struct SharedMonitor {
  PortalStream stream;
  TRect layout;  // in layout coordinates, as the portal placed it
  size_t index;  // its stream's in `frames`
};

// Destroyed in reverse order: the PipeWire streams go before the portal
// session that granted them. Nothing here changes once Open() returns, but
// `drawPointer`.
struct PortalScreencast::Impl {
  std::unique_ptr<PortalSession> session;
  // Whether copies draw the pointer the streams send beside the pictures.
  std::atomic<bool> drawPointer{false};
  std::unique_ptr<PipeWireFrames> frames;  // a stream for each monitor
  std::vector<SharedMonitor> monitors;
  std::vector<TRect> shared;          // the monitors' layouts
  std::vector<NamedMonitor> desktop;  // every monitor of the desktop, when known

  // Copy(), drawing the pointer the streams send beside the pictures when
  // `pointer`.
  CopyResult CopyDrawing(const TRect& area, Bitmap& out, bool pointer);
  // Copies what `monitor` shows of `area` into `out`; false with `result`
  // set when it has no picture yet or is gone.
  bool CopyFrom(const SharedMonitor& monitor, const TRect& area, Bitmap& out, CopyResult& result);
  // The pointer, in layout coordinates, as the monitor's stream last sent
  // it; empty when it is not over that monitor.
  PointerImage PointerOver(const SharedMonitor& monitor);
};

namespace {

// Where the monitor of `stream` lies: where the portal put it, as large as
// it said, or, when it gave no size, as large as its stream's pictures.
TRect LayoutOf(const PortalStream& stream, PipeWireFrames& frames, size_t index) {
  int32_t width = stream.width, height = stream.height;
  if (width <= 0 || height <= 0) {
    frames.Read(index, [&](const VideoFrame& frame) {
      width = frame.width;
      height = frame.height;
    });
  }
  return {stream.x, stream.y, stream.x + width, stream.y + height};
}

// `pointer`, placed in a stream of `frame`'s size, as it lies on `monitor`
// in the layout: at its place there and, when the stream's pixels are not
// the layout's, scaled as the pictures are.
PointerImage InLayout(const PointerImage& pointer, const VideoFrame& frame, const TRect& monitor) {
  PointerImage placed = ScalePointer(pointer, static_cast<double>(monitor.Width()) / frame.width);
  placed.x = monitor.Left + ToStream(pointer.x, monitor.Width(), frame.width);
  placed.y = monitor.Top + ToStream(pointer.y, monitor.Height(), frame.height);
  return placed;
}

// The message for a pointer this desktop's screen sharing cannot show.
constexpr const char* kNoPointer =
    "this desktop's screen sharing (the ScreenCast portal) does not offer the mouse pointer";

}  // namespace

std::unique_ptr<PortalScreencast> PortalScreencast::Open(std::string* error,
                                                         const std::atomic<bool>* cancelled,
                                                         bool pointer) {
  auto impl = std::make_unique<Impl>();
  impl->session = PortalSession::Open(error, cancelled, pointer);
  if (!impl->session) return nullptr;
  std::vector<uint32_t> nodes;
  for (const PortalStream& stream : impl->session->Streams()) nodes.push_back(stream.node);
  const bool beside = impl->session->Pointer() == PointerMode::Metadata;
  impl->drawPointer = beside && pointer;
  impl->frames = PipeWireFrames::Connect(impl->session->TakePipeWireFd(), nodes, error, beside);
  if (!impl->frames) return nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Without a picture yet, copies fail (and say so) until one arrives.
    impl->frames->WaitForFirstFrame(i, kFirstFrameWait);
    const std::string lost = impl->frames->Read(i, [](const VideoFrame&) {});
    if (!lost.empty()) {
      if (error != nullptr) *error = lost;
      return nullptr;
    }
    const PortalStream& stream = impl->session->Streams()[i];
    impl->monitors.push_back({stream, LayoutOf(stream, *impl->frames, i), i});
    impl->shared.push_back(impl->monitors.back().layout);
  }
  impl->desktop = DesktopMonitors();
  return std::unique_ptr<PortalScreencast>(new PortalScreencast(std::move(impl)));
}

PortalScreencast::PortalScreencast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalScreencast::~PortalScreencast() = default;

std::string PortalScreencast::UnsharedPart(const TRect& area) const {
  return UnsharedPartOf(area, impl_->shared, impl_->desktop);
}

void PortalScreencast::CatchUp(std::chrono::milliseconds limit) {
  const int64_t now = PipeWireFrames::NowNs();
  const auto end = std::chrono::steady_clock::now() + limit;
  for (const SharedMonitor& monitor : impl_->monitors) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    impl_->frames->WaitUntilCurrent(monitor.index, now, kCatchUpSettle, kCatchUpQuiet, left);
  }
}

PointerAnswer PortalScreencast::ShowPointer(bool show) {
  const PointerMode mode = impl_->session->Pointer();
  if (mode == PointerMode::Metadata) {
    impl_->drawPointer = show;
    return PointerAnswer::Ok();
  }
  if ((mode == PointerMode::Embedded) == show) return PointerAnswer::Ok();
  const uint32_t offered = impl_->session->OfferedPointerModes();
  if (ChoosePointerMode(offered, show) != mode) return PointerAnswer::NeedsReopen();
  if (show) return PointerAnswer::Cannot(kNoPointer);
  return PointerAnswer::Cannot(
      "this desktop's screen sharing (the ScreenCast portal) cannot leave the mouse pointer out");
}

bool PortalScreencast::Impl::CopyFrom(const SharedMonitor& monitor, const TRect& area, Bitmap& out,
                                      CopyResult& result) {
  const TRect part = Intersection(area, monitor.layout);
  if (part.Width() <= 0) return true;
  const Piece piece{
      part.Left - area.Left,           part.Top - area.Top,          part.Width(), part.Height(),
      part.Left - monitor.layout.Left, part.Top - monitor.layout.Top};
  const int32_t layoutWidth = monitor.layout.Width(), layoutHeight = monitor.layout.Height();
  bool pictured = false;
  const std::string lost = frames->Read(monitor.index, [&](const VideoFrame& frame) {
    if (frame.width <= 0) return;
    pictured = true;
    if (frame.width == layoutWidth && frame.height == layoutHeight) {
      CopyPiece(frame, piece, out);
    } else if (frame.rgbOrder) {
      CopyScaledPiece<true>(frame, piece, layoutWidth, layoutHeight, out);
    } else {
      CopyScaledPiece<false>(frame, piece, layoutWidth, layoutHeight, out);
    }
  });
  if (!lost.empty()) {
    result = CopyResult::Lost(lost);
    return false;
  }
  if (!pictured) {
    result = CopyResult::Failure("no picture has come from the screen's stream yet");
    return false;
  }
  return true;
}

PointerImage PortalScreencast::Impl::PointerOver(const SharedMonitor& monitor) {
  PointerImage pointer;
  // A stream that is gone shows no pointer; the copy of its picture says so.
  frames->Read(monitor.index, [&](const VideoFrame& frame) {
    if (frame.width > 0 && frame.pointer != nullptr) {
      pointer = InLayout(*frame.pointer, frame, monitor.layout);
    }
  });
  return pointer;
}

CopyResult PortalScreencast::Copy(const TRect& area, Bitmap& out) {
  return impl_->CopyDrawing(area, out, impl_->drawPointer.load());
}

CopyResult PortalScreencast::CopyWithoutPointer(const TRect& area, Bitmap& out) {
  return impl_->CopyDrawing(area, out, false);
}

bool PortalScreencast::DesktopDrawsPointer() const {
  return impl_->session->Pointer() == PointerMode::Embedded;
}

CopyResult PortalScreencast::Impl::CopyDrawing(const TRect& area, Bitmap& out, bool pointer) {
  if (area.Width() <= 0 || area.Height() <= 0) return CopyResult::Failure("the area is empty");
  // A monitor that is not shared would come out black: never in silence.
  if (std::string unshared = UnsharedPartOf(area, shared, desktop); !unshared.empty()) {
    return CopyResult::Failure(std::move(unshared));
  }
  out.Resize(area.Width(), area.Height(), 32);
  // Parts on no monitor at all lie off the desktop: black, as elsewhere.
  const bool onOne = std::any_of(shared.begin(), shared.end(),
                                 [&](const TRect& r) { return Intersection(area, r) == area; });
  if (!onOne) FillBlack(out);
  CopyResult result = CopyResult::Ok();
  for (const SharedMonitor& monitor : monitors) {
    if (!CopyFrom(monitor, area, out, result)) return result;
  }
  // The pointer lies over one monitor at a time (the others' streams send
  // none), perhaps beside the area and reaching into it.
  if (pointer) {
    for (const SharedMonitor& monitor : monitors) DrawPointer(PointerOver(monitor), area, out);
  }
  return result;
}

}  // namespace tlvr
