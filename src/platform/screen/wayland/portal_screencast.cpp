#include "platform/screen/wayland/portal_screencast.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/opaque_pixels.h"
#include "platform/screen/wayland/pipewire_frames.h"
#include "platform/screen/wayland/portal_session.h"

namespace tlvr {
namespace {

// How long Open() waits for the stream's first picture.
constexpr std::chrono::milliseconds kFirstFrameWait{2000};

// Fills `out` (already the area's size) with the part of `frame` that
// starts at (left, top) in the frame's own pixels; black beyond its edges.
void Crop(const VideoFrame& frame, int32_t left, int32_t top, Bitmap& out) {
  const int32_t firstX = std::clamp(-left, 0, out.Width());
  const int32_t endX = std::clamp(frame.width - left, firstX, out.Width());
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.RowFromTop(y);
    const int32_t frameY = top + y;
    if (frameY < 0 || frameY >= frame.height) {
      FillOpaqueBlack(row, static_cast<size_t>(out.Width()));
      continue;
    }
    FillOpaqueBlack(row, static_cast<size_t>(firstX));
    const uint8_t* from = frame.pixels.data() + frame.stride * frameY + 4 * (left + firstX);
    const auto count = static_cast<size_t>(endX - firstX);
    if (frame.rgbOrder) {
      CopyOpaqueSwappingRedBlue(row + 4 * firstX, from, count);
    } else {
      CopyOpaque(row + 4 * firstX, from, count);
    }
    FillOpaqueBlack(row + 4 * endX, static_cast<size_t>(out.Width() - endX));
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

// Crop() for a stream whose pixels are not the layout's: a monitor scaled
// by the desktop is streamed at its own pixel size. Each pixel of `out`
// takes the stream pixel it falls on.
template <bool kRedFirst>
void CropScaled(const VideoFrame& frame, int32_t left, int32_t top, int32_t layoutWidth,
                int32_t layoutHeight, Bitmap& out) {
  std::vector<int32_t> columns(out.Width());
  for (int32_t x = 0; x < out.Width(); ++x) {
    columns[x] = ToStream(left + x, frame.width, layoutWidth);
  }
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.RowFromTop(y);
    const int32_t frameY = ToStream(top + y, frame.height, layoutHeight);
    if (frameY < 0 || frameY >= frame.height) {
      FillOpaqueBlack(row, static_cast<size_t>(out.Width()));
      continue;
    }
    const uint8_t* from = frame.pixels.data() + frame.stride * frameY;
    for (int32_t x = 0; x < out.Width(); ++x) {
      uint32_t pixel = 0;
      if (columns[x] >= 0 && columns[x] < frame.width)
        std::memcpy(&pixel, from + 4 * columns[x], 4);
      pixel = OpaquePixel(pixel, kRedFirst);
      std::memcpy(row + 4 * x, &pixel, 4);
    }
  }
}

}  // namespace

// Destroyed in reverse order: the PipeWire stream goes before the portal
// session that granted it.
struct PortalScreencast::Impl {
  std::unique_ptr<PortalSession> session;
  std::unique_ptr<PipeWireFrames> frames;
  PortalStream stream;
};

std::unique_ptr<PortalScreencast> PortalScreencast::Open(std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->session = PortalSession::Open(error);
  if (!impl->session) return nullptr;
  impl->stream = impl->session->Stream();
  impl->frames = PipeWireFrames::Connect(impl->session->TakePipeWireFd(), impl->stream.node, error);
  if (!impl->frames) return nullptr;
  // Without a picture yet, copies fail (and say so) until one arrives.
  impl->frames->WaitForFirstFrame(kFirstFrameWait);
  const std::string lost = impl->frames->Read([](const VideoFrame&) {});
  if (!lost.empty()) {
    if (error != nullptr) *error = lost;
    return nullptr;
  }
  return std::unique_ptr<PortalScreencast>(new PortalScreencast(std::move(impl)));
}

PortalScreencast::PortalScreencast(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalScreencast::~PortalScreencast() = default;

CopyResult PortalScreencast::Copy(const TRect& area, Bitmap& out) {
  if (area.Width() <= 0 || area.Height() <= 0) return CopyResult::Failure("the area is empty");
  CopyResult result = CopyResult::Failure("no picture has come from the screen's stream yet");
  const std::string lost = impl_->frames->Read([&](const VideoFrame& frame) {
    if (frame.width <= 0) return;
    out.Resize(area.Width(), area.Height(), 32);
    const PortalStream& place = impl_->stream;
    const int32_t left = area.Left - place.x, top = area.Top - place.y;
    // A portal that gives no size leaves the stream's pixels as the layout's.
    if (place.width <= 0 || place.height <= 0 ||
        (place.width == frame.width && place.height == frame.height)) {
      Crop(frame, left, top, out);
    } else if (frame.rgbOrder) {
      CropScaled<true>(frame, left, top, place.width, place.height, out);
    } else {
      CropScaled<false>(frame, left, top, place.width, place.height, out);
    }
    result = CopyResult::Ok();
  });
  if (!lost.empty()) return CopyResult::Lost(lost);
  return result;
}

}  // namespace tlvr
