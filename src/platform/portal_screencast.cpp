#include "platform/portal_screencast.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pipewire_frames.h"
#include "platform/portal_session.h"

namespace tlvr {
namespace {

// How long Open() waits for the stream's first picture.
constexpr std::chrono::milliseconds kFirstFrameWait{2000};

using Vector = uint32_t __attribute__((vector_size(16)));
constexpr uint32_t kOpaque = 0xFF000000u;  // the fourth byte of a little-endian B,G,R,A pixel

// One pixel, or four side by side in a Vector, made B,G,R,A and opaque.
template <bool kRedFirst, typename Pixels>
Pixels Opaque(Pixels p) {
  if constexpr (kRedFirst) p = (p & 0x0000FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
  return p | kOpaque;
}

// Copies `count` pixels, four at a time through a 16-byte vector: a copy
// touches every pixel of the area, and a pixel-at-a-time loop costs several
// times a plain memcpy.
template <bool kRedFirst>
void OpaquePixels(const uint8_t* from, int32_t count, uint8_t* to) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Vector four;
    std::memcpy(&four, from + 4 * i, sizeof four);
    four = Opaque<kRedFirst>(four);
    std::memcpy(to + 4 * i, &four, sizeof four);
  }
  for (; i < count; ++i) {
    uint32_t one;
    std::memcpy(&one, from + 4 * i, 4);
    one = Opaque<kRedFirst>(one);
    std::memcpy(to + 4 * i, &one, 4);
  }
}

void OpaqueBlack(uint8_t* to, int32_t count) {
  const Vector black = {kOpaque, kOpaque, kOpaque, kOpaque};
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(to + 4 * i, &black, sizeof black);
  for (; i < count; ++i) std::memcpy(to + 4 * i, &kOpaque, 4);
}

// Fills `out` (already the area's size) with the part of `frame` that
// starts at (left, top) in the frame's own pixels; black beyond its edges.
void Crop(const VideoFrame& frame, int32_t left, int32_t top, Bitmap& out) {
  const int32_t firstX = std::clamp(-left, 0, out.Width());
  const int32_t endX = std::clamp(frame.width - left, firstX, out.Width());
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.RowFromTop(y);
    const int32_t frameY = top + y;
    if (frameY < 0 || frameY >= frame.height) {
      OpaqueBlack(row, out.Width());
      continue;
    }
    OpaqueBlack(row, firstX);
    const uint8_t* from = frame.pixels.data() + frame.stride * frameY + 4 * (left + firstX);
    if (frame.rgbOrder) {
      OpaquePixels<true>(from, endX - firstX, row + 4 * firstX);
    } else {
      OpaquePixels<false>(from, endX - firstX, row + 4 * firstX);
    }
    OpaqueBlack(row + 4 * endX, out.Width() - endX);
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
      OpaqueBlack(row, out.Width());
      continue;
    }
    const uint8_t* from = frame.pixels.data() + frame.stride * frameY;
    for (int32_t x = 0; x < out.Width(); ++x) {
      uint32_t pixel = 0;
      if (columns[x] >= 0 && columns[x] < frame.width)
        std::memcpy(&pixel, from + 4 * columns[x], 4);
      pixel = Opaque<kRedFirst>(pixel);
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
