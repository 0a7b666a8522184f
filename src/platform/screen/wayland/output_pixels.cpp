/*
 * Copies a rectangle of a captured output into a bitmap, undoing the output's transform and scale.
 * ConvertPiece asks AxesFor how the buffer lies, then either copies rows straight across or has
 * MapAxis build one lookup table per piece axis and picks pixels through them. Callers are
 * expected to pass a format that IsReadableFormat accepts, as any other is read as if blue came
 * first.
 */
#include "platform/screen/wayland/output_pixels.h"

#include <wayland-client.h>

#include <cstddef>
#include <vector>

#include "platform/image/opaque_pixels.h"

namespace tlvr {
namespace {

// For each pixel of the piece along one axis, the buffer pixel under its
// centre along the buffer axis of `size` pixels that it runs along.
void MapAxis(const Span& span, uint32_t size, bool reverse, std::vector<uint32_t>& to) {
  // Needs 0 <= first and first + count <= total; then every result is below `size`, so the tables
  // can index the buffer unchecked.
  to.resize(static_cast<size_t>(span.count));
  for (int32_t i = 0; i < span.count; ++i) {
    const int64_t at = int64_t{span.first} + i;
    const int64_t along = reverse ? span.total - 1 - at : at;
    // The centre of pixel `along` is (along + 0.5) / total, doubled here to stay in integers. With
    // total 100 and size 150, pixels 0, 1, 2 take 0, 2, 3; reversed, pixel 0 becomes along 99 and
    // takes 149. When size equals total the result is `along` itself.
    to[static_cast<size_t>(i)] =
        static_cast<uint32_t>((2 * along + 1) * size / (2 * int64_t{span.total}));
  }
}

bool HasRedFirst(uint32_t format) {
  return format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888;
}

}  // namespace

// Normal and unknown values fall to the default, which leaves both axes as they are.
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

bool IsReadableFormat(uint32_t format) {
  // ARGB and XRGB are B, G, R, A/X in memory; ABGR and XBGR R, G, B, A/X.
  return format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888 ||
         HasRedFirst(format);
}

void ConvertPiece(const ShmBuffer& buffer, bool yInvert, int32_t transform, const Span& across,
                  const Span& down, Bitmap& out, int32_t atX, int32_t atY) {
  const bool swapRedBlue = HasRedFirst(buffer.format);
  const Axes axes = AxesFor(transform);
  const auto* pixels = static_cast<const uint8_t*>(buffer.data);
  const auto row = [&](uint32_t y) {
    // The flip comes after the transform has chosen a row: of 1080 rows, row 0 is then read from
    // 1079.
    if (yInvert) y = buffer.height - 1 - y;
    return reinterpret_cast<const uint32_t*>(pixels + size_t{y} * buffer.stride);
  };
  const int32_t pieceWidth = across.count;
  const int32_t pieceHeight = down.count;
  // Here both tables would be the identity, so they are skipped. The piece may still be smaller
  // than the output, but it must start at its top left corner.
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
  // Turned outputs look up x in the buffer's height. For WL_OUTPUT_TRANSFORM_90 and a 1920 x 1080
  // buffer, layout pixel (0, 0) takes column 0 of row 1079.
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
        // `by` is a column here and each x lies in another buffer row, so the row is looked up per
        // pixel.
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

}  // namespace tlvr
